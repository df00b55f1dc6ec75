/*
 * Parses kv2's command line into a CommandLine, prints the machine tree and the option lists as
 * aligned text or as JSON, and stores NAME.KEY=VALUE assignments as if each had been picked from
 * the choice menu. Every operation drives a MainDialogLogic: the reports walk its tree and view
 * each component's item to fill the list, and set_options views items to check the assignments,
 * then selects them so that leaving an item saves its rows. set_options checks all assignments
 * before it chooses any, so one bad assignment stores nothing; both reports and the check pass end
 * by viewing no item.
 */
#include "kelvane/kv2/commands.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kelvane/kv2/host.h"

namespace kv2 {

namespace {

// Names and keys are 32-character arrays that may fill every byte without a terminator; strnlen
// stops at 32, so such a full array still gives its 32 characters.
std::string fixed_text(const char (&text)[32]) {
    return std::string(text, strnlen(text, sizeof text));
}

// Case-insensitive, so "I440.ecc" finds the component "i440" and the key "ECC".
bool same_text(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Strips only spaces and tabs; a text made of nothing else gives "". For example "  Enabled\t"
// gives "Enabled".
std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Counts the parents above item: a top-level item has depth 0 and its children depth 1. The report
// indents two spaces per level.
int depth_of(const CTreeCtrl& tree, HTREEITEM item) {
    int depth = 0;
    for (HTREEITEM up = tree.GetParentItem(item); up; up = tree.GetParentItem(up)) ++depth;
    return depth;
}

// Each column is as wide as its longest text, header included, counted in bytes. Every cell but
// the last is padded to that width plus two spaces: under a 4-wide header "Name", the cell "CPU"
// gets 4 - 3 + 2 = 3 spaces. A list with no columns writes nothing, not even a header.
void write_list(const CListCtrl& list, const std::string& indent, std::string& out) {
    int columns = list.GetColumnCount();
    if (columns == 0) return;
    std::vector<size_t> widths(columns, 0);
    for (int c = 0; c < columns; ++c) {
        widths[c] = list.GetColumnText(c).size();
        for (int r = 0; r < list.GetItemCount(); ++r) widths[c] = std::max(widths[c], list.GetItemText(r, c).size());
    }
    auto write_line = [&](auto cell_text) {
        std::string line = indent;
        for (int c = 0; c < columns; ++c) {
            std::string text = cell_text(c);
            line += text;
            if (c + 1 < columns) line += std::string(widths[c] - text.size() + 2, ' ');
        }
        // Drops trailing padding; on a line of only spaces find_last_not_of gives npos, npos + 1
        // wraps to 0 and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
    };
    write_line([&](int c) { return list.GetColumnText(c); });
    for (int r = 0; r < list.GetItemCount(); ++r) write_line([&](int c) { return list.GetItemText(r, c); });
}

// The first component whose name matches, ignoring case; null when none does.
CComponent* find_component(const CKv2App& app, const std::string& name) {
    for (CComponent* component : app.m_components)
        if (same_text(fixed_text(component->m_name), name)) return component;
    return nullptr;
}

// A depth-first walk from the top; the first item whose data word maps back to component. Null
// means the component hangs no item in the tree.
HTREEITEM first_item_of(const CTreeCtrl& tree, const CComponent* component) {
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextItemInOrder(item))
        if (CComponent::from_item_data(tree.GetItemData(item)) == component) return item;
    return nullptr;
}

// Rows without a record (null data) are not options and are skipped; the first case-insensitive
// key match wins.
int find_row(const CListCtrl& list, const std::string& key) {
    for (int r = 0; r < list.GetItemCount(); ++r)
        if (_iteminfo* record = list.GetItemData(r); record && same_text(fixed_text(record->key), key)) return r;
    return -1;
}

// The keys for an error message, or "none" when the list holds no option rows.
std::string list_keys(const CListCtrl& list) {
    std::string keys;
    for (int r = 0; r < list.GetItemCount(); ++r)
        if (_iteminfo* record = list.GetItemData(r)) keys += (keys.empty() ? "" : ", ") + fixed_text(record->key);
    return keys.empty() ? "none" : keys;
}

// The command a menu entry gives for value: its number (command - 1) or its text.
unsigned match_choice(const CMenu& menu, const std::string& value) {
    // A number is tried first: it must use the whole text (end reaches the terminator) and value +
    // 1 must be a command the menu offers as a choice, so "1" gives command 2. Failing that,
    // including texts such as "1x", the text is compared with each choice's text ignoring case. 0
    // means no match.
    const std::string wanted = trim(value);
    char* end = nullptr;
    long number = std::strtol(wanted.c_str(), &end, 10);
    if (!wanted.empty() && *end == '\0' && number >= 0 && number < 0x7FFFFFFF &&
        menu.FindChoice(static_cast<unsigned>(number) + 1))
        return static_cast<unsigned>(number) + 1;
    for (const CMenu::Entry& entry : menu.entries())
        if (CMenu::IsChoice(entry) && same_text(entry.text, wanted)) return entry.id;
    return 0;
}

// Gives texts such as "0 (Disabled), 1 (Enabled)": each value is its command minus 1. Empty when
// the menu offers no choice.
std::string list_choices(const CMenu& menu) {
    std::string choices;
    for (const CMenu::Entry& entry : menu.entries())
        if (CMenu::IsChoice(entry))
            choices += (choices.empty() ? "" : ", ") + std::to_string(entry.id - 1) + " (" + entry.text + ")";
    return choices;
}

// One assignment checked by the first pass of set_options; command is the menu command, value + 1,
// ready for choose.
struct ResolvedChoice {
    const Assignment* assignment;
    CComponent* component;
    HTREEITEM item;  // null: the component hangs no item in the tree
    unsigned command;
    std::string hidden;  // why the list does not show the option, or ""
};

// Shows the component's list: its item's, or its own when it has none.
void view_options(MainDialogLogic& logic, CComponent* component, HTREEITEM item) {
    if (item)
        logic.view_item(item);
    else
        logic.view_component(component);
}

// Lists every option while it lives (see list_every_option).
class EveryOptionListed {
public:
    // Restores the previous state on destruction, so nested holders give back each other's states
    // in reverse order.
    explicit EveryOptionListed(bool on) : previous_(list_every_option(on)) {}
    ~EveryOptionListed() { list_every_option(previous_); }
    EveryOptionListed(const EveryOptionListed&) = delete;
    EveryOptionListed& operator=(const EveryOptionListed&) = delete;

private:
    bool previous_;
};

}  // namespace

// Each tree item becomes one line indented two spaces per level; a component's item is followed by
// its list, indented four spaces further. view_item saves nothing, so a report leaves every stored
// option untouched.
void write_report(MainDialogLogic& logic, std::string& out) {
    CTreeCtrl& tree = logic.tree();
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextItemInOrder(item)) {
        std::string indent(2 * depth_of(tree, item), ' ');
        std::string line = indent + tree.GetItemText(item);
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
        // Items without a component (the computer, the processors, the devices) print only their
        // text.
        if (!CComponent::from_item_data(tree.GetItemData(item))) continue;
        logic.view_item(item);
        write_list(logic.list(), indent + "    ", out);
    }
    logic.view_item(nullptr);
}

