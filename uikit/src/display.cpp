#include "kelvane/uikit/display.h"

#include "kelvane/platform/system.h"

namespace kvui {

namespace {

using kv::platform::env;

// The variable holding the address of the display that the first platform
// of $QT_QPA_PLATFORM ("xcb:arg;wayland") connects to; null for platforms
// that need no display server (offscreen, vnc, linuxfb ...).
const char* address_variable() {
    std::string platform = env("QT_QPA_PLATFORM");
    platform = platform.substr(0, platform.find_first_of(";:"));
    if (platform.empty() || platform == "xcb") return "DISPLAY";
    if (platform.rfind("wayland", 0) == 0) return "WAYLAND_DISPLAY";
    return nullptr;
}

}  // namespace

std::string why_no_display() {
    const char* variable = address_variable();
    if (!variable || !env(variable).empty()) return std::string();
    return std::string("no display (") + variable + " is not set)";
}

std::string why_display_failed() {
    std::string why = why_no_display();
    if (!why.empty()) return why;
    const char* variable = address_variable();
    if (!variable) return "cannot start the window system '" + env("QT_QPA_PLATFORM") + "'";
    return "cannot open the display '" + env(variable) + "'";
}

}  // namespace kvui
