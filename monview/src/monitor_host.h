// The monitor program without its window: the hosted module instances, the
// list of them in the registry store, the once-a-second refresh with each
// value's history, and the text report. The window and --print both drive
// this one object.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/sensors.h"

namespace monview {

inline constexpr const char* kWindowTitle = "Kelvane Monitor";
// Which modules the program shows: one DWORD per instance, named by its
// instance number, holding the module identifier.
inline constexpr const char* kShownKey = "Software\\Kelvane 2.0\\Monitor\\Shown";
// How many past values each chart keeps: two minutes at one a second.
inline constexpr size_t kHistoryLength = 120;
// The most monitors shown at once: 32 charts already need a window taller
// than any screen, and a store that lists thousands (edited by hand, or
// damaged) must not cost the program memory and time for each. Further
// listed monitors are left out, with one message; no more can be added.
inline constexpr size_t kMaxInstances = 32;

// Modules go back to the library that made them.
struct SensorDeleter {
    void operator()(CSensor* sensor) const { delete sensor; }
};
using SensorPtr = std::unique_ptr<CSensor, SensorDeleter>;

struct Instance {
    int inst_id = 0;
    int module_id = 0;
    SensorPtr module;
    std::string title;  // as the module wrote it: Windows Latin-1
    std::string info;
    // The figure of each refresh, oldest first; NaN where the text had none.
    std::deque<double> history;
};

// A module a user can add: its identifier and name.
struct ModuleChoice {
    int id;
    std::string name;
};

class MonitorHost {
public:
    MonitorHost() = default;
    MonitorHost(const MonitorHost&) = delete;
    MonitorHost& operator=(const MonitorHost&) = delete;

    // Creates the instances the registry lists (at most kMaxInstances). On
    // the first start (no list yet), and where the list is empty or names no
    // monitor this library makes, a memory and a disk module, and a
    // temperature module where the machine has an LM78. With store_list that
    // list, or a listed one without the entries that name no monitor, is
    // stored (a printout only reads). Each instance is refreshed once.
    void load(bool store_list = true);
    // Calls Update, GetTitle and GetInfo of every instance and adds to its history.
    void refresh();
    void refresh(Instance& instance);

    const std::vector<Instance>& instances() const { return instances_; }
    Instance* instance(size_t index) { return index < instances_.size() ? &instances_[index] : nullptr; }

    // The modules GetModuleNumber offers, then the temperature module by its identifier.
    static std::vector<ModuleChoice> module_choices();
    // A new instance with the smallest unused instance number; null when the
    // library makes no module of that identifier or kMaxInstances are shown.
    // The list is stored.
    Instance* add(int module_id);
    // Removes the instance with its settings; the list is stored.
    bool remove(size_t index);
    // After the settings page's OK: the module keeps its settings; when they
    // changed it shows them at once and its chart starts afresh.
    void settings_confirmed(size_t index, bool changed = true);
    // Why the last store of the list failed (the file and the system's
    // reason); "" when it was stored.
    const std::string& list_save_error() const { return list_save_error_; }
    // Why the settings of the last settings_confirmed could not be stored; "" when they were.
    const std::string& settings_save_error() const { return settings_save_error_; }

private:
    Instance* create(int inst_id, int module_id);
    void save_list();

    std::vector<Instance> instances_;
    std::string list_save_error_;
    std::string settings_save_error_;
};

// Windows Latin-1 (code page 1252) as UTF-8, for display.
std::string windows_latin1_to_utf8(const std::string& text);
// The figure of a module text for its chart: the last number in it, times
// its unit ("1.50 G" -> 1.50 * 1024^3); NaN when there is none.
double figure_of(const std::string& text);
// Whether the text is a share, which the chart draws from 0 to 100.
bool is_percentage(const std::string& text);

// Each instance's title and text, one line each (the text's own lines joined
// by a blank), in UTF-8.
void write_report(const MonitorHost& host, std::ostream& out);
// The same as one JSON document: the machine's name, then per instance its
// number, module identifier and name, title, text and the figure the chart
// draws (null when the text has none).
void write_report_json(const MonitorHost& host, const std::string& machine, std::ostream& out);

}  // namespace monview
