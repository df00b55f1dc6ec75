#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "kelvane/kv2.h"

namespace {

constexpr const char* kLogName = "kvnlog.txt";

// The log as the last line found it. An apply step logs a line per option,
// so the file is opened once and kept: before each line a look-up of the name
// checks that it still names the kept file (not deleted, replaced, or another
// file because the current directory changed); only then is it opened anew.
// Each line still goes out in one write of its own, with O_APPEND, so lines
// of two processes (a logon run and an open window) never overwrite each
// other, and a process killed after a line has logged all of it.
struct LogState {
    std::mutex mutex;
    int fd = -1;
    uint32_t device_major = 0, device_minor = 0;
    uint64_t inode = 0;
    std::time_t stamped_second = -1;
    char stamp[32] = {};
};

LogState& log_state() {
    // Never destroyed: a line may still be logged while the process exits.
    static LogState& state = *new LogState;
    return state;
}

// The file's identity only: asking for its times as well would make the
// kernel keep them to the nanosecond, so that each following write of a
// line updates them again.
bool identify(int dir_fd, const char* path, int flags, uint32_t& major, uint32_t& minor, uint64_t& inode) {
    struct statx found {};
    if (::statx(dir_fd, path, flags, STATX_INO, &found) != 0) return false;
    major = found.stx_dev_major;
    minor = found.stx_dev_minor;
    inode = found.stx_ino;
    return true;
}

bool names_kept_file(const LogState& state) {
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
    return state.fd >= 0 && identify(AT_FDCWD, kLogName, 0, major, minor, inode) && major == state.device_major &&
           minor == state.device_minor && inode == state.inode;
}

bool reopen(LogState& state) {
    if (state.fd >= 0) ::close(state.fd);
    state.fd = ::open(kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (state.fd < 0) return false;
    if (!identify(state.fd, "", AT_EMPTY_PATH, state.device_major, state.device_minor, state.inode)) {
        ::close(state.fd);
        state.fd = -1;
        return false;
    }
    return true;
}

// "MM/DD/YY,HH:MM:SS", formatted once per second.
const char* stamp_now(LogState& state) {
    std::time_t now = std::time(nullptr);
    if (now != state.stamped_second) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(state.stamp, sizeof state.stamp, "%m/%d/%y,%H:%M:%S", &local);
        state.stamped_second = now;
    }
    return state.stamp;
}

}  // namespace

// One line per call: "MM/DD/YY,HH:MM:SS-text". A log that cannot be opened
// loses the line without a word.
void Log(const char* text) {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string line = stamp_now(state);
    line += '-';
    line += text ? text : "";
    line += '\n';
    if (!names_kept_file(state) && !reopen(state)) return;
    ssize_t written = ::write(state.fd, line.data(), line.size());
    (void)written;  // a lost line is not reported
}
