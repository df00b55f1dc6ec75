// What kv2 calls in the window library libkv2ui.so. kv2 loads the library
// only for the window and the screenshot, so automatic mode never loads the
// window toolkit.
#pragma once

class CKv2App;

namespace kv2ui {

inline constexpr const char* kLibrary = "libkv2ui.so";
inline constexpr const char* kRunName = "kv2ui_run";
inline constexpr const char* kScreenshotName = "kv2ui_screenshot";
inline constexpr const char* kMessageBoxName = "kv2ui_message_box";

enum RunResult : int {
    kRan = 0,        // app.InitInstance() ran with the main window
    kNoDisplay = 1,  // no display could be opened; nothing ran; why says why
};

}  // namespace kv2ui

extern "C" {
// Starts the toolkit, then runs app.InitInstance() with the main window as
// the interactive mode. Returns a kv2ui::RunResult.
typedef int (*kv2ui_run_fn)(CKv2App* app, char* why, unsigned why_size);
// Draws the main window of app (its plug-ins loaded) into the PNG file, with
// the tree item named by select (may be empty) selected. 0 on success, else
// 2 with the reason in error.
// Shows one message box (information icon when information is nonzero,
// else a warning) and returns when it is closed: 0, or kNoDisplay when no
// display could be opened. For automatic mode, which has no window of its
// own; the toolkit stays loaded for further boxes.
typedef int (*kv2ui_message_box_fn)(const char* text, const char* title, int information);
typedef int (*kv2ui_screenshot_fn)(CKv2App* app, const char* file, const char* select, char* error,
                                   unsigned error_size);
}
