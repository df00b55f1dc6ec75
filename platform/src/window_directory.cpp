#include "kelvane/platform/window_directory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kv::platform {

namespace {

// A client that connects but says nothing must not hold the window up.
constexpr int kReadTimeoutMs = 250;
// Nor may a window that never answers hold up the copy that looks for it
// (kv2 -auto at logon): connecting and sending each get this long.
constexpr int kConnectTimeoutMs = 500;
constexpr size_t kLongestMessage = 64;

bool make_address(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

long long now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The folder is ours and nobody else may enter it: anything else may hold
// another user's sockets.
bool is_private_folder(const std::string& folder) {
    struct stat info;
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

// The process at the other end of a connected socket runs as this user.
bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::getuid();
}

// A connected socket to a window of this user at path, or -1. Non-blocking,
// and given up after kConnectTimeoutMs: a listener that never accepts keeps
// its queue full and would otherwise block connect for ever.
int connect_to(const std::string& path) {
    sockaddr_un address;
    if (!make_address(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const long long deadline = now_ms() + kConnectTimeoutMs;
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&wait, 1, kConnectTimeoutMs) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                break;
        } else if ((errno == EAGAIN || errno == EINTR) && now_ms() < deadline) {
            // The window's queue is full: it may be busy for a moment.
            ::usleep(10000);
            continue;
        }
        ::close(fd);
        return -1;
    }
    if (!peer_is_this_user(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Creates the folder when missing; false with error when it is not private.
bool make_private_folder(const std::string& folder, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!is_private_folder(folder)) {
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

namespace {

// A connection to the window with this title that has taken message, or -1.
int send_to_window(const std::string& title, const std::string& message) {
    // A folder another user made or opened (/tmp/kelvane-<uid> can be taken
    // by anyone) holds no window of ours.
    if (!is_private_folder(window_folder())) return -1;
    int fd = connect_to(window_socket_path(title));
    if (fd < 0) return -1;
    std::string line = message + "\n";
    pollfd wait{fd, POLLOUT, 0};
    bool sent = ::poll(&wait, 1, kConnectTimeoutMs) == 1 &&
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    if (!sent) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One line from fd, read until the line ends, the other side closes,
// longest bytes came or timeout_ms have passed; "" when none came whole.
std::string read_line(int fd, int timeout_ms, size_t longest) {
    std::string message;
    char buffer[kLongestMessage];
    const long long deadline = now_ms() + timeout_ms;
    pollfd wait{fd, POLLIN, 0};
    while (message.find('\n') == std::string::npos && message.size() < longest) {
        const long long left = deadline - now_ms();
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        message.append(buffer, static_cast<size_t>(got));
    }
    size_t end = message.find('\n');
    return end == std::string::npos ? std::string() : message.substr(0, end);
}

}  // namespace

bool send_window_message(const std::string& title, const std::string& message) {
    int fd = send_to_window(title, message);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::optional<std::string> ask_window(const std::string& title, const std::string& message, int timeout_ms) {
    int fd = send_to_window(title, message);
    if (fd < 0) return std::nullopt;
    std::string answer = read_line(fd, timeout_ms, 4096);
    ::close(fd);
    return answer;
}

WindowListener::~WindowListener() {
    close();
    answer_nothing();
}

WindowListener::Result WindowListener::listen(const std::string& title, std::string& error) {
    close();
    std::string folder = window_folder();
    if (!make_private_folder(folder, error)) return Result::Failed;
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
    std::string message = accept_request();
    answer_nothing();
    return message;
}

std::string WindowListener::accept_request() {
    answer_nothing();
    if (fd_ < 0) return std::string();
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return std::string();
    // Only this user's programs may raise or close the window.
    if (!peer_is_this_user(client)) {
        ::close(client);
        return std::string();
    }
    client_ = client;
    // A client that connects but says nothing must not hold the window up.
    return read_line(client_, kReadTimeoutMs, kLongestMessage);
}

void WindowListener::answer(const std::string& text) {
    if (client_ < 0) return;
    const std::string line = text + "\n";
    pollfd wait{client_, POLLOUT, 0};
    if (::poll(&wait, 1, kConnectTimeoutMs) == 1) ::send(client_, line.data(), line.size(), MSG_NOSIGNAL);
    answer_nothing();
}

void WindowListener::answer_nothing() {
    if (client_ >= 0) ::close(client_);
    client_ = -1;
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