namespace {

using Json = nlohmann::ordered_json;

// The rows of the list on display; option rows with their record.
Json list_json(MainDialogLogic& logic) {
    // An option object is added only for rows with a record and only while g_cfgarrow, the choice
    // column, is not negative. Each row's menu is opened to list its choices; when no menu opens,
    // the option carries no "choices" key.
    CListCtrl& list = logic.list();
    Json columns = Json::array();
    for (int c = 0; c < list.GetColumnCount(); ++c) columns.push_back(list.GetColumnText(c));
    Json rows = Json::array();
    for (int r = 0; r < list.GetItemCount(); ++r) {
        Json row;
        Json cells = Json::array();
        for (int c = 0; c < list.GetColumnCount(); ++c) cells.push_back(list.GetItemText(r, c));
        row["cells"] = std::move(cells);
        if (_iteminfo* record = list.GetItemData(r); record && g_cfgarrow >= 0) {
            Json option;
            option["key"] = fixed_text(record->key);
            option["value"] = record->value;
            option["configuration"] = list.GetItemText(r, g_cfgarrow);
            // The column after the choices shows what the hardware holds now.
            if (g_cfgarrow + 1 < list.GetColumnCount()) option["current"] = list.GetItemText(r, g_cfgarrow + 1);
            if (CMenu* menu = logic.open_choice_menu(r, g_cfgarrow)) {
                Json choices = Json::array();
                for (const CMenu::Entry& entry : menu->entries())
                    if (CMenu::IsChoice(entry)) choices.push_back({{"value", entry.id - 1}, {"text", entry.text}});
                option["choices"] = std::move(choices);
            }
            row["option"] = std::move(option);
        }
        rows.push_back(std::move(row));
    }
    return Json{{"columns", std::move(columns)}, {"rows", std::move(rows)}};
}

// Recursive. The kind is decided in order: a component's data word first, then the three fixed
// items hSys, hCPU and hDev, then children of the processors or devices items. A PCI function's
// data word holds bus in bits 16 to 23, device in bits 8 to 12 and function in bits 0 to 2:
// 0x00010A03 gives bus 1, device 10, function 3.
Json item_json(MainDialogLogic& logic, HTREEITEM item) {
    CTreeCtrl& tree = logic.tree();
    Json json;
    json["text"] = tree.GetItemText(item);
    const uint32_t data = tree.GetItemData(item);
    const HTREEITEM parent = tree.GetParentItem(item);
    if (CComponent* component = CComponent::from_item_data(data)) {
        json["kind"] = "component";
        json["component"] = fixed_text(component->m_name);
        logic.view_item(item);
        json.update(list_json(logic));
    } else if (item == hSys) {
        json["kind"] = "computer";
    } else if (item == hCPU) {
        json["kind"] = "processors";
    } else if (item == hDev) {
        json["kind"] = "devices";
    } else if (parent && parent == hCPU) {
        json["kind"] = "processor";
        json["number"] = data;
    } else if (parent && parent == hDev) {
        json["kind"] = "pci-function";
        json["bus"] = (data >> 16) & 0xFF;
        json["device"] = (data >> 8) & 0x1F;
        json["function"] = data & 0x07;
    } else {
        json["kind"] = "item";
    }
    Json items = Json::array();
    // Children come in sibling order; the "items" key is left out for an item without children.
    for (HTREEITEM child = tree.GetChildItem(item); child; child = tree.GetNextSiblingItem(child))
        items.push_back(item_json(logic, child));
    if (!items.empty()) json["items"] = std::move(items);
    return json;
}

}  // namespace

