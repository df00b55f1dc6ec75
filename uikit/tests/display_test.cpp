/*
 * Checks why_no_display before a start and why_display_failed after a fallback, using tables of
 * QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY values. Each case sets or clears the three
 * variables with scoped overrides that undo themselves at the end of the iteration.
 */
#include "kelvane/uikit/display.h"

#include <gtest/gtest.h>

#include <optional>

#include "kelvane/testsupport.h"

namespace {

TEST(Display, EachPlatformNeedsItsOwnAddress) {
    struct Case {
        // std::nullopt means the variable is unset, which is distinct from an empty string.
        std::optional<std::string> platform, display, wayland;
        const char* why;
    };
    // An unset platform behaves like xcb and needs DISPLAY, and an empty DISPLAY counts as unset.
    // Wayland needs WAYLAND_DISPLAY even when DISPLAY is set. Offscreen and vnc need neither.
    const Case cases[] = {
        {std::nullopt, ":0", std::nullopt, ""},
        {std::nullopt, std::nullopt, "wayland-0", "no display (DISPLAY is not set)"},
        {std::nullopt, "", std::nullopt, "no display (DISPLAY is not set)"},
        {"xcb", std::nullopt, std::nullopt, "no display (DISPLAY is not set)"},
        {"xcb;offscreen", ":1", std::nullopt, ""},
        {"wayland", ":0", std::nullopt, "no display (WAYLAND_DISPLAY is not set)"},
        {"wayland-egl", std::nullopt, "wayland-1", ""},
        {"offscreen", std::nullopt, std::nullopt, ""},
        {"vnc:size=800x600", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        kv::test::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        kv::test::ScopedEnv display("DISPLAY", c.display);
        kv::test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        // The streamed platform identifies the failing case, with "(default)" when it is unset.
        EXPECT_EQ(kvui::why_no_display(), c.why) << c.platform.value_or("(default)");
    }
}

// After the toolkit tried the display and fell back: the same words where
// the address is missing, else the display it could not open.
TEST(Display, FailureNamesTheDisplayTried) {
    struct Case {
        std::optional<std::string> platform, display, wayland;
        const char* why;
    };
    // A missing address gives the same words as before. Otherwise the reason names the first
    // platform's address, so wayland with wayland-3 names 'wayland-3'. A platform without an
    // address is named itself.
    const Case cases[] = {
        {std::nullopt, ":87", std::nullopt, "cannot open the display ':87'"},
        {std::nullopt, std::nullopt, "wayland-0", "no display (DISPLAY is not set)"},
        {"xcb;offscreen", ":1", "wayland-0", "cannot open the display ':1'"},
        {"wayland", ":0", "wayland-3", "cannot open the display 'wayland-3'"},
        {"wayland", ":0", std::nullopt, "no display (WAYLAND_DISPLAY is not set)"},
        {"vnc:size=800x600", ":0", std::nullopt, "cannot start the window system 'vnc:size=800x600'"},
    };
    for (const Case& c : cases) {
        kv::test::ScopedEnv platform("QT_QPA_PLATFORM", c.platform);
        kv::test::ScopedEnv display("DISPLAY", c.display);
        kv::test::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(kvui::why_display_failed(), c.why) << c.platform.value_or("(default)");
    }
}

}  // namespace
