// Host-side services of kv2 that plug-ins do not use: message boxes, the
// window directory that finds a running interactive copy, and the string
// table as text.
#pragma once

#include <string>
#include <vector>

#include "kelvane/kv2.h"
#include "kelvane/kv2/controls.h"

class CTraceWnd;

namespace kv2 {

// Title of the main window; a running interactive copy is found by it.
inline constexpr const char* kMainTitle = "Kelvane 2.0";
// Registry key of the product, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kProductKey = "Software\\Kelvane 2.0";
inline constexpr const char* kPluginsKey = "Software\\Kelvane 2.0\\Plugins";

// The text of string `number`, or null when the table has none.
KV2_API const char* string_text(unsigned number);

// ---- Message boxes -----------------------------------------------------------

// The icon of a box: the class library's boxes warn, the system's error
// texts inform.
enum class MessageIcon { Warning, Information };

// Shows text with an OK button. Without a handler (no display) the text goes
// to standard error as "kv2: <text>".
using MessageBoxHandler = void (*)(const std::string& text, const std::string& title, MessageIcon icon);
KV2_API void message_box(const std::string& text, const std::string& title = kMainTitle,
                         MessageIcon icon = MessageIcon::Warning);
// Installs the handler (null: back to standard error); returns the previous one.
KV2_API MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);

// The file ReadOption reads now: the defaults file while predefined settings
// are in use or while the settings file does not exist yet, else the
// settings file.
KV2_API std::string option_file_for_reading();

// One step that applies options (a component's configure): while it lasts,
// ReadOption in this thread reads every option from one reading of the
// option file, made at the step's first read, so the options applied
// together come from one version of the file and the file is looked at once
// per step, not once per option. SaveOption in the step makes the next read
// look at the file again. Steps may nest; the outermost one counts.
class KV2_API OptionStep {
public:
    OptionStep();
    ~OptionStep();
    OptionStep(const OptionStep&) = delete;
    OptionStep& operator=(const OptionStep&) = delete;
};

// ---- What the machine made of an apply (configure_all) -------------------------

// While an apply runs, a request the machine refused is followed in the log
// by a line that says so, with the reason (log_refusals, called by Log before
// each line and by configure_all after each component), and the options
// whose writes made the kernel mark itself tainted are noted (note_option,
// called by ReadOption in an option step: an option's writes follow the
// reading of its value).
KV2_API void begin_apply_watch();
KV2_API void log_refusals();
KV2_API void note_option(const char* section, const char* key);
// Ends the watch. When the kernel's taint flags changed during it, the text
// that says so and names the options that wrote MSRs it does not know;
// else "".
KV2_API std::string end_apply_watch();

// ---- Saving option rows -------------------------------------------------------

// Notes the value of every option row of list as its component just showed
// it. The component's clean_options then saves only the rows whose value
// changed since, so copies that each change one option (two "kv2 --set", a
// window and a "--set") never write back each other's old values. Without a
// note every row is saved.
KV2_API void note_shown_rows(const CListCtrl& list);

// While on, CComponent::AdvancedMode() answers true whatever the setting, so
// components list the options they show only in advanced mode: "kv2 --set"
// reaches every option, hidden or not. Returns the previous state.
KV2_API bool list_every_option(bool on);

// ---- Window directory -----------------------------------------------------------

// Finds the windows of running copies by title. The window toolkit provides
// it; without one no window can exist, so nothing is found.
class WindowDirectory {
public:
    virtual ~WindowDirectory() = default;
    virtual bool find(const std::string& title) = 0;
    // Brings the window forward and restores it when minimised.
    virtual void raise(const std::string& title) = 0;
};
// null: no directory. Returns the previous one.
KV2_API WindowDirectory* set_window_directory(WindowDirectory* directory);
KV2_API bool find_window(const std::string& title);
KV2_API void raise_window(const std::string& title);

// ---- Trace window -----------------------------------------------------------------

// Makes the window of a CTraceWnd and attaches it; false when it cannot.
// The window toolkit installs it; without one CTraceWnd::Create fails.
using TraceWindowMaker = bool (*)(CTraceWnd& trace, void* parent);
// null: no maker. Returns the previous one.
KV2_API TraceWindowMaker set_trace_window_maker(TraceWindowMaker maker);

}  // namespace kv2