void write_report_json(MainDialogLogic& logic, const std::string& machine, std::string& out) {
    Json report;
    report["machine"] = machine;
    report["presets"] = logic.app().m_presets != 0;
    report["advanced"] = CComponent::AdvancedMode();
    Json tree = Json::array();
    // Only top-level items are walked here by siblings, since item_json descends into the children
    // itself.
    for (HTREEITEM item = logic.tree().GetRootItem(); item; item = logic.tree().GetNextSiblingItem(item))
        tree.push_back(item_json(logic, item));
    report["tree"] = std::move(tree);
    logic.view_item(nullptr);
    // Texts the components did not write in UTF-8 are replaced, not dropped.
    out += report.dump(2, ' ', false, Json::error_handler_t::replace);
    out += '\n';
}

// Splits at the first '.' and the first '='. Rejected: no dot or equals sign, an empty name (dot
// at 0), an empty key or an '=' before the dot (equals < dot + 2), an empty value. "i440.ECC=1"
// has its dot at 4 and '=' at 8, giving "i440", "ECC" and "1".
bool parse_assignment(const std::string& text, Assignment& out, std::string& error) {
    size_t dot = text.find('.');
    size_t equals = text.find('=');
    if (dot == std::string::npos || equals == std::string::npos || dot == 0 || equals < dot + 2 ||
        equals + 1 == text.size()) {
        error = "'" + text + "' is not of the form NAME.KEY=VALUE";
        return false;
    }
    out.component = text.substr(0, dot);
    out.key = text.substr(dot + 1, equals - dot - 1);
    out.value = text.substr(equals + 1);
    return true;
}

