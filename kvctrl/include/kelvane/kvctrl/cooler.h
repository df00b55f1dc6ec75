// The cooler: a thread of the lowest scheduling class that keeps sending the
// helper driver its idle request, so the processor halts whenever nothing
// else wants it. Switched off, the thread waits at a gate and costs nothing.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kvctrl {

class Cooler {
public:
    // The thread starts at once, running when on is true, else waiting.
    explicit Cooler(bool on);
    // Ends the thread after its current request.
    ~Cooler();
    Cooler(const Cooler&) = delete;
    Cooler& operator=(const Cooler&) = delete;

    void set_on(bool on);
    bool on() const;
    // Whether the thread waits at the gate (off, and its last request done).
    bool waiting() const;
    // The thread's scheduling policy (SCHED_IDLE once it has begun), -1 before.
    int scheduling_policy() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable gate_;
    bool on_;
    bool ending_ = false;
    bool waiting_ = false;
    int policy_ = -1;
    std::thread thread_;
};

}  // namespace kvctrl
