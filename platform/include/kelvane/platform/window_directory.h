// The window directory: how one program finds the window of a running copy
// by its title and sends it "raise" or "close". Every window listens on a
// local socket named after its title in a private per-user folder. Plain
// POSIX, so copies without a window (kv2 -auto) can look without loading a
// window toolkit.
#pragma once

#include <optional>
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
// Sends a message and waits, at most timeout_ms, for the window's answer
// (WindowListener::answer). std::nullopt when no window took the message;
// "" when it took it and answered nothing (or not in time).
std::optional<std::string> ask_window(const std::string& title, const std::string& message, int timeout_ms);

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
    // The same, but the sender waits for answer() (ask_window).
    std::string accept_request();
    // Sends one line to the sender of the last request and ends that
    // connection; nothing when none waits. Also after close().
    void answer(const std::string& text);
    // Ends the last request's connection without an answer.
    void answer_nothing();
    // Stops listening; a request taken stays open for its answer.
    void close();

private:
    int fd_ = -1;
    int client_ = -1;  // the last request's sender, until answered
    std::string path_;
    unsigned long inode_ = 0;
};

}  // namespace kv::platform
