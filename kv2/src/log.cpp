#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <string>

#include "kelvane/kv2.h"

namespace {

constexpr const char* kLogName = "kvnlog.txt";

// The log as the last line found it. An apply step logs a line per option,
// so the file is opened once and kept: before each line a stat of the name
// checks that it still names the kept file (not deleted, replaced, or another
// file because the current directory changed); only then is it opened anew.
// Each line still goes out in one write of its own, with O_APPEND, so lines
// of two processes (a logon run and an open window) never overwrite each
// other, and a process killed after a line has logged all of it.
struct LogState {
    std::mutex mutex;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::time_t stamped_second = -1;
    char stamp[32] = {};
};

LogState& log_state() {
    // Never destroyed: a line may still be logged while the process exits.
    static LogState& state = *new LogState;
    return state;
}

bool names_kept_file(const LogState& state) {
    struct stat named {};
    return state.fd >= 0 && ::stat(kLogName, &named) == 0 && named.st_dev == state.device &&
           named.st_ino == state.inode;
}

bool reopen(LogState& state) {
    if (state.fd >= 0) ::close(state.fd);
    state.fd = ::open(kLogName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (state.fd < 0) return false;
    struct stat opened {};
    if (::fstat(state.fd, &opened) != 0) {
        ::close(state.fd);
        state.fd = -1;
        return false;
    }
    state.device = opened.st_dev;
    state.inode = opened.st_ino;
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
