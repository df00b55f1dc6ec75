// The window side of monview: the monitor window as the program runs it,
// and its picture for the documentation.
#pragma once

#include <string>

namespace monview {

class MonitorHost;

// What became of the window.
enum class WindowRun { Closed, NoDisplay, AlreadyOpen };

// Opens the window on the display and runs until it is closed. NoDisplay
// (why says why) when no display can be opened; AlreadyOpen when another
// copy opened its window meanwhile (that one is brought forward).
WindowRun run_monitor_window(MonitorHost& host, std::string& why);

// Draws the window off screen into a PNG file, after a minute of values;
// with settings >= 0 the settings sheet of that monitor instead. false with
// error set.
bool save_screenshot(MonitorHost& host, const std::string& file, int settings, std::string& error);

}  // namespace monview
