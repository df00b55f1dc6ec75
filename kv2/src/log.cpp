#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>
#include <ctime>
#include <mutex>
#include <string>

#include "kelvane/driver/machine.h"
#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"
#include "kelvane/platform/files.h"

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
    state.fd = -1;
    // The current directory may be a shared one (/tmp): a link that another
    // user put at the log's name would make us append to a file of their
    // choosing. The user's own links are followed.
    std::string why;
    const std::optional<std::string> file = kv::platform::follow_own_links(kLogName, 8, why);
    if (!file) return false;
    state.fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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


void write_line(LogState& state, const char* text) {
    std::string line = stamp_now(state);
    line += '-';
    line += text ? text : "";
    line += '\n';
    if (!names_kept_file(state) && !reopen(state)) return;
    ssize_t written = ::write(state.fd, line.data(), line.size());
    (void)written;  // a lost line is not reported
}

// What the machine refused and what tainted its kernel during one apply.
struct ApplyWatch {
    bool active = false;
    unsigned refusals_logged = 0;  // reads and writes the log has accounted for
    unsigned tainting_seen = 0;
    std::optional<uint64_t> taint_before;
    std::string option;            // "section.key" whose writes come now
    std::vector<std::string> tainting_options;
};

ApplyWatch& watch() {
    static ApplyWatch& w = *new ApplyWatch;
    return w;
}

unsigned refused_count(const kv::Refusals& r) { return r.reads + r.writes; }

// The line for requests refused since the last one; the caller holds the
// log's lock.
void log_new_refusals(LogState& state) {
    ApplyWatch& w = watch();
    if (!w.active) return;
    const kv::Refusals r = kv::active_machine().refusals();
    const unsigned count = refused_count(r);
    if (count <= w.refusals_logged) return;
    const unsigned fresh = count - w.refusals_logged;
    w.refusals_logged = count;
    std::string text = "Refused: ";
    if (fresh > 1) text += std::to_string(fresh) + " requests, the last: ";
    text += r.last.rfind("refused the ", 0) == 0 ? r.last.substr(12) : r.last;
    write_line(state, text.c_str());
}

// Writes made since the last look belong to the option read before them.
void account_tainting_writes() {
    ApplyWatch& w = watch();
    const unsigned now = kv::active_machine().tainting_writes();
    if (now == w.tainting_seen) return;
    w.tainting_seen = now;
    const std::string who = w.option.empty() ? std::string("(no option)") : w.option;
    for (const std::string& o : w.tainting_options)
        if (o == who) return;
    w.tainting_options.push_back(who);
}

}  // namespace

void kv2::begin_apply_watch() {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    kv::Machine& machine = kv::active_machine();
    ApplyWatch& w = watch();
    w = ApplyWatch{};
    w.active = true;
    w.refusals_logged = refused_count(machine.refusals());
    w.tainting_seen = machine.tainting_writes();
    w.taint_before = machine.kernel_taint();
}

void kv2::log_refusals() {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    log_new_refusals(state);
}

void kv2::note_option(const char* section, const char* key) {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    ApplyWatch& w = watch();
    if (!w.active) return;
    account_tainting_writes();
    w.option = std::string(section) + "." + key;
}

std::string kv2::end_apply_watch() {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    ApplyWatch& w = watch();
    if (!w.active) return "";
    log_new_refusals(state);
    account_tainting_writes();
    w.active = false;
    const std::optional<uint64_t> after = kv::active_machine().kernel_taint();
    if (!w.taint_before || !after || *after == *w.taint_before || w.tainting_options.empty()) return "";
    std::string names;
    for (const std::string& o : w.tainting_options) names += (names.empty() ? "" : ", ") + o;
    char flags[96];
    std::snprintf(flags, sizeof flags, "taint flags 0x%llX -> 0x%llX",
                  static_cast<unsigned long long>(*w.taint_before), static_cast<unsigned long long>(*after));
    const std::string text = std::string("the kernel marked itself tainted (") + flags +
                             ") after writes to MSRs it does not know, made for " + names;
    write_line(state, text.c_str());
    return text;
}

// One line per call: "MM/DD/YY,HH:MM:SS-text". A log that cannot be opened
// loses the line without a word. In an apply, a line for requests the
// machine refused since the last line goes first.
void Log(const char* text) {
    LogState& state = log_state();
    std::lock_guard<std::mutex> lock(state.mutex);
    log_new_refusals(state);
    write_line(state, text);
}
