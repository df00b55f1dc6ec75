// The notification-area controller without its toolkit: start-up settings,
// the menu, the cooler switch and the quit routine. The tray icon is a thin
// view over this object; tests drive it directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/kvctrl/cooler.h"
#include "kelvane/platform/registry.h"

namespace kvctrl {

// Titles in the window directory.
inline constexpr const char* kControlTitle = "Kelvane Control";
inline constexpr const char* kMonitorTitle = "Kelvane Monitor";
// Tip of the notification-area icon.
inline constexpr const char* kIconTip = "Kelvane";

// The controller's values live beside the program's own settings.
inline constexpr const char* kSettingsKey = "Software\\Kelvane 2.0";
inline constexpr const char* kCoolerValue = "Cooler";
inline constexpr const char* kMonitorValue = "Monitor";

// Programs of the program directory that the menu starts.
inline constexpr const char* kMainProgram = "kv2";
inline constexpr const char* kMonitorProgram = "monview";

// Menu commands.
enum Command : unsigned {
    ID_SYSTEM_MONITOR = 32771,
    ID_CONTROL_PANEL = 32772,
    ID_COOLER = 32773,
    ID_QUIT = 32774,
};

// Messages other programs (kvctrl --quit, --toggle-cooler) send the
// controller's window. "close" ends it as a quit does.
inline constexpr const char* kQuitMessage = "quit";
inline constexpr const char* kToggleCoolerMessage = "toggle-cooler";
inline constexpr const char* kCloseMessage = "close";

struct MenuEntry {
    unsigned command = 0;  // 0: a separator
    std::string label;     // '&' marks the access key
    bool checked = false;
};

// What the controller asks of the program around it.
class ControllerHost {
public:
    virtual ~ControllerHost() = default;
    // Starts the program at path as a process of its own; nothing waits for
    // it. Its process id, or 0 when it did not start.
    virtual int64_t start_program(const std::string& path) = 0;
    // Destroys the controller's window, which ends the event loop.
    virtual void destroy_window() = 0;
};

class ControllerLogic {
public:
    // store: where "Cooler" and "Monitor" live; program_dir: where kv2 and
    // monview are.
    ControllerLogic(ControllerHost& host, kv::platform::RegistryStore& store, std::string program_dir);
    ~ControllerLogic();
    ControllerLogic(const ControllerLogic&) = delete;
    ControllerLogic& operator=(const ControllerLogic&) = delete;

    // Window creation: the cooler flag (the system family's default, then the
    // stored value), the monitor reopened when it was open at the last quit,
    // and the cooler thread.
    void start();

    // The menu as it is to be shown now, in order.
    std::vector<MenuEntry> menu() const;
    // A command of the menu; unknown ones do nothing.
    void command(unsigned id);
    // A message from the window directory; unknown ones do nothing. The
    // answer for its sender: "" when done, else why the state could not be
    // saved.
    std::string message(const std::string& text);

    // Switches the cooler and saves the new state at once, so a crash or a
    // kill later loses nothing. false when it could not be saved.
    bool toggle_cooler();
    // Saves the cooler flag and whether the monitor is open, destroys the
    // window and closes the monitor. Runs from the menu, at session end and,
    // after a menu Quit, once more at exit. Before start() it saves what
    // start() would have taken: the stored cooler flag and monitor. false
    // when the state could not be saved.
    bool quit();

    // Why the last save failed; "" when it succeeded.
    const std::string& save_error() const { return save_error_; }

    bool cooler_on() const { return cooler_flag_; }
    bool window_destroyed() const { return window_destroyed_; }
    // The cooler thread, once start() has made it.
    const Cooler* cooler() const { return cooler_.get(); }

    // How long the quit routine waits for the monitor to go.
    void set_monitor_close_limit(std::chrono::milliseconds limit) { monitor_close_limit_ = limit; }

private:
    void read_settings();
    int64_t start_program(const char* name);
    bool save(const char* name, bool value);
    bool monitor_open();

    ControllerHost& host_;
    kv::platform::RegistryStore& store_;
    std::string program_dir_;
    bool cooler_flag_ = false;
    bool started_ = false;
    bool window_destroyed_ = false;
    // The monitor this controller started; it counts as open while its
    // process runs, even before its window is there.
    int64_t monitor_process_ = 0;
    std::string save_error_;
    bool save_failure_told_ = false;
    std::unique_ptr<Cooler> cooler_;
    std::chrono::milliseconds monitor_close_limit_{5000};
};

// The window directory's answers for the monitor program.
bool window_exists(const std::string& title);
// Asks the window to close and waits until it has gone, at most limit.
// false when it was still there at the end.
bool close_window_and_wait(const std::string& title, std::chrono::milliseconds limit);

}  // namespace kvctrl
