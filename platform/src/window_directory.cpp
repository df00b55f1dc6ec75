#include "kelvane/platform/window_directory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::platform {

namespace {

// A client that connects but says nothing must not hold the window up.
constexpr int kReadTimeoutMs = 250;
constexpr size_t kLongestMessage = 64;

bool make_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to path, or -1.
int connect_to(const std::string& path) {
    sockaddr_un address;
    if (!make_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The folder exists, is ours and nobody else may enter it.
bool private_folder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

std::string window_folder() {
    if (const char* folder = std::getenv("KELVANE_WINDOW_DIR"); folder && *folder) return folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/kelvane";
    return "/tmp/kelvane-" + std::to_string(::getuid());
}

std::string window_socket_path(const std::string& title) {
    return window_folder() + "/" + title;
}

bool send_window_message(const std::string& title, const std::string& message) {
    int fd = connect_to(window_socket_path(title));
    if (fd < 0) return false;
    std::string line = message + "\n";
    bool sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return sent;
}

WindowListener::~WindowListener() {
    close();
}

WindowListener::Result WindowListener::listen(const std::string& title, std::string& error) {
    close();
    std::string folder = window_folder();
    if (!private_folder(folder, error)) return Result::Failed;
    std::string path = folder + "/" + title;
    sockaddr_un address;
    if (!make_address(path, address)) {
        error = "the socket path " + path + " is too long";
        return Result::Failed;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return Result::Failed;
    }
    auto fail = [&](const std::string& what) {
        error = what + " " + path + ": " + std::strerror(errno);
        ::close(fd);
        return Result::Failed;
    };
    auto bind_socket = [&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; };
    if (!bind_socket()) {
        if (errno != EADDRINUSE) return fail("cannot bind");
        // Someone's socket is there: a live window keeps it, a dead copy's goes.
        if (int other = connect_to(path); other >= 0) {
            ::send(other, "\n", 1, MSG_NOSIGNAL);
            ::close(other);
            ::close(fd);
            return Result::Taken;
        }
        ::unlink(path.c_str());
        if (!bind_socket()) return fail("cannot bind");
    }
    if (::listen(fd, 8) != 0) return fail("cannot listen on");
    struct stat info;
    inode_ = ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    fd_ = fd;
    path_ = path;
    return Result::Listening;
}

std::string WindowListener::accept_message() {
    if (fd_ < 0) return std::string();
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return std::string();
    std::string message;
    char buffer[kLongestMessage];
    pollfd wait{client, POLLIN, 0};
    while (message.find('\n') == std::string::npos && message.size() < kLongestMessage &&
           ::poll(&wait, 1, kReadTimeoutMs) > 0) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        message.append(buffer, static_cast<size_t>(got));
    }
    ::close(client);
    size_t end = message.find('\n');
    return end == std::string::npos ? std::string() : message.substr(0, end);
}

void WindowListener::close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Only our own socket goes: a copy that took us for dead may have put its own there.
    struct stat info;
    if (::stat(path_.c_str(), &info) == 0 && info.st_ino == inode_) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace kv::platform
