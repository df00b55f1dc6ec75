// The live registers of a simulated machine: one file per machine, mapped
// shared into every process that uses the machine, so a write by one process
// is seen by the next read of any other. Reads are plain aligned loads from
// the mapping, a write of one register is one atomic store or
// compare-and-swap; what changes several registers as one step (a reset,
// a bus transaction, a new file) takes WriteLock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kv::sim {

// $KELVANE_STATE_DIR, else $XDG_STATE_HOME/kelvane, else ~/.local/state/kelvane.
// Empty when none can be found (no home directory).
std::string state_directory();

// A machine's registers as they start, and which of their bits no program
// can change: a state file whose registers break these rules was written by
// something else. The three have the same size, a multiple of 8.
struct RegisterRules {
    std::vector<uint8_t> power_on;
    std::vector<uint8_t> fixed;         // bits that always keep their power-on value
    std::vector<uint8_t> only_cleared;  // bits that writes can only clear (0 at power-on)

    // Whether registers could hold payload after any sequence of writes.
    bool plausible(const uint8_t* payload) const;
};

class StateFile {
public:
    StateFile() = default;
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Maps dir/name.state, creating the directory. A file that is missing,
    // short, damaged, of another format, made for another profile
    // (fingerprint) or holding registers that the rules rule out is replaced
    // by a new one holding the power-on registers.
    bool open(const std::string& dir, const std::string& name, uint64_t fingerprint,
              const RegisterRules& registers, std::string& error);

    uint8_t* payload() const { return payload_; }
    const std::string& path() const { return path_; }

    // Puts every register back to power_on.
    void overwrite(const std::vector<uint8_t>& power_on);

    // Held around every change of several registers as one step: one such
    // writer at a time, among the threads of this process (mutex) and among
    // processes (flock on name.lock, a file that is never replaced).
    class WriteLock {
    public:
        explicit WriteLock(StateFile& file);
        ~WriteLock();
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

    private:
        StateFile& file_;
    };

private:
    int open_lock_file() const;
    void lock_file();
    void unlock_file();
    bool map_existing(int fd, uint64_t fingerprint, const RegisterRules& registers, std::string& reason);
    bool create(uint64_t fingerprint, const std::vector<uint8_t>& power_on, std::string& error);
    void unmap();

    std::string path_;
    std::string lock_path_;
    int lock_fd_ = -1;
    unsigned lock_generation_ = 0;  // fork generation the lock descriptor belongs to
    std::mutex mutex_;
    void* map_ = nullptr;
    size_t map_size_ = 0;
    uint8_t* payload_ = nullptr;
};

}  // namespace kv::sim
