/*
 * Turns SIGTERM, SIGHUP and SIGINT, and the session manager's save request, into one action run on
 * the Qt event loop. The constructor installs handlers that write the signal as a byte into a
 * shared non-blocking pipe; on_end later watches that pipe, so it needs the application object.
 */
#include "session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif
#include <cerrno>
#include <cstdio>

namespace kvctrl {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// A signal handler may only write: it passes the signal to the event loop
// through this pipe.
int g_pipe[2] = {-1, -1};

void on_signal(int signal) {
    // A write may change errno under the interrupted code, so it is put back.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

SessionEnd::SessionEnd() {
    // The pipe is made once per process; if it fails, no handler is installed and the signals keep
    // ending the program.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("kvctrl: the session's end cannot be watched");
        return;
    }
    struct sigaction handler{};
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (int signal : kSignals) sigaction(signal, &handler, nullptr);
}

SessionEnd::~SessionEnd() {
    // Only the default actions return; the pipe stays open.
    for (int signal : kSignals) ::signal(signal, SIG_DFL);
}

void SessionEnd::on_end(std::function<void()> action) {
    action_ = std::move(action);
#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [this](QSessionManager&) { action_(); });
#endif
    if (g_pipe[0] < 0) return;
    // The application owns the notifier: it goes with the event loop.
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] {
        char drained[16];
        // Draining every queued byte makes several signals run the action once per wake-up.
        while (::read(g_pipe[0], drained, sizeof drained) > 0) {
        }
        action_();
    });
}

}  // namespace kvctrl
