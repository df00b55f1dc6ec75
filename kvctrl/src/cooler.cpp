#include "kelvane/kvctrl/cooler.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "kelvane/core.h"
#include "kelvane/platform/system.h"

namespace kvctrl {

Cooler::Cooler(bool on) : on_(on), thread_([this] { run(); }) {}

Cooler::~Cooler() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    gate_.notify_all();
    thread_.join();
}

void Cooler::set_on(bool on) {
    {
        std::lock_guard lock(mutex_);
        on_ = on;
    }
    gate_.notify_all();
}

bool Cooler::on() const {
    std::lock_guard lock(mutex_);
    return on_;
}

bool Cooler::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

int Cooler::scheduling_policy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void Cooler::run() {
    pthread_setname_np(pthread_self(), "cooler");
    // The thread runs only when no other thread of the system is ready.
    sched_param param{};
    if (int error = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param); error != 0)
        std::fprintf(stderr, "kvctrl: the cooler cannot take the idle scheduling class: %s\n", std::strerror(error));
    int policy = -1;
    pthread_getschedparam(pthread_self(), &policy, &param);

    std::unique_lock lock(mutex_);
    policy_ = policy;
    for (;;) {
        waiting_ = true;
        gate_.wait(lock, [this] { return on_ || ending_; });
        waiting_ = false;
        if (ending_) return;
        lock.unlock();
        // A driver that refuses the request answers at once; waiting for the
        // tick here keeps the loop from spinning then.
        if (!drv_cmd(DRV_IDLE, 0, 0, 0, nullptr, 0)) kv::platform::sleep_until_next_tick();
        lock.lock();
    }
}

}  // namespace kvctrl
