#include "textfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform::detail {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Closes a descriptor on every way out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The temporary file beside path that this process writes.
std::string temporary_name(const std::string& path, pid_t pid) {
    return path + ".tmp." + std::to_string(pid);
}

// A writer killed between creating and renaming its temporary file leaves it
// behind; the next writer (holding the lock) removes those of processes that
// no longer exist.
void remove_stale_temporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp.";
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix)) continue;
        std::string_view digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

// Whether the file's permission bits let this user write it. Decided from
// the bits, not from access(): root too respects a file made read-only.
bool write_permitted(const struct stat& st) {
    if (st.st_uid == ::geteuid()) return st.st_mode & S_IWUSR;
    if (st.st_gid == ::getegid()) return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

// Writes text to a fresh temporary file beside path and renames it over
// path. mode is the permission of the file it replaces (none: a new file,
// made under the process's umask). why says what failed.
bool replace_file(const std::string& path, const std::string& text, std::optional<mode_t> mode, std::string& why) {
    // The pid is enough to make the name unique: the lock admits one writer
    // at a time, also between threads, as each call has its own descriptor.
    // O_EXCL | O_NOFOLLOW: whatever else has that name (a link planted
    // there, a left-over of an earlier process with our pid) is removed, and
    // the new file is made afresh, never opened through a link.
    const std::string tmp = temporary_name(path, ::getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int raw = ::open(tmp.c_str(), flags, 0666);
    if (raw < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) raw = ::open(tmp.c_str(), flags, 0666);
    Fd fd(raw);
    if (fd.get() < 0) {
        why = std::string("a new copy cannot be made beside it: ") + std::strerror(errno);
        return false;
    }
    // The data reach the disk before the rename, so after a power loss the
    // name points at the old or the new text, never at an empty file. The
    // directory is not synced: losing the newest change then is acceptable.
    bool ok = (!mode || ::fchmod(fd.get(), *mode) == 0) && write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
    ok = (::close(fd.release()) == 0) && ok;
    if (!ok) why = std::string("a new copy cannot be written beside it: ") + std::strerror(errno);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        why = "its new copy cannot be put in its place: " + std::string(std::strerror(errno));
        ok = false;
    }
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view strip_bom(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string line_ending_of(std::string_view text) {
    size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
    return "\n";
}

std::optional<std::string> file_damage(const std::string& path, const std::string& kind) {
    std::string text;
    ReadStatus status = read_whole_file(path, text);
    return read_damage(status, text, path, kind);
}

std::optional<std::string> read_damage(ReadStatus status, const std::string& text, const std::string& path,
                                       const std::string& kind) {
    switch (status) {
    case ReadStatus::Missing:
        return std::nullopt;
    case ReadStatus::Failed:
        return "the " + kind + " " + path + " cannot be read as a file";
    case ReadStatus::Ok:
        break;
    }
    std::string why;
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        why = "it is UTF-16 text";
    } else if (text.find('\0') != std::string::npos) {
        why = "it holds NUL bytes, which no text file does";
    } else {
        for (size_t cr = text.find('\r'); cr != std::string::npos && why.empty(); cr = text.find('\r', cr + 1))
            if (cr + 1 == text.size() || text[cr + 1] != '\n') why = "its lines end in a lone carriage return";
    }
    if (why.empty()) return std::nullopt;
    return "the " + kind + " " + path + " is damaged: " + why;
}

bool rewrite_locked(const std::string& path, const std::string& kind,
                    const std::function<std::optional<std::string>(const std::string&)>& change, std::string& why) {
    if (path.empty()) {
        why = "no place is known for the " + kind;
        return false;
    }
    auto fail = [&](const std::string& reason) {
        why = path + " cannot be written (" + reason + ")";
        return false;
    };
    if (std::optional<std::string> folder = foreign_folder_of(path)) return fail(*folder);
    // The lock file is ours to create, never a file that a link put there
    // points to.
    const std::string lock_path = path + ".lock";
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A lock file of another user may still be locked through a read-only descriptor.
    if (lock_fd < 0 && errno == EACCES) lock_fd = ::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_fd < 0) {
        if (errno == ELOOP) return fail("a link stands in the place of its lock file " + lock_path);
        return fail("its lock file " + lock_path + " cannot be opened: " + std::strerror(errno));
    }
    Fd lock(lock_fd);
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR) return fail("its lock file " + lock_path + " cannot be locked: " + std::strerror(errno));
    // The lock goes with the descriptor when lock closes.

    // A store that is a symbolic link of the user's stays one: the new text
    // replaces the file it points to. Another user's link is neither read
    // nor written through.
    std::string link_why;
    const std::optional<std::string> target = follow_own_links(path, 16, link_why);
    if (!target) return fail(link_why.empty() ? "its link cannot be followed" : link_why);
    if (*target != path)
        if (std::optional<std::string> folder = foreign_folder_of(*target)) return fail(*folder);

    std::string current;
    std::optional<mode_t> mode;
    const ReadStatus status = read_whole_file(*target, current);
    switch (status) {
    case ReadStatus::Ok: {
        struct stat st {};
        if (::stat(target->c_str(), &st) == 0) {
            // A file the user made read-only is not replaced behind its back.
            if (!write_permitted(st)) return fail("it is read-only");
            mode = static_cast<mode_t>(st.st_mode & 07777);
        }
        break;
    }
    case ReadStatus::Missing:
        break;
    case ReadStatus::Failed:
        // Writing now would replace settings we could not read.
        return fail(errno ? "it cannot be read: " + std::string(std::strerror(errno)) : "it is no regular file");
    }
    // A damaged file would come back in two encodings at once: it stays as it is.
    if (std::optional<std::string> damage = read_damage(status, current, path, kind)) {
        why = *damage;
        return false;
    }
    std::optional<std::string> next = change(current);
    if (!next) return true;
    remove_stale_temporaries(*target);
    std::string replace_why;
    if (!replace_file(*target, *next, mode, replace_why)) return fail(replace_why);
    return true;
}

}  // namespace kv::platform::detail
