/*
 * Holds the tray controller's state apart from any window. It reads the cooler flag from the
 * settings store, where a stored value overrides the system family's default, reopens the system
 * monitor if it was open at the last quit, and runs a Cooler thread that follows the flag. Menu
 * commands and messages from other programs both lead to toggle_cooler and quit, which write
 * through save. quit may run before start and more than once: it destroys the host window only the
 * first time, then asks an open monitor to close and waits up to monitor_close_limit_.
 */
#include "kelvane/kvctrl/controller.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "kelvane/core.h"
#include "kelvane/platform/window_directory.h"

namespace kvctrl {

// Host and store are held by reference, so both must outlive the controller.
ControllerLogic::ControllerLogic(ControllerHost& host, kv::platform::RegistryStore& store, std::string program_dir)
    : host_(host), store_(store), program_dir_(std::move(program_dir)) {}

ControllerLogic::~ControllerLogic() = default;

namespace {

constexpr auto kLookAgain = std::chrono::milliseconds(20);

bool process_running(int64_t pid) {
    // The pid > 0 test keeps 0, meaning no monitor was started, from counting as running. EPERM
    // from kill means the process exists but cannot be signalled by this one.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

void ControllerLogic::read_settings() {
    // Windows 95/98 had no idle halt of their own, so the cooler starts on
    // there; the NT family (and Linux, which counts as one) halts by itself.
    cooler_flag_ = !WinNT();
    // Any nonzero stored value turns the cooler on, so 7 counts like 1.
    if (std::optional<uint32_t> stored = store_.get_dword(kSettingsKey, kCoolerValue)) cooler_flag_ = *stored != 0;
}

void ControllerLogic::start() {
    read_settings();
    started_ = true;
    if (store_.get_dword(kSettingsKey, kMonitorValue).value_or(0) != 0)
        monitor_process_ = start_program(kMonitorProgram);
    // Created after read_settings so the thread starts in the stored or default state. Until here
    // cooler_ is null and toggle_cooler only flips the flag.
    cooler_ = std::make_unique<Cooler>(cooler_flag_);
}

std::vector<MenuEntry> ControllerLogic::menu() const {
    return {
        {ID_SYSTEM_MONITOR, "&System Monitor", false},
        {ID_CONTROL_PANEL, "&Kelvane Control Panel", false},
        {0, "", false},
        {ID_COOLER, "&Cooler Active", cooler_flag_},
        {0, "", false},
        {ID_QUIT, "&Quit", false},
    };
}

// Only the system monitor's process id is kept, so quit can wait for it. Ids not listed here are
// ignored.
void ControllerLogic::command(unsigned id) {
    switch (id) {
    case ID_SYSTEM_MONITOR: monitor_process_ = start_program(kMonitorProgram); break;
    case ID_CONTROL_PANEL: start_program(kMainProgram); break;
    case ID_COOLER: toggle_cooler(); break;
    case ID_QUIT: quit(); break;
    default: break;
    }
}

std::string ControllerLogic::message(const std::string& text) {
    bool saved = true;
    if (text == kQuitMessage || text == kCloseMessage)
        saved = quit();
    else if (text == kToggleCoolerMessage)
        saved = toggle_cooler();
    return saved ? std::string() : "the controller could not save its state: " + save_error_;
}

bool ControllerLogic::toggle_cooler() {
    cooler_flag_ = !cooler_flag_;
    if (cooler_) cooler_->set_on(cooler_flag_);
    return save(kCoolerValue, cooler_flag_);
}

bool ControllerLogic::quit() {
    // Without this, a quit before start would save the family default rather than the stored flag.
    if (!started_) read_settings();
    bool saved = save(kCoolerValue, cooler_flag_);
    const bool open = monitor_open();
    // saved is on the right of the &&, so the monitor value is written even when the cooler save
    // has already failed.
    saved = save(kMonitorValue, open) && saved;
    if (!window_destroyed_) {
        window_destroyed_ = true;
        host_.destroy_window();
    }
    if (!open) return saved;
    // A monitor still starting gets its window before it can be asked to close.
    const auto end = std::chrono::steady_clock::now() + monitor_close_limit_;
    // Waits up to the limit for the window of a monitor whose process is alive.
    // close_window_and_wait then gets a full limit of its own, so quit can take up to twice the
    // limit.
    while (!window_exists(kMonitorTitle) && process_running(monitor_process_) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(kLookAgain);
    if (close_window_and_wait(kMonitorTitle, monitor_close_limit_))
        monitor_process_ = 0;  // its process may take a moment longer to end
    else
        std::fprintf(stderr, "kvctrl: the system monitor is still open after it was asked to close\n");
    return saved;
}

bool ControllerLogic::monitor_open() {
    if (window_exists(kMonitorTitle) || process_running(monitor_process_)) return true;
    // Before start() nothing has reopened it yet: the stored value stands.
    return !started_ && store_.get_dword(kSettingsKey, kMonitorValue).value_or(0) != 0;
}

int64_t ControllerLogic::start_program(const char* name) {
    return host_.start_program(program_dir_ + "/" + name);
}

bool ControllerLogic::save(const char* name, bool value) {
    if (store_.set_dword(kSettingsKey, name, value ? 1 : 0)) {
        save_error_.clear();
        return true;
    }
    save_error_ = store_.error();
    // Said once: the quit routine runs twice, and every toggle saves.
    if (!save_failure_told_) {
        save_failure_told_ = true;
        std::fprintf(stderr, "kvctrl: the cooler and monitor state cannot be saved: %s\n", save_error_.c_str());
    }
    return false;
}

bool window_exists(const std::string& title) {
    return kv::platform::send_window_message(title, "");
}

bool close_window_and_wait(const std::string& title, std::chrono::milliseconds limit) {
    if (!kv::platform::send_window_message(title, "close")) return true;
    // The window answers knocks until its socket goes with it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (window_exists(title)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

}  // namespace kvctrl
