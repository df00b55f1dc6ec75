// kv2: the main program. "-auto" applies the stored settings at logon; the
// other modes show the machine and its options, or store option values.
// The window lives in libkv2ui.so, loaded only when a window is to be shown,
// so automatic mode never loads the window toolkit.
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/driver/machine.h"
#include "kelvane/kv2.h"
#include "kelvane/kv2/commands.h"
#include "kelvane/kv2/dialog_logic.h"
#include "kelvane/kv2/host.h"
#include "kelvane/kv2ui/entry.h"
#include "kelvane/kv2ui/window_directory.h"
#include "kelvane/platform/system.h"
#include "kelvane/uikit/display.h"

namespace {

// The exit status of -auto and --apply when the machine refused a request.
constexpr int kRefused = 3;

// kv2 writes its text with the C library's streams: C++ streams would bring
// the C++ locale machinery into every start, automatic mode included.
void write_text(const std::string& text, std::FILE* file) {
    std::fwrite(text.data(), 1, text.size(), file);
}

// Why the interactive start shows text instead of its window.
std::string g_noWindowReason;

// Shown where the machine is on display: without hardware every list is empty.
void warn_if_no_machine() {
    if (!kv::machine_error().empty()) std::fprintf(stderr, "kv2: %s\n", kv::machine_error().c_str());
}

// The main window when it cannot be shown: what it would show, as text.
void show_main_window_as_text(CKv2App& app) {
    std::fprintf(stderr, "kv2: %s, so the main window cannot be shown; its contents follow as text\n",
                 g_noWindowReason.c_str());
    warn_if_no_machine();
    std::unique_ptr<kv2::MachineView> machine = kv2::make_core_machine_view();
    kv2::MainDialogLogic logic(app, *machine);
    logic.init();
    std::string report;
    kv2::write_report(logic, report);
    write_text(report, stdout);
    logic.cancel();
}

// An entry point of the window library, or null with error set. The library
// stays loaded until the process ends: the toolkit does not expect to go
// away while the process lives.
void* window_library_entry(const char* name, std::string& error) {
    static void* library = nullptr;
    if (!library) {
        std::string path = kv::platform::program_dir() + "/" + kv2ui::kLibrary;
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = dlerror();
            error = std::string("the window library cannot be loaded (") + (reason ? reason : path) + ")";
            return nullptr;
        }
    }
    void* entry = dlsym(library, name);
    if (!entry) error = std::string("the window library lacks ") + name;
    return entry;
}

// Automatic mode runs at logon, usually with a display: its messages (a
// plug-in that does not load, a damaged store) are boxes there as in the
// window. The window library is loaded only to show such a box, never on
// the normal path.
void logon_message_box(const std::string& text, const std::string& title, kv2::MessageIcon icon) {
    if (kvui::why_no_display().empty()) {
        std::string error;
        auto show = reinterpret_cast<kv2ui_message_box_fn>(window_library_entry(kv2ui::kMessageBoxName, error));
        if (show && show(text.c_str(), title.c_str(), icon == kv2::MessageIcon::Information) == 0) return;
    }
    std::fprintf(stderr, "kv2: %s\n", text.c_str());
    std::fflush(stderr);
}

// The classic start: a running window is brought forward, "-auto" applies,
// otherwise the main window runs, or its contents as text without a display.
void run_program() {
    if (MainApp.automatic_mode()) kv2::set_message_box_handler(logon_message_box);
    if (!MainApp.automatic_mode() && !kv2::find_window(kv2::kMainTitle)) {
        g_noWindowReason = kvui::why_no_display();
        if (g_noWindowReason.empty()) {
            auto run = reinterpret_cast<kv2ui_run_fn>(window_library_entry(kv2ui::kRunName, g_noWindowReason));
            char why[256] = {};
            if (run && run(&MainApp, why, sizeof why) == kv2ui::kRan) return;
            if (run) g_noWindowReason = why;
        }
    }
    MainApp.m_runMainDialog = show_main_window_as_text;
    MainApp.InitInstance();
}

int take_screenshot(const kv2::CommandLine& cmd) {
    std::string error;
    auto screenshot =
        reinterpret_cast<kv2ui_screenshot_fn>(window_library_entry(kv2ui::kScreenshotName, error));
    if (!screenshot) {
        std::fprintf(stderr, "kv2: %s\n", error.c_str());
        return 2;
    }
    if (!MainApp.start_without_window()) return 2;
    char reason[512] = {};
    if (screenshot(&MainApp, cmd.screenshot.c_str(), cmd.select.c_str(), reason, sizeof reason) != 0) {
        std::fprintf(stderr, "kv2: %s\n", reason);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kv2::CommandLine cmd;
    std::string error;
    if (!kv2::parse_command_line(args, cmd, error)) {
        std::fprintf(stderr, "kv2: %s (see kv2 --help)\n", error.c_str());
        return 2;
    }
    if (cmd.help) {
        std::fputs(kv2::usage_text(), stdout);
        return 0;
    }
    if (!cmd.machine.empty() && !kv::select_machine(cmd.machine, error)) {
        std::fprintf(stderr, "kv2: %s\n", error.c_str());
        return 2;
    }

    // What the machine refuses is said once, as one line at the end.
    kv::active_machine().hold_refusals();

    // Running windows are found through their sockets, without the toolkit.
    kv2ui::SocketWindowDirectory directory;
    kv2::set_window_directory(&directory);

    MainApp.m_lpCmdLine = cmd.host_text;
    int status = 0;
    if (!cmd.screenshot.empty()) {
        status = take_screenshot(cmd);
    } else if ((cmd.report || !cmd.assignments.empty()) && !MainApp.start_without_window()) {
        status = 2;
    } else if (cmd.report || !cmd.assignments.empty()) {
        std::unique_ptr<kv2::MachineView> machine = kv2::make_core_machine_view();
        kv2::MainDialogLogic logic(MainApp, *machine);
        logic.init();
        std::string out, err;
        if (cmd.report) {
            if (cmd.json)
                kv2::write_report_json(logic, kv::active_machine().name(), out);
            else
                kv2::write_report(logic, out);
            write_text(out, stdout);
        } else {
            const bool stored = kv2::set_options(logic, cmd.assignments, out, err);
            write_text(out, stdout);
            write_text(err, stderr);
            if (!stored) status = 2;
            else if (cmd.apply) MainApp.configure_all();
        }
    } else {
        run_program();
    }
    std::fflush(stdout);
    const kv::Refusals refused = kv::active_machine().refusals();
    if (refused.reads || refused.writes) {
        std::fprintf(stderr, "kv2: %s\n", kv::refusal_summary(refused).c_str());
        // Settings that were to be applied and were not (a write refused, or
        // a register that could not be read, whose step then writes
        // nothing): the caller (a logon script, the systemd unit) must not
        // take that for success. A report shows what could be read; the line
        // says what is missing.
        const bool applying = MainApp.automatic_mode() || cmd.apply;
        if (applying && status == 0) status = kRefused;
    }
    int exit_code = MainApp.ExitInstance();
    kv2::set_window_directory(nullptr);
    if (MainApp.m_startFailed) return 2;
    return status ? status : exit_code;
}
