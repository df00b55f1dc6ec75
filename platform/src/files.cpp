/*
 * Implements the POSIX file helpers: whole-file reads, line splitting, file versions, folder
 * listing and creation, link following with an owner check, folder checks, and path arithmetic on
 * strings. version_from is shared by read_whole_file and both version_of overloads. A version
 * recorded at read time therefore equals a later version_of only for the same regular file,
 * unchanged. parent_path feeds make_folders, follow_own_links and the folder checks. parent_path
 * and normal_path work on text alone and touch no file.
 */
#include "kelvane/platform/files.h"

#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kv::platform {

namespace {

// Anything but a regular file has no version, so folders, devices and pipes never get a cached
// reading.
std::optional<FileVersion> version_from(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return FileVersion{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                       static_cast<int64_t>(st.st_size),
                       static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

ReadStatus read_whole_file(const std::string& path, std::string& out, std::optional<FileVersion>* version) {
    out.clear();
    // O_NONBLOCK: a pipe put in the file's place must not hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // errno still holds open's reason here, which is what a Failed caller reads.
    if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    ReadStatus status = ReadStatus::Ok;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        status = ReadStatus::Failed;
    } else if (!S_ISREG(st.st_mode)) {
        status = ReadStatus::Failed;
        // errno 0 is how a caller tells a file that is not regular from a read that failed.
        errno = 0;
    } else {
        // The kernel's files under /proc and /sys give sizes of 0 or 4096,
        // whatever they hold: read to the end, not to the size. Read straight
        // into the text, one byte more than the size so that the first read
        // usually finds the end too; a buffer on the stack would make every
        // program fault in stack pages it uses nowhere else.
        size_t length = 0;
        // A 10-byte file gets an 11-byte buffer: the first read returns 10 and the second returns
        // 0 with no resize. A /proc file of size 0 starts at 4096 and doubles each time it fills.
        out.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
        for (;;) {
            if (length == out.size()) out.resize(out.size() * 2);
            const ssize_t n = ::read(fd, out.data() + length, out.size() - length);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                // A failed read drops whatever was read, so out ends empty as for every Failed.
                length = 0;
                status = ReadStatus::Failed;
                break;
            }
            length += static_cast<size_t>(n);
        }
        out.resize(length);
        // The version comes from the fstat taken before the first read, so a change during the
        // read makes it differ from a later version_of.
        if (version && status == ReadStatus::Ok) *version = version_from(st);
    }
    // close may overwrite errno; it is saved so the caller still sees the reason from open, fstat
    // or read.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return status;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    // A trailing '\n' adds no empty line: "a\nb\n" gives two lines, "a\n\nb" three.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<FileVersion> version_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return version_from(st);
}

std::optional<FileVersion> version_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return version_from(st);
}

bool settled(const FileVersion& version) {
    constexpr int64_t kTicksOfFileTimes = 100'000'000;  // 100 ms, many coarse clock ticks
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A version settles only once its modification time lies more than 100 ms behind the real-time
    // clock; a time in the future never settles.
    return version.modified_ns < static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec - kTicksOfFileTimes;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> folder_entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

bool make_folders(const std::string& folder) {
    if (folder.empty()) return true;
    if (is_directory(folder)) return true;
    const std::string parent = parent_path(folder);
    // parent != folder stops the recursion at "/", whose parent_path is "/" again; "a" has parent
    // "", which needs nothing made.
    if (!parent.empty() && parent != folder && !make_folders(parent)) return false;
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    // Another process may have made it in between.
    if (errno == EEXIST && is_directory(folder)) return true;
    // EEXIST from a name that is no folder is reported as ENOTDIR, so the caller's message names
    // the actual problem.
    if (errno == EEXIST) errno = ENOTDIR;
    return false;
}

std::optional<std::string> follow_own_links(std::string path, int max_links, std::string& why) {
    for (int i = 0; i < max_links; ++i) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        if (n < 0) {
            // EINVAL: no link; ENOENT: nothing there (yet).
            if (errno == EINVAL || errno == ENOENT) return path;
            why = path + " cannot be looked at (" + std::strerror(errno) + ")";
            return std::nullopt;
        }
        // A target that fills the whole buffer may be cut, and an empty one names nothing: both
        // give std::nullopt with why left as it was.
        if (n == 0 || static_cast<size_t>(n) == sizeof target) return std::nullopt;
        const std::string folder = parent_path(path);
        struct stat link {}, holder {};
        // lstat gives the link's own owner; the folder holding it is looked at with stat, and ""
        // means the current folder.
        const bool own = ::lstat(path.c_str(), &link) == 0 &&
                         (link.st_uid == ::geteuid() ||
                          (::stat(folder.empty() ? "." : folder.c_str(), &holder) == 0 && link.st_uid == holder.st_uid));
        if (!own) {
            why = path + " is a link of another user, which is not followed";
            return std::nullopt;
        }
        const std::string next(target, static_cast<size_t>(n));
        // A relative target is joined to the link's folder: "d/l" pointing at "x" becomes "d/x".
        // In the current folder the target is used as it stands.
        path = next[0] == '/' || folder.empty() ? next : folder + "/" + next;
    }
    // Once max_links links are followed, the last target is returned even when it is itself a
    // link.
    return path;
}

