// A stand-in for another program's window in the window directory (the
// system monitor's, or a running controller's): it listens under a title on
// a thread of its own, keeps the messages it gets and, if told to, goes away
// on "close" as the real window does.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvane/platform/window_directory.h"

namespace kvctrltest {

class StandInWindow {
public:
    enum class OnClose { Close, Stay };

    explicit StandInWindow(const std::string& title, OnClose on_close = OnClose::Close) : on_close_(on_close) {
        std::string error;
        if (listener_.listen(title, error) != kv::platform::WindowListener::Result::Listening)
            throw std::runtime_error("cannot listen as '" + title + "': " + error);
        if (::pipe(stop_) != 0) throw std::runtime_error("no pipe");
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInWindow() {
        [[maybe_unused]] ssize_t written = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    StandInWindow(const StandInWindow&) = delete;
    StandInWindow& operator=(const StandInWindow&) = delete;

    bool open() const { return open_; }
    // The messages so far, knocks left out.
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
            if (::poll(fds, open_ ? 2 : 1, -1) < 0) continue;
            if (fds[0].revents) return;
            std::string message = listener_.accept_message();
            if (message.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                messages_.push_back(message);
            }
            if (message == "close" && on_close_ == OnClose::Close) {
                listener_.close();
                open_ = false;
            }
        }
    }

    OnClose on_close_;
    kv::platform::WindowListener listener_;
    int stop_[2] = {-1, -1};
    std::atomic<bool> open_{true};
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::thread thread_;
};

}  // namespace kvctrltest
