/*
 * Runs the monitor window either on a real display until it is closed, or once off screen to save
 * a PNG picture. The display path builds a Toolkit and claims the window title through a
 * WindowListener, so a second start only raises the first copy. It then loads the host, builds the
 * window and passes each message arriving on the listener's socket to the window until
 * QApplication::exec returns. The picture path forces the offscreen platform and quiets its notes
 * while it runs. It advances the host by sixty refreshes and grabs either the main window or one
 * monitor's settings sheet.
 */
#include "window_program.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <ctime>
#include <memory>

#include "kelvane/platform/system.h"
#include "kelvane/driver/machine.h"
#include "kelvane/platform/window_directory.h"
#include "kelvane/uikit/display.h"
#include "kelvane/uikit/toolkit.h"
#include "monitor_window.h"
#include "settings_sheet.h"

namespace monview {

namespace {

using kv::platform::env;

// With $MONVIEW_EXIT_AFTER_FIRST_PAINT set, the window tells when its first
// paint is done and closes: the start-up benchmark's measure.
void watch_first_paint(MonitorWindow& window) {
    // An unset variable reads as empty, so the hook is added only when the variable holds some
    // text.
    if (env("MONVIEW_EXIT_AFTER_FIRST_PAINT").empty()) return;
    // The window is also the connection's context object, so the connection and its captured
    // reference go away with the window.
    QObject::connect(&window, &MonitorWindow::firstPainted, &window, [&window] {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Real-time clock rather than monotonic, so the stamp can be set against another process's
        // wall clock: 12 s and 500000000 ns print as 12500000000.
        std::fprintf(stderr, "monview: first paint at %lld ns\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        window.close();
    });
}

}  // namespace

WindowRun run_monitor_window(MonitorHost& host, std::string& why) {
    // An unreachable display falls back to the offscreen platform, which
    // shows nothing: that counts as no display.
    kvui::Toolkit toolkit("monview", kvui::display_platforms());
    if (toolkit.fell_back_offscreen()) {
        why = kvui::why_display_failed();
        return WindowRun::NoDisplay;
    }

    // The title is claimed before host.load and the window exist, so a copy that finds another one
    // open does none of that work.
    kv::platform::WindowListener listener;
    std::string error;
    switch (listener.listen(kWindowTitle, error)) {
        case kv::platform::WindowListener::Result::Taken:
            // A live copy already holds the title: it is asked to come forward, and this copy
            // returns without opening a window.
            kv::platform::send_window_message(kWindowTitle, "raise");
            return WindowRun::AlreadyOpen;
        case kv::platform::WindowListener::Result::Failed:
            // The window still opens, but fd() stays -1, so no notifier is made and messages for
            // this title go unheard.
            std::fprintf(stderr, "monview: a second start and the controller will not find this window: %s\n",
                         error.c_str());
            break;
        case kv::platform::WindowListener::Result::Listening: break;
    }

    // Said on standard error already; a window started from the desktop
    // would otherwise only show "n/a" with no word of why.
    if (!kv::machine_error().empty()) kvui::show_warning(kWindowTitle, kv::machine_error());
    // The host is loaded before MonitorWindow is built from it, in both paths.
    host.load();
    MonitorWindow window(host);
    std::unique_ptr<QSocketNotifier> notifier;
    if (listener.fd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(listener.fd(), QSocketNotifier::Read);
        // The lambda captures listener and window by reference; the notifier is declared after
        // both, so it is destroyed first and never fires into a dead listener.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&] {
            window.handle_message(QString::fromStdString(listener.accept_message()));
        });
    }
    watch_first_paint(window);
    window.show();
    QApplication::exec();
    return WindowRun::Closed;
}

bool save_screenshot(MonitorHost& host, const std::string& file, int settings, std::string& error) {
    kvui::Toolkit toolkit("monview", "offscreen");
    // The Restore guard puts the earlier message handler back on every return, the error returns
    // included.
    QtMessageHandler before = qInstallMessageHandler(kvui::quiet_offscreen_notes);
    struct Restore {
        QtMessageHandler handler;
        ~Restore() { qInstallMessageHandler(handler); }
    } restore{before};
    host.load();
    // settings is a zero-based monitor index and any negative value means the main window: with 3
    // instances, 3 is refused and 2 draws the last one.
    if (settings >= static_cast<int>(host.instances().size())) {
        error = "there is no monitor " + std::to_string(settings) + " (monview --print lists them from 0)";
        return false;
    }
    // Sixty refreshes stand for the header's minute of values, so the picture shows history rather
    // than a single sample.
    for (int second = 0; second < 60; ++second) host.refresh();
    MonitorWindow window(host);
    std::unique_ptr<SettingsSheet> sheet;
    QWidget* shown = &window;
    if (settings >= 0) {
        sheet = std::make_unique<SettingsSheet>(host, static_cast<size_t>(settings));
        shown = sheet.get();
    }
    // Keeps show() from mapping a window, while the widget still gets laid out and can be grabbed.
    shown->setAttribute(Qt::WA_DontShowOnScreen);
    shown->show();
    // Lets the show and layout events run once, so grab() renders the widget in its final size.
    QApplication::processEvents();
    if (!shown->grab().save(QString::fromLocal8Bit(file.c_str()), "PNG")) {
        error = "cannot write the picture " + file;
        return false;
    }
    return true;
}

}  // namespace monview
