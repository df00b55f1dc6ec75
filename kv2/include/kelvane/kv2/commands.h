// kv2's command-line modes beyond "-auto": the text report of what the main
// window shows, and setting option values as the choice menu would.
#pragma once

#include <string>
#include <vector>

#include "kelvane/kv2/dialog_logic.h"

namespace kv2 {

// The whole tree, and under every component item the list it displays,
// appended to out. Nothing is saved.
KV2_API void write_report(MainDialogLogic& logic, std::string& out);
// The same as one JSON document for scripts and inventory tools: the tree
// with each item's kind (processor number, PCI bus, device and function),
// and under every component item its columns and rows; option rows carry
// their key, stored value, configuration and current texts and choices.
// machine: the active machine's name.
KV2_API void write_report_json(MainDialogLogic& logic, const std::string& machine, std::string& out);

// One NAME.KEY=VALUE argument.
struct Assignment {
    std::string component;
    std::string key;
    std::string value;
};
// false with error set when text is not of the form NAME.KEY=VALUE.
KV2_API bool parse_assignment(const std::string& text, Assignment& out, std::string& error);

// Stores every assignment as a choice in the menu would, after checking all
// of them; nothing is stored when one fails. What was stored is appended to
// out, errors to err, one line each. true on success.
KV2_API bool set_options(MainDialogLogic& logic, const std::vector<Assignment>& assignments,
                         std::string& out, std::string& err);

// The parsed command line of kv2.
struct CommandLine {
    bool help = false;
    bool report = false;
    bool json = false;                    // --json, with --report
    bool apply = false;
    std::string machine;                  // --machine, "" = default
    std::vector<Assignment> assignments;  // --set
    std::string screenshot;               // --screenshot FILE: the main window as a PNG
    std::string select;                   // --select TREE/PATH: the item selected in it
    std::string host_text;                // what remains: the text the "-auto" test reads
};
// false with error set for unknown options, missing values or modes that
// cannot be combined.
KV2_API bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error);
KV2_API const char* usage_text();

}  // namespace kv2
