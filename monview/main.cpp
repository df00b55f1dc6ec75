// monview: the system monitor that hosts the sensors modules. Its window
// shows each module's value once a second; "--print" writes the values once
// as text, as it does when no display can be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/driver/machine.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/window_directory.h"
#include "kelvane/uikit/display.h"
#include "kelvane/uikit/toolkit.h"
#include "monitor_host.h"
#include "window_program.h"

namespace {

// Printed for --help; an argument error only points to it.
const char* kUsage =
    "usage: monview [--machine NAME] [--print [--json] | --screenshot FILE [--settings N]]\n"
    "\n"
    "Shows the memory, disk and temperature monitors in the window \"Kelvane Monitor\";\n"
    "a second start brings the running window forward. Right-click the window to add,\n"
    "remove or set up a monitor.\n"
    "\n"
    "  --print            write each monitor's title and value once, without a window\n"
    "  --json             with --print: the same as one JSON document (see README)\n"
    "  --machine NAME     the machine to watch: a simulated one's profile name or path,\n"
    "                     or \"linux\" for this computer (default: $KELVANE_MACHINE)\n"
    "  --screenshot FILE  draw the window into a PNG file, without a display\n"
    "  --settings N       with --screenshot: draw the settings of monitor N (from 0)\n"
    "  --help             this text\n";

struct Options {
    bool print = false;
    bool json = false;
    bool help = false;
    std::string machine;
    std::string screenshot;
    // -1 means --settings was not given; parse accepts only 0 to 1000000.
    int settings = -1;
};

bool parse(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the value and moves i past it, so the value is never read as
        // an option. A missing or empty value is an error.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "--print") {
            options.print = true;
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--machine") {
            if (!value(options.machine)) return false;
        } else if (a == "--screenshot") {
            if (!value(options.screenshot)) return false;
        } else if (a == "--settings") {
            std::string number;
            if (!value(number)) return false;
            char* end = nullptr;
            long n = std::strtol(number.c_str(), &end, 10);
            // *end rejects text after the digits, so "3x" fails while "3" passes; the empty string
            // never gets here because value refuses it.
            if (*end || n < 0 || n > 1000000) {
                error = "--settings needs a monitor number from 0, not '" + number + "'";
                return false;
            }
            options.settings = static_cast<int>(n);
        } else {
            error = "unknown argument '" + a + "'";
            return false;
        }
    }
    // These pairings are checked after the loop, so the options may come in any order.
    if (options.settings >= 0 && options.screenshot.empty()) {
        error = "--settings goes with --screenshot";
        return false;
    }
    if (options.json && !options.print) {
        error = "--json goes with --print";
        return false;
    }
    if (options.print && !options.screenshot.empty()) {
        error = "--print and --screenshot exclude each other";
        return false;
    }
    return true;
}

void print_values(monview::MonitorHost& host, bool json = false) {
    // With false the store is only read: a printout never writes the list of monitors.
    host.load(false);
    if (json)
        monview::write_report_json(host, kv::active_machine().name(), std::cout);
    else
        monview::write_report(host, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    // A failed parse exits with 2 even when --help was among the arguments.
    if (!parse(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "monview: %s (see monview --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The machine is chosen before say_machine_error and before any monitor is loaded.
    if (!options.machine.empty() && !kv::select_machine(options.machine, error)) {
        std::fprintf(stderr, "monview: %s\n", error.c_str());
        return 2;
    }
    kv::say_machine_error("monview: ");
    // A damaged store would read as "no monitors listed", and the first
    // list written into it would make it text of two encodings.
    if (std::optional<std::string> why = kv::platform::RegistryStore::system().problem()) {
        // Without a window the problem goes to standard error; for the window it goes through
        // kvui::tell_user under the window's title.
        if (options.print || !options.screenshot.empty())
            std::fprintf(stderr, "monview: %s; nothing is shown\n", why->c_str());
        else
            kvui::tell_user("monview", monview::kWindowTitle, *why + "; nothing is shown");
        return 2;
    }

    monview::MonitorHost host;
    // --print and --screenshot exit here, before the running-window check, so both work while a
    // monitor window is open.
    if (options.print) {
        print_values(host, options.json);
        return 0;
    }
    if (!options.screenshot.empty()) {
        // settings is -1 unless --settings was given with --screenshot.
        if (!monview::save_screenshot(host, options.screenshot, options.settings, error)) {
            std::fprintf(stderr, "monview: %s\n", error.c_str());
            return 2;
        }
        return 0;
    }
    // A running window is brought forward instead of opening a second one.
    if (kv::platform::send_window_message(monview::kWindowTitle, "raise")) return 0;

    // An empty reason means a display can be opened; run_monitor_window may still report NoDisplay
    // and put its own reason in why.
    std::string why = kvui::why_no_display();
    if (why.empty()) {
        switch (monview::run_monitor_window(host, why)) {
            case monview::WindowRun::Closed:
            // AlreadyOpen ends with 0 like a closed window; only NoDisplay falls through to the
            // text.
            case monview::WindowRun::AlreadyOpen: return 0;
            case monview::WindowRun::NoDisplay: break;
        }
    }
    std::fprintf(stderr, "monview: %s, so the monitor window cannot be shown; its values follow as text\n",
                 why.c_str());
    // The fallback is always plain text, even when the window could not open, and it still exits
    // with 0.
    print_values(host);
    return 0;
}