bool set_options(MainDialogLogic& logic, const std::vector<Assignment>& assignments, std::string& out,
                 std::string& err) {
    CKv2App& app = logic.app();
    // With predefined settings the values come from the defaults file, so nothing is stored at
    // all.
    if (app.m_presets) {
        err += "kv2: predefined settings are in use: option values come from kv2def.ini and cannot be "
               "changed until predefined settings are switched off (registry value settings/presets)\n";
        return false;
    }

    // Check every assignment first, so that a typing mistake stores nothing.
    std::vector<ResolvedChoice> resolved;
    bool ok = true;
    for (const Assignment& a : assignments) {
        const std::string what = a.component + "." + a.key;
        CComponent* component = find_component(app, a.component);
        if (!component) {
            std::string names;
            for (CComponent* c : app.m_components) names += (names.empty() ? "" : ", ") + fixed_text(c->m_name);
            err += "kv2: no component '" + a.component + "' on this machine (components: " +
                   (names.empty() ? "none" : names) + ")\n";
            ok = false;
            continue;
        }
        // The options the list shows; then those it hides (options of advanced
        // mode, a component without an item), which the apply step may write
        // all the same and which are checked the same way.
        HTREEITEM item = first_item_of(logic.tree(), component);
        std::string hidden;
        int row = -1;
        // The list as it shows is tried first; only when the key is not there is every option
        // listed and the list viewed again.
        if (item) {
            logic.view_item(item);
            row = find_row(logic.list(), a.key);
        } else {
            hidden = "not shown in the list: " + fixed_text(component->m_name) + " has no item in the tree on this machine";
        }
        // Read before every option is listed, so it reflects the real setting; the holder below
        // lives only until the end of this iteration.
        const bool advanced = CComponent::AdvancedMode();
        EveryOptionListed every(row < 0);
        if (row < 0) {
            view_options(logic, component, item);
            row = find_row(logic.list(), a.key);
            if (row >= 0 && hidden.empty() && !advanced) hidden = "not shown in the list while advanced mode is off";
        }
        if (row < 0) {
            err += "kv2: component '" + a.component + "' has no option '" + a.key + "' (options: " +
                   list_keys(logic.list()) + ")\n";
            ok = false;
            continue;
        }
        // A row whose menu does not open is reported as offering no choices, the same as a value
        // that matches none.
        CMenu* menu = logic.open_choice_menu(row, g_cfgarrow);
        unsigned command = menu ? match_choice(*menu, a.value) : 0;
        if (command == 0) {
            std::string choices = menu ? list_choices(*menu) : std::string();
            err += "kv2: " + what + " cannot be set to '" + a.value + "'" +
                   (choices.empty() ? std::string(": it offers no choices") : "; valid values: " + choices) + "\n";
            ok = false;
            continue;
        }
        // Keeps a pointer into assignments, which outlives resolved.
        resolved.push_back({&a, component, item, command, hidden});
    }
    // Nothing was saved in the check pass: view_item and view_component do not save the list they
    // replace.
    logic.view_item(nullptr);
    if (!ok) return false;

    // Then choose them one by one as the menu would; leaving each component's
    // item saves its rows (only the changed ones). What was stored is told
    // once the saves are made.
    std::string stored;
    const bool any_hidden = std::any_of(resolved.begin(), resolved.end(),
                                        [](const ResolvedChoice& c) { return !c.hidden.empty(); });
    // Kept on for the whole pass when any option was hidden, so the lists hold the same rows the
    // check pass found.
    EveryOptionListed every(any_hidden);
    for (const ResolvedChoice& choice : resolved) {
        // Selecting saves the rows of the component selected before (only changed rows) and shows
        // the new one; a component without an item is selected as null, then viewed.
        logic.select_item(choice.item);
        if (!choice.item) logic.view_component(choice.component);
        int row = find_row(logic.list(), choice.assignment->key);
        CMenu* menu = row >= 0 ? logic.open_choice_menu(row, g_cfgarrow) : nullptr;
        if (menu) {
            logic.choose(row, choice.command);
            // The key is written as the record spells it, not as typed, with the stored value
            // command - 1 and its menu text.
            stored += fixed_text(choice.component->m_name) + "." + fixed_text(logic.list().GetItemData(row)->key) +
                      " = " + std::to_string(choice.command - 1) + " (" + menu->GetMenuString(choice.command) + ")" +
                      (choice.hidden.empty() ? "" : ", " + choice.hidden) + "\n";
        }
        // No selection change will save a component without an item, so its rows are saved here
        // and the view is dropped.
        if (!choice.item) {
            choice.component->clean_options();
            logic.view_component(nullptr);
        }
    }
    // Selecting nothing saves the rows of the last component selected.
    logic.select_item(nullptr);
    // The host has said which file could not be written.
    if (!app.m_unsavedFiles.empty()) return false;
    // What was stored is printed only once every file was written.
    out += stored;
    return true;
}

