// Temperatures from stand-in hwmon trees: which chip's which input is the
// motherboard's and which the processor's.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hwmon.h"
#include "kelvane/testsupport.h"

namespace kv::linuxhw {
namespace {

namespace fs = std::filesystem;

// One tempN sensor. Its input is text in millidegrees, so an empty string stands for a reading
// that cannot be parsed.
struct Sensor {
    int number;
    const char* millidegrees;
    const char* label;  // nullptr: none
};

struct Chip {
    const char* name;
    std::vector<Sensor> sensors;
    bool in_device_folder = false;  // attributes below device/, as old drivers keep them
};

// The readings read_hwmon should give: whole degrees or none, plus the source text naming chip,
// input and label, which is empty when there is no reading.
struct TreeCase {
    const char* name;
    std::vector<Chip> chips;  // hwmon0, hwmon1 …
    std::optional<int> board;
    std::optional<int> cpu;
    const char* board_source;
    const char* cpu_source;
};

// Chips become hwmon0, hwmon1 … in vector order. Each gets a name file, tempN_input files and
// optional tempN_label files, each holding the text plus a newline. With in_device_folder set, all
// of a chip's files go one level down, under device/.
void write_tree(const std::string& dir, const std::vector<Chip>& chips) {
    fs::create_directories(dir);
    for (size_t i = 0; i < chips.size(); ++i) {
        std::string folder = dir + "/hwmon" + std::to_string(i);
        if (chips[i].in_device_folder) folder += "/device";
        fs::create_directories(folder);
        kv::test::write_file(folder + "/name", std::string(chips[i].name) + "\n");
        for (const Sensor& s : chips[i].sensors) {
            const std::string base = folder + "/temp" + std::to_string(s.number);
            kv::test::write_file(base + "_input", std::string(s.millidegrees) + "\n");
            if (s.label) kv::test::write_file(base + "_label", std::string(s.label) + "\n");
        }
    }
}

class HwmonTree : public ::testing::TestWithParam<TreeCase> {};

// Each case builds its tree in a fresh temporary folder, so no case sees another's chips. For
// NoTree the hwmon folder is created but stays empty.
TEST_P(HwmonTree, GivesTheBoardAndProcessorTemperatures) {
    const TreeCase& c = GetParam();
    kv::test::TempDir tmp;
    write_tree(tmp.file("hwmon"), c.chips);
    // Millidegrees are rounded to whole degrees, so 34500 gives 35, 30400 gives 30 and 52125 gives
    // 52.
    const HwmonReadings r = read_hwmon(tmp.file("hwmon"));
    EXPECT_EQ(r.board, c.board);
    EXPECT_EQ(r.cpu, c.cpu);
    EXPECT_EQ(r.board_source, c.board_source);
    EXPECT_EQ(r.cpu_source, c.cpu_source);
}

// The order of sensors in a vector is not the order of choice. In W83781dWithRemoteInputs, temp3
// is written first and temp1 is still taken, and Coretemp's package input wins although it is
// listed second.
INSTANTIATE_TEST_SUITE_P(
    Machines, HwmonTree,
    ::testing::Values(
        // Period boards: the monitor chip's own sensor is temp1; its remote
        // inputs carry no label, so none of them is taken for the processor.
        TreeCase{"Lm78", {{"lm78", {{1, "35000", nullptr}}}}, 35, std::nullopt, "lm78 temp1", ""},
        TreeCase{"W83781dWithRemoteInputs",
                 {{"w83781d", {{3, "29000", nullptr}, {1, "34500", nullptr}, {2, "41000", nullptr}}}},
                 35, std::nullopt, "w83781d temp1", ""},
        TreeCase{"Via686aInTheDeviceFolder", {{"via686a", {{1, "30400", nullptr}, {2, "45000", nullptr}}, true}},
                 30, std::nullopt, "via686a temp1", ""},
        // Modern PCs: the processor's own sensor, its package input first.
        TreeCase{"Coretemp",
                 {{"acpitz", {{1, "27800", nullptr}}},
                  {"coretemp", {{2, "44000", "Core 0"}, {1, "47000", "Package id 0"}}}},
                 std::nullopt, 47, "", "coretemp temp1 (Package id 0)"},
        TreeCase{"K10tempWithABoardChip",
                 {{"nvme", {{1, "38850", "Composite"}}},
                  {"k10temp", {{1, "52125", "Tctl"}, {3, "51000", "Tccd1"}}},
                  {"nct6798", {{1, "31000", "SYSTIN"}, {2, "40000", "CPUTIN"}, {3, "25000", "AUXTIN0"}}}},
                 31, 52, "nct6798 temp1 (SYSTIN)", "k10temp temp1 (Tctl)"},
        // No processor sensor: the board chip's input labelled as the CPU's.
        TreeCase{"BoardChipWithLabels",
                 {{"atk0110", {{1, "39000", "CPU Temperature"}, {2, "33000", "MB Temperature"}}}},
                 33, 39, "atk0110 temp2 (MB Temperature)", "atk0110 temp1 (CPU Temperature)"},
        TreeCase{"NoSensorOfTheBoardOrProcessor",
                 {{"acpitz", {{1, "27800", nullptr}}}, {"amdgpu", {{1, "50000", "edge"}}}},
                 std::nullopt, std::nullopt, "", ""},
        TreeCase{"AFaultySensorIsNoReading", {{"lm78", {{1, "", nullptr}}}}, std::nullopt, std::nullopt, "", ""},
        TreeCase{"NoTree", {}, std::nullopt, std::nullopt, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HwmonText, SaysWhereEachReadingComesFromOrThatThereIsNone) {
    HwmonReadings r;
    // With neither reading known, the text says there is no sensor. Once only the board is known,
    // the processor part reads "no reading".
    EXPECT_THAT(describe_temperatures(r), ::testing::HasSubstr("no hardware-monitor sensor"));
    r.board = 35;
    r.board_source = "lm78 temp1";
    EXPECT_EQ(describe_temperatures(r), "motherboard 35 \u00B0C (lm78 temp1), processor no reading");
}

}  // namespace
}  // namespace kv::linuxhw