namespace {

// only_owner: the owner rule alone.
std::optional<std::string> check_folder(const std::string& folder, bool only_owner) {
    const std::string name = folder.empty() ? "." : folder;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        // Not there (yet): making it will say what is wrong.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return "the folder " + name + " cannot be looked at (" + std::strerror(errno) + ")";
    }
    // No folder: nothing can be made in it, and the step that tries says so.
    if (!S_ISDIR(st.st_mode)) return std::nullopt;
    // Root's folders pass the owner rule, since root can change any file in any case.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        const passwd* owner = ::getpwuid(st.st_uid);
        return "the folder " + name + " belongs to another user (" +
               (owner ? std::string(owner->pw_name) : std::to_string(st.st_uid)) + ")";
    }
    if (only_owner) return std::nullopt;
    // 0775 whose group is the effective group passes, 0777 fails, and 1777 passes because of the
    // sticky bit.
    const bool others_write = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid());
    if (others_write && !(st.st_mode & S_ISVTX))
        return "the folder " + name + " can be changed by other users (it is writable by them without the sticky bit)";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> foreign_folder(const std::string& folder) { return check_folder(folder, false); }

std::optional<std::string> foreign_folder_of(const std::string& file) {
    const std::string folder = parent_path(file);
    if (std::optional<std::string> why = foreign_folder(folder)) return why;
    // "" and "/" have nothing above them worth a look.
    if (folder.empty() || folder == "/") return std::nullopt;
    // Only the owner rule applies one level up: the owner of that folder could rename the folder
    // below and put another one in its place.
    return check_folder(parent_path(folder), true);
}

std::string parent_path(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    // A path of slashes alone, such as "//", has "/" as its parent.
    if (end == std::string::npos) return path.empty() ? "" : "/";  // "" or only slashes
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    const size_t last = path.find_last_not_of('/', slash);
    // Repeated slashes are skipped on both sides: "a//b" gives "a", "/a" gives "/", "a/b//" gives
    // "a".
    return last == std::string::npos ? "/" : path.substr(0, last + 1);
}

std::string normal_path(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string_view> names;
    const std::string_view all = path;
    size_t start = 0;
    // <= so the name after the last slash is still looked at; an empty one, as after "a/", is
    // dropped.
    while (start <= all.size()) {
        size_t end = all.find('/', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view name = all.substr(start, end - start);
        if (name.empty() || name == ".") {
            // nothing
        } else if (name == "..") {
            // A ".." cancels the name before it unless that name is itself "..": "../../a/.."
            // becomes "../..".
            if (!names.empty() && names.back() != "..") names.pop_back();
            else if (!absolute) names.push_back(name);
        } else {
            names.push_back(name);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += '/';
        out += names[i];
    }
    // An empty relative result, such as from "a/..", reads as "."; an absolute one is already "/".
    return out.empty() ? "." : out;
}

}  // namespace kv::platform
