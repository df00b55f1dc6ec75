/*
 * Hosts the sensor module instances that the Shown key lists. load reads that key's value names as
 * instance numbers and their DWORDs as module identifiers, creates each instance through
 * LoadSensorModule, falls back to a default set, and writes the list back when it was new, held
 * nothing, or needed mending. refresh runs Update, GetTitle and GetInfo on each module and appends
 * the figure to a history capped at kHistoryLength. add, remove and settings_confirmed each change
 * one instance, and the first two store the list through save_list, which replaces the whole key
 * in one call. The text helpers turn module text into UTF-8 and chart figures, and the two report
 * writers print the instances as they stand, without refreshing them.
 */
#include "monitor_host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

#include "kelvane/platform/registry.h"

namespace monview {

namespace {

// Module identifiers used for the default set in load and for the temperature entry in
// module_choices.
constexpr int kMemoryModule = 0;
constexpr int kDiskModule = 1;
constexpr int kTemperatureModule = 2;

// Module texts are at most 13 characters; the buffers leave room to spare
// and start zeroed, as a module writes nothing for an item it does not know.
constexpr size_t kTextBuffer = 256;

// One settings key per module identifier; remove deletes an instance's values under it by instance
// number.
std::string settings_key(int module_id) {
    return "Software\\Kelvane 2.0\\Monitor\\Settings\\" + std::to_string(module_id);
}

std::string module_name(int id) {
    // The buffer starts zeroed and GetModuleName gets one byte less than its size, so the last
    // byte always stays a terminator.
    char name[64] = {};
    GetModuleName(id, name, sizeof name - 1);
    return name;
}

}  // namespace

void MonitorHost::load(bool store_list) {
    // Loading starts from nothing, so a second call (print_values calls load again) never keeps
    // earlier instances.
    instances_.clear();
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    std::vector<std::pair<int, int>> listed;  // instance number, module
    const std::vector<std::string> names = store.value_names(kShownKey);
    for (const std::string& name : names) {
        char* end = nullptr;
        // A name counts only if strtol reads all of it, the value comes back from get_dword, and
        // the number prints back as the same text: "007", "+3" and " 5" all fail the to_string
        // check and are skipped.
        long inst = std::strtol(name.c_str(), &end, 10);
        auto module = store.get_dword(kShownKey, name);
        if (name.empty() || *end || !module || *module > INT32_MAX || inst < 0 || inst > 1000000 ||
            std::to_string(inst) != name)
            continue;
        listed.push_back({static_cast<int>(inst), static_cast<int>(*module)});
    }
    // Kept in the order stored, which is the order the user made.
    if (listed.size() > kMaxInstances) {
        std::fprintf(stderr, "monview: %s lists %zu monitors; the first %zu are shown, the others left out\n",
                     store.path().c_str(), listed.size(), kMaxInstances);
        listed.resize(kMaxInstances);
    }
    // Counts only the listed entries that produced a module; create returns null when the library
    // makes no module of that identifier.
    size_t made = 0;
    for (auto [inst, module] : listed) made += create(inst, module) != nullptr;
    // An empty list (or one of nothing this library makes) would show no
    // monitor, for good: it starts again as on the first start.
    if (instances_.empty()) {
        // The temperature module is added only where LM78Present reports the chip.
        create(0, kMemoryModule);
        create(1, kDiskModule);
        if (LM78Present()) create(2, kTemperatureModule);
    }
    // What is shown is what is stored: a first list, or one mended.
    const bool mended = made != names.size() && names.size() <= kMaxInstances;
    // With store_list false (the printout) the store is only read. Otherwise a missing key, a list
    // that made nothing (the defaults now shown), or a mended list is written back.
    if (store_list && (!store.key_exists(kShownKey) || made == 0 || mended)) save_list();
    refresh();
}

Instance* MonitorHost::create(int inst_id, int module_id) {
    // SensorPtr owns the module from here on, so an early return or a failed push_back frees it
    // through SensorDeleter.
    SensorPtr module(LoadSensorModule(module_id));
    if (!module) return nullptr;
    // The instance number is set before LoadOptionSet, which runs with it already in place.
    module->m_InstId = inst_id;
    module->LoadOptionSet();
    Instance instance;
    instance.inst_id = inst_id;
    instance.module_id = module_id;
    instance.module = std::move(module);
    instances_.push_back(std::move(instance));
    // The pointer is to the vector element and stays valid only until instances_ next grows or
    // shrinks.
    return &instances_.back();
}

void MonitorHost::refresh() {
    for (Instance& instance : instances_) refresh(instance);
}

void MonitorHost::refresh(Instance& instance) {
    CSensor& module = *instance.module;
    module.Update();
    // Zeroed buffers make an item the module writes nothing for read back as an empty string.
    char title[kTextBuffer] = {};
    char info[kTextBuffer] = {};
    module.GetTitle(title);
    module.GetInfo(info);
    instance.title = title;
    instance.info = info;
    // A text without a number adds NaN, which keeps the history aligned with the refreshes.
    instance.history.push_back(figure_of(instance.info));
    while (instance.history.size() > kHistoryLength) instance.history.pop_front();
}

std::vector<ModuleChoice> MonitorHost::module_choices() {
    std::vector<ModuleChoice> choices;
    // Each offered module is named through its identifier, not through its position i.
    for (int i = 0; i < GetModuleNumber(); ++i) choices.push_back({GetModuleId(i), module_name(GetModuleId(i))});
    // The temperature module is offered even when GetModuleNumber leaves it out; add then returns
    // null if the library cannot make it.
    if (std::none_of(choices.begin(), choices.end(), [](const ModuleChoice& c) { return c.id == kTemperatureModule; }))
        choices.push_back({kTemperatureModule, module_name(kTemperatureModule)});
    return choices;
}

Instance* MonitorHost::add(int module_id) {
    // At the cap nothing is created and the list is left as it is.
    if (instances_.size() >= kMaxInstances) return nullptr;
    int inst = 0;
    // Finds the smallest free instance number: with instances 0, 1 and 3 it stops at 2.
    while (std::any_of(instances_.begin(), instances_.end(), [inst](const Instance& i) { return i.inst_id == inst; }))
        ++inst;
    // A number given back by a removed module starts from the defaults.
    Instance* instance = create(inst, module_id);
    // A failed create stores nothing, so the list on disk is unchanged.
    if (!instance) return nullptr;
    save_list();
    refresh(*instance);
    return instance;
}

bool MonitorHost::remove(size_t index) {
    if (index >= instances_.size()) return false;
    const Instance& gone = instances_[index];
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    const std::string name = std::to_string(gone.inst_id);
    // Deletes both the value named by the instance number and the one with "-2" after it, so a
    // later add that reuses the number finds none of them.
    store.delete_value(settings_key(gone.module_id), name);
    store.delete_value(settings_key(gone.module_id), name + "-2");
    // The erase comes after the last use of gone, which refers to the element being erased.
    instances_.erase(instances_.begin() + static_cast<std::ptrdiff_t>(index));
    save_list();
    return true;
}

void MonitorHost::settings_confirmed(size_t index, bool changed) {
    Instance* instance = this->instance(index);
    if (!instance) return;
    instance->module->SaveOptionSet();
    // Cleared or set anew on every confirmation, whether or not the settings changed.
    settings_save_error_ = SettingsSaveError();
    // Unchanged settings keep the chart's history and show the next value at the regular refresh.
    if (!changed) return;
    // Another item is another figure: its chart starts afresh.
    instance->history.clear();
    refresh(*instance);
}

void MonitorHost::save_list() {
    // One write for the whole list: a kill never leaves half of it.
    std::vector<std::pair<std::string, kv::platform::RegistryStore::Data>> list;
    // Value names are the instance numbers and data the module identifiers, in the order of
    // instances_, which is the order load reads back.
    for (const Instance& instance : instances_)
        list.emplace_back(std::to_string(instance.inst_id), static_cast<uint32_t>(instance.module_id));
    kv::platform::RegistryStore store = kv::platform::RegistryStore::system();
    // Cleared first, so list_save_error reports only the outcome of this store.
    list_save_error_.clear();
    if (store.replace_values(kShownKey, list)) return;
    // The store's own error text is kept for the window and also written to standard error.
    list_save_error_ = store.error();
    std::fprintf(stderr, "monview: the list of monitors could not be saved: %s\n", list_save_error_.c_str());
}

// ---- Texts ----------------------------------------------------------------------------

std::string windows_latin1_to_utf8(const std::string& text) {
    // 0x80-0x9F are printable in code page 1252; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are not used.
    static const char32_t k80[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    };
    std::string out;
    for (unsigned char c : text) {
        // Only bytes 0x80 to 0x9F go through the table; every other byte is taken as the code
        // point of the same number.
        char32_t u = c >= 0x80 && c < 0xA0 ? k80[c - 0x80] : c;
        // Every code point here is below 0x10000, so one to three UTF-8 bytes suffice: byte 0xE9
        // becomes 0xC3 0xA9.
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

double figure_of(const std::string& text) {
    size_t last = std::string::npos, end = 0;
    // Scans the whole text and keeps only the last run that starts with a digit and goes on
    // through digits and dots.
    for (size_t i = 0; i < text.size();) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            size_t j = i;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
            last = i;
            end = j;
            i = j;
        } else {
            ++i;
        }
    }
    // NaN marks a text without a number: the history keeps it and the JSON report writes null.
    if (last == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    // strtod reads only the valid start of the run: "1.2.3" gives 1.2.
    double value = std::strtod(text.substr(last, end - last).c_str(), nullptr);
    // A unit follows after one blank: " KMGTPEZYRQ" as the modules write them.
    if (end + 1 < text.size() && text[end] == ' ') {
        static const char kUnits[] = "KMGTPEZYRQ";
        // The *unit check turns away a zero byte, which strchr would match as the terminator of
        // kUnits.
        if (const char* unit = std::strchr(kUnits, text[end + 1]); unit && *unit)
            value *= std::pow(1024.0, static_cast<double>(unit - kUnits + 1));
    }
    return value;
}

// Any '%' anywhere in the text makes it a share.
bool is_percentage(const std::string& text) { return text.find('%') != std::string::npos; }

namespace {

// A module's text on one line: its own line breaks become blanks.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing line breaks and blanks go first, so "12 %\n" becomes "12 %" and not "12 % ".
    std::replace(text.begin(), text.end(), '\n', ' ');
    return windows_latin1_to_utf8(text);
}

}  // namespace

void write_report(const MonitorHost& host, std::ostream& out) {
    // The title is converted but not joined into one line; only the info text goes through
    // one_line.
    for (const Instance& instance : host.instances())
        out << windows_latin1_to_utf8(instance.title) << ": " << one_line(instance.info) << "\n";
}

void write_report_json(const MonitorHost& host, const std::string& machine, std::ostream& out) {
    using Json = nlohmann::ordered_json;
    // ordered_json keeps the keys in the order set below instead of sorting them.
    Json monitors = Json::array();
    for (const Instance& instance : host.instances()) {
        Json monitor;
        monitor["instance"] = instance.inst_id;
        monitor["module"] = instance.module_id;
        monitor["name"] = module_name(instance.module_id);
        monitor["title"] = windows_latin1_to_utf8(instance.title);
        monitor["text"] = one_line(instance.info);
        // The figure is the history's newest entry, so it reflects the last refresh and nothing is
        // computed anew.
        const double figure = instance.history.empty() ? std::nan("") : instance.history.back();
        // JSON has no NaN or infinity, so a figure that is not finite is written as null.
        monitor["figure"] = std::isfinite(figure) ? Json(figure) : Json(nullptr);
        monitors.push_back(std::move(monitor));
    }
    // Indented by two and ended with a newline, as one document holding the machine's name and the
    // array.
    out << Json{{"machine", machine}, {"monitors", std::move(monitors)}}.dump(2) << "\n";
}

}  // namespace monview
