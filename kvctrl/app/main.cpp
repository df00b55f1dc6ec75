// kvctrl: the notification-area controller. Its icon's menu starts the main
// program and the system monitor and switches the cooler; "kvctrl --quit" and
// "kvctrl --toggle-cooler" reach a running controller without a tray.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "controller_window.h"
#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/kvctrl/controller.h"
#include "kelvane/kvctrl/splash_library.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/system.h"
#include "kelvane/platform/window_directory.h"
#include "kelvane/uikit/toolkit.h"
#include "session_end.h"

namespace {

const char kUsage[] =
    "usage: kvctrl [--machine NAME|PATH|linux] [--quit | --toggle-cooler]\n"
    "\n"
    "Without a command, starts the controller: an icon in the notification area whose\n"
    "menu opens the control panel (kv2) and the system monitor (monview), switches the\n"
    "cooler and quits. Only one controller runs; a second start ends at once.\n"
    "\n"
    "  --quit            ends the running controller, which saves its state\n"
    "  --toggle-cooler   switches the running controller's cooler on or off\n"
    "  --machine NAME    the machine the controller and the programs it starts use\n"
    "                    (a profile name or path, or linux; default $KELVANE_MACHINE)\n"
    "  --help            this text\n";

struct Options {
    std::string machine;
    std::string message;  // for the running controller; empty: start one
    bool help = false;
};

bool parse(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto command = [&](const char* message) {
            if (!options.message.empty()) {
                error = "give only one of --quit and --toggle-cooler";
                return false;
            }
            options.message = message;
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--quit") {
            if (!command(kvctrl::kQuitMessage)) return false;
        } else if (arg == "--toggle-cooler") {
            if (!command(kvctrl::kToggleCoolerMessage)) return false;
        } else if (arg == "--machine") {
            if (++i == argc) {
                error = "--machine needs a machine name";
                return false;
            }
            options.machine = argv[i];
        } else {
            error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    return true;
}

// The platforms to try: Wayland first in a Wayland session, so the icon
// reaches the session's own notification area.
std::string platforms() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return kvui::display_platforms(wayland && *wayland ? "wayland;xcb" : "xcb");
}

int run_controller() {
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    // A damaged store reads as empty, and saving into it would make it text
    // of two encodings: the controller does not start on it. Said before the
    // session's end is watched, so that a logout ends the box too.
    if (std::optional<std::string> why = store.problem()) {
        kvui::tell_user("kvctrl", kvctrl::kControlTitle, *why + "; the controller does not start");
        return 2;
    }

    // A logout that comes while the controller starts still saves its state.
    kvctrl::SessionEnd session_end;
    // One controller: the first takes the name in the window directory, a
    // second start finds it taken and ends without doing anything.
    kv::platform::WindowListener listener;
    std::string error;
    switch (listener.listen(kvctrl::kControlTitle, error)) {
    case kv::platform::WindowListener::Result::Taken: return 0;
    case kv::platform::WindowListener::Result::Failed:
        std::fprintf(stderr, "kvctrl: a second start and kvctrl --quit will not find this controller: %s\n",
                     error.c_str());
        break;
    case kv::platform::WindowListener::Result::Listening: break;
    }

    kvui::Toolkit toolkit("kvctrl", platforms());
    // The controller lives without windows: closing the splash or the menu
    // must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<kvctrl::ControllerWindow> window;
    // The session's end runs the quit routine once and the program ends
    // there, as a logoff ended it: no exit run writes "Monitor" again after
    // the monitor has been closed, so an open monitor reopens next session.
    bool session_ended = false;
    session_end.on_end([&] {
        if (session_ended) return;
        session_ended = true;
        if (window) window->logic().quit();
    });

    const std::string program_dir = kv::platform::program_dir();
    kvctrl::SplashLibrary splash;
    splash.show(program_dir);
    window = std::make_unique<kvctrl::ControllerWindow>(store, program_dir,
                                                        listener.fd() >= 0 ? &listener : nullptr);
    splash.free();
    if (session_ended) {
        // It came while the splash showed: save what the start would have
        // taken, and start nothing.
        window->logic().quit();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    load_driver();  // a channel that will not open fails each idle request; nothing to report
    if (!kv::machine_error().empty()) std::fprintf(stderr, "kvctrl: %s\n", kv::machine_error().c_str());
    window->create();
    int status = QApplication::exec();
    // Once more at exit after a Quit: "Monitor" now says whether the monitor
    // outlived its close request.
    if (!session_ended) window->logic().quit();
    // Everything is saved and the window is gone. The cooler thread is not
    // waited for: at idle priority on a busy machine it may not run again
    // for seconds. The process's end stops it, in the middle of a request
    // if need be, which is why nothing is torn down under it first.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(stderr, "kvctrl: %s (see kvctrl --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.machine.empty()) {
        if (!kv::select_machine(options.machine, error)) {
            std::fprintf(stderr, "kvctrl: %s\n", error.c_str());
            return 2;
        }
        // The programs the controller starts use the same machine.
        setenv("KELVANE_MACHINE", options.machine.c_str(), 1);
    }
    if (!options.message.empty()) {
        // The quit routine waits up to 5 s for the monitor to close before it answers.
        constexpr int kAnswerTimeoutMs = 15000;
        std::optional<std::string> answer =
            kv::platform::ask_window(kvctrl::kControlTitle, options.message, kAnswerTimeoutMs);
        if (!answer) {
            std::fprintf(stderr, "kvctrl: no controller is running\n");
            return 1;
        }
        if (!answer->empty()) {
            std::fprintf(stderr, "kvctrl: %s\n", answer->c_str());
            return 1;
        }
        return 0;
    }
    return run_controller();
}
