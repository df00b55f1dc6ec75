/*
 * Picks a motherboard and a processor temperature from the kernel's hwmon sysfs class. read_hwmon
 * lists the hwmonN folders in numeric order, and read_chip loads each chip's name and its
 * tempN_input readings, rounded to whole degrees, along with their labels. One pass over the chips
 * lets the first processor-sensor chip set the CPU reading and the first board chip with a fitting
 * input set the board reading. It also keeps a board input labelled as the CPU's as a fallback.
 * describe_temperatures turns the result into one line.
 */
#include "hwmon.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kelvane/platform/files.h"

namespace kv::linuxhw {
namespace {

// Hardware monitors on the board (Super I/O and stand-alone chips, the
// south bridges' own), by the start of the name their driver gives them.
constexpr std::string_view kBoardChips[] = {
    "lm78",  "lm79",   "lm80",    "lm85",     "lm87",   "w83",     "as99127f", "asb100", "via686a",
    "vt1211", "vt8231", "sis5595", "it87",    "it8",    "nct6",    "f71",      "f8000",  "adm9240",
    "gl518sm", "gl520sm", "smsc47", "pc87",   "dme1737", "atk0110", "asus",
};

// Sensors inside the processor.
constexpr std::string_view kProcessorChips[] = {"coretemp", "k10temp", "k8temp", "via_cputemp", "zenpower"};

// Board chips match by name prefix: "w83781d" matches "w83", and "it8712" matches "it8".
bool starts_with_any(const std::string& name, const auto& prefixes) {
    return std::any_of(std::begin(prefixes), std::end(prefixes),
                       [&](std::string_view p) { return std::string_view(name).substr(0, p.size()) == p; });
}

// Processor chips must match a name exactly, unlike board chips.
bool exact_any(const std::string& name, const auto& names) {
    return std::any_of(std::begin(names), std::end(names), [&](std::string_view n) { return name == n; });
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string read_line(const std::string& path) {
    std::string text;
    if (platform::read_whole_file(path, text) != platform::ReadStatus::Ok) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

struct Input {
    int number;
    int celsius;
    std::string label;  // empty: none
};

struct Chip {
    std::string name;
    std::vector<Input> inputs;  // by number
};

// The number in "hwmon12" or "temp3_input"; -1 when there is none.
int number_after(const std::string& text, size_t from, size_t to) {
    // An empty or inverted range has no number.
    if (to <= from || to > text.size()) return -1;
    int n = 0;
    for (size_t i = from; i < to; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        n = n * 10 + (text[i] - '0');
        // Capping at 100000 keeps long digit runs from overflowing int; any non-digit, as in
        // "temp1a_input", gives -1.
        if (n > 100000) return -1;
    }
    return n;
}

// A chip's attributes sit in its hwmon folder, or, with old drivers, in the
// device folder it links to.
std::optional<Chip> read_chip(const std::string& dir) {
    std::string folder = dir;
    std::string name = read_line(folder + "/name");
    if (name.empty()) {
        folder = dir + "/device";
        name = read_line(folder + "/name");
    }
    if (name.empty()) return std::nullopt;
    Chip chip{name, {}};
    for (const std::string& entry : platform::folder_entries(folder)) {
        // "temp3_input" has its digits between index 4 and size - 6, giving 3; "temp_input" leaves
        // an empty range, which gives -1.
        if (entry.rfind("temp", 0) != 0 || !entry.ends_with("_input")) continue;
        const int number = number_after(entry, 4, entry.size() - 6);
        if (number < 0) continue;
        const std::string text = read_line(folder + "/" + entry);
        char* end = nullptr;
        const long millidegrees = std::strtol(text.c_str(), &end, 10);
        // Text that is not wholly a number, such as trailing characters after the digits, leaves
        // end off the terminator and the input is skipped.
        if (text.empty() || *end) continue;  // a sensor fault reads as an error
        const std::string base = folder + "/temp" + std::to_string(number);
        // Rounding to the nearest degree: 45500 gives 46 and -1500 gives -2; the label is empty
        // when its file cannot be read.
        chip.inputs.push_back({number, static_cast<int>(std::lround(millidegrees / 1000.0)), read_line(base + "_label")});
    }
    // Folder entries come in no numeric order; after sorting, front() is the lowest-numbered
    // input.
    std::sort(chip.inputs.begin(), chip.inputs.end(), [](const Input& a, const Input& b) { return a.number < b.number; });
    return chip;
}

std::string source_of(const Chip& chip, const Input& input) {
    std::string text = chip.name + " temp" + std::to_string(input.number);
    if (!input.label.empty()) text += " (" + input.label + ")";
    return text;
}

// The search is case-insensitive and returns the first input, by number, whose label contains any
// of the words, so input order wins over word order.
const Input* labelled(const Chip& chip, std::initializer_list<std::string_view> words) {
    for (const Input& input : chip.inputs) {
        const std::string label = lower(input.label);
        for (std::string_view w : words)
            if (!label.empty() && label.find(w) != std::string::npos) return &input;
    }
    return nullptr;
}

const Input* first_unlabelled(const Chip& chip) {
    for (const Input& input : chip.inputs)
        if (input.label.empty()) return &input;
    return nullptr;
}

}  // namespace

HwmonReadings read_hwmon(const std::string& class_dir) {
    std::vector<std::pair<int, std::string>> dirs;
    for (const std::string& entry : platform::folder_entries(class_dir)) {
        // "hwmon12" gives 12; a name with anything but digits after "hwmon" is skipped.
        const int n = entry.rfind("hwmon", 0) == 0 ? number_after(entry, 5, entry.size()) : -1;
        if (n >= 0) dirs.emplace_back(n, class_dir + "/" + entry);
    }
    // Pairs sort by number first, so hwmon2 comes before hwmon10, unlike string order.
    std::sort(dirs.begin(), dirs.end());

    HwmonReadings readings;
    std::optional<std::pair<int, std::string>> board_cpu;  // a board chip's CPU input, the fallback
    for (const auto& [n, dir] : dirs) {
        const std::optional<Chip> chip = read_chip(dir);
        // A chip with no readable temperature is passed over, so a later chip can still supply its
        // reading.
        if (!chip || chip->inputs.empty()) continue;
        // Once the CPU reading is set, a further processor chip matches none of the board prefixes
        // and is ignored.
        if (!readings.cpu && exact_any(chip->name, kProcessorChips)) {
            const Input* input = labelled(*chip, {"package", "tdie", "tctl"});
            // Without a package or die label, the lowest-numbered input is used.
            if (!input) input = &chip->inputs.front();
            readings.cpu = input->celsius;
            readings.cpu_source = source_of(*chip, *input);
        } else if (starts_with_any(chip->name, kBoardChips)) {
            // A board chip whose inputs are all labelled, none of them as the system's, leaves the
            // board reading open for a later chip.
            if (!readings.board) {
                const Input* input = labelled(*chip, {"sys", "mb", "m/b", "board"});
                if (!input) input = first_unlabelled(*chip);
                if (input) {
                    readings.board = input->celsius;
                    readings.board_source = source_of(*chip, *input);
                }
            }
            // The CPU fallback is the first board input labelled with "cpu" (for example
            // "CPUTIN"), whichever chip gave the board reading.
            if (!board_cpu)
                if (const Input* input = labelled(*chip, {"cpu"})) board_cpu.emplace(input->celsius, source_of(*chip, *input));
        }
    }
    // The board chip's CPU input is used only when no processor chip gave a reading.
    if (!readings.cpu && board_cpu) {
        readings.cpu = board_cpu->first;
        readings.cpu_source = board_cpu->second;
    }
    return readings;
}

std::string describe_temperatures(const HwmonReadings& readings) {
    auto one = [](const char* what, const std::optional<int>& value, const std::string& source) {
        return std::string(what) + " " +
               (value ? std::to_string(*value) + " \u00B0C (" + source + ")" : std::string("no reading"));
    };
    // With neither reading there is one sentence; with one missing, that part says "no reading".
    if (!readings.board && !readings.cpu) return "the kernel has no hardware-monitor sensor (hwmon) of the board or processor";
    return one("motherboard", readings.board, readings.board_source) + ", " +
           one("processor", readings.cpu, readings.cpu_source);
}

}  // namespace kv::linuxhw