bool parse_command_line(const std::vector<std::string>& args, CommandLine& out, std::string& error) {
    // Reset first, so nothing from an earlier parse survives; a later --machine overrides an
    // earlier one.
    out = CommandLine();
    bool set_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out.help = true;
        } else if (arg == "--report") {
            out.report = true;
        } else if (arg == "--json") {
            out.json = true;
        } else if (arg == "--apply") {
            out.apply = true;
        } else if (arg == "--machine" || arg.rfind("--machine=", 0) == 0) {
            if (arg == "--machine") {
                if (i + 1 >= args.size()) {
                    error = "--machine needs a profile name or path";
                    return false;
                }
                // The next argument is taken as it stands, even one that begins with "--".
                out.machine = args[++i];
            } else {
                out.machine = arg.substr(std::strlen("--machine="));
            }
            if (out.machine.empty()) {
                error = "--machine needs a profile name or path";
                return false;
            }
        } else if (arg == "--screenshot" || arg == "--select") {
            // The value must be present and non-empty; it may begin with "--".
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = arg == "--screenshot" ? "--screenshot needs a file name" : "--select needs a tree path";
                return false;
            }
            (arg == "--screenshot" ? out.screenshot : out.select) = args[++i];
        } else if (arg == "--set") {
            set_given = true;
            size_t before = out.assignments.size();
            // Takes every following argument until one that starts with "--"; a classic word such
            // as "-auto" after --set is parsed as an assignment and fails.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                Assignment a;
                if (!parse_assignment(args[++i], a, error)) return false;
                out.assignments.push_back(a);
            }
            if (out.assignments.size() == before) {
                error = "--set needs at least one NAME.KEY=VALUE";
                return false;
            }
        } else if (arg.rfind("--", 0) == 0) {
            error = "unknown option '" + arg + "'";
            return false;
        } else {
            // Anything else is the classic command line ("-auto").
            out.host_text += (out.host_text.empty() ? "" : " ") + arg;
        }
    }
    // --help skips the checks for conflicting options.
    if (out.help) return true;
    if (out.report && set_given) {
        error = "--report and --set cannot be combined";
        return false;
    }
    if (out.json && !out.report) {
        error = "--json only goes with --report";
        return false;
    }
    if (out.apply && !set_given) {
        error = "--apply only goes with --set";
        return false;
    }
    // "-auto" is found as a substring of the classic text, as automatic mode finds it.
    if ((out.report || set_given) && out.host_text.find("-auto") != std::string::npos) {
        error = "-auto cannot be combined with --report or --set";
        return false;
    }
    if (!out.select.empty() && out.screenshot.empty()) {
        error = "--select only goes with --screenshot";
        return false;
    }
    if (!out.screenshot.empty() &&
        (out.report || set_given || out.host_text.find("-auto") != std::string::npos)) {
        error = "--screenshot cannot be combined with -auto, --report or --set";
        return false;
    }
    return true;
}

// One static text; the caller prints it as it is.
const char* usage_text() {
    return "Usage: kv2 [--machine NAME|PATH] [-auto | --report [--json] | --set NAME.KEY=VALUE... [--apply]\n"
           "           | --screenshot FILE [--select TREE/PATH]]\n"
           "\n"
           "Kelvane 2.0 shows the processors and PCI devices of the machine and applies the\n"
           "settings chosen for them by its components.\n"
           "\n"
           "  (no option)          the main window; while it is open, starting kv2 again\n"
           "                       brings it to the front\n"
           "  -auto                apply every component's stored settings and exit; shows\n"
           "                       no window and needs no display (used at logon)\n"
           "  --report             print the machine tree and every component's option list\n"
           "                       as text; nothing is saved\n"
           "  --json               with --report: the same as one JSON document (see README)\n"
           "  --set NAME.KEY=VALUE...\n"
           "                       store option values as the choice menu would: NAME is a\n"
           "                       component (e.g. i440), KEY an option key, VALUE a number\n"
           "                       or a text the option's menu offers (e.g. 1 or Enabled);\n"
           "                       options the list hides (advanced mode off, a component\n"
           "                       without a tree item) are accepted and said to be hidden;\n"
           "                       refused while predefined settings are in use\n"
           "  --apply              with --set: apply every component's settings afterwards\n"
           "  --screenshot FILE    draw the main window into the PNG file FILE without\n"
           "                       showing it, and exit; needs no display\n"
           "  --select TREE/PATH   with --screenshot: the tree item to select, its texts\n"
           "                       from the top joined by '/' (the computer's name may be\n"
           "                       left out), e.g. \"Processor(s)/(0) Intel Pentium II/Configuration\"\n"
           "  --machine NAME|PATH  the machine to work on: a profile name, a profile path\n"
           "                       or 'linux' (default: $KELVANE_MACHINE, else p2-440bx)\n"
           "  --help               this text\n"
           "\n"
           "-auto, --report and --set stop with exit status 2 when the machine cannot be\n"
           "set up or the registry store or the settings file is damaged.\n"
           "\n"
           "Each machine keeps its options in its own kelvan2.ini: a simulated machine in\n"
           "its state folder ($KELVANE_STATE_DIR, else ~/.local/state/kelvane, then NAME/),\n"
           "this computer ('linux') in the program directory or, installed, in the system's\n"
           "configuration folder (/etc/kelvane), which only root can change. A new\n"
           "kelvan2.ini starts as a copy of kv2def.ini, which holds the predefined settings.\n"
           "Every apply step is logged to kvnlog.txt in the current directory.\n"
           "\n"
           "What the machine refused (the real machine without root, or with writes off) is\n"
           "summed up in one line on standard error; -auto and --apply then exit with\n"
           "status 3, as a setting was not applied.\n";
}

}  // namespace kv2
