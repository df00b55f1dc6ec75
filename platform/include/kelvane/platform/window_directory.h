// The window directory: how one program finds the window of a running copy
// by its title and sends it "raise" or "close". Every window listens on a
// local socket named after its title in a private per-user folder. Plain
// POSIX, so copies without a window (kv2 -auto) can look without loading a
// window toolkit.
#pragma once

#include <string>

namespace kv::platform {

// The folder of the sockets: $KELVANE_WINDOW_DIR, else $XDG_RUNTIME_DIR/kelvane,
// else /tmp/kelvane-<uid>.
std::string window_folder();
// The socket of the window with this title.
std::string window_socket_path(const std::string& title);

// Sends one message ("raise", "close", or "" to knock only) to the window
// with this title; true when a window took it.
bool send_window_message(const std::string& title, const std::string& message);

// The window's side: owns the socket while the window lives.
class WindowListener {
public:
    enum class Result { Listening, Taken, Failed };

    WindowListener() = default;
    ~WindowListener();
    WindowListener(const WindowListener&) = delete;
    WindowListener& operator=(const WindowListener&) = delete;

    // Taken: a live window already listens under this title. A socket left
    // behind by a copy that died is replaced. Failed: error says why.
    Result listen(const std::string& title, std::string& error);
    // The listening socket, for the event loop to watch; -1 when not listening.
    int fd() const { return fd_; }
    // Takes one waiting connection and returns its message ("" for a knock
    // or when nothing waits).
    std::string accept_message();
    void close();

private:
    int fd_ = -1;
    std::string path_;
    unsigned long inode_ = 0;
};

}  // namespace kv::platform
