// The end of the user's session: the desktop's session manager asking the
// program to save its state, or SIGTERM / SIGHUP / SIGINT as a logout or a
// service manager sends them. Either runs one action on the event loop.
#pragma once

#include <functional>

namespace kvctrl {

class SessionEnd {
public:
    // Takes over the signals at once: from here on a signal waits for the
    // event loop instead of ending the program.
    SessionEnd();
    ~SessionEnd();
    SessionEnd(const SessionEnd&) = delete;
    SessionEnd& operator=(const SessionEnd&) = delete;

    // Once the application object exists: what the session's end does.
    void on_end(std::function<void()> action);

private:
    std::function<void()> action_;
};

}  // namespace kvctrl
