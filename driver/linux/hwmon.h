// Temperatures from the kernel's hardware-monitor sensors (the hwmon class
// in sysfs: each chip's name, tempN_input in millidegrees, tempN_label).
// The kernel's drivers own the chips; their readings are what we show.
//
// The rule:
// - the motherboard temperature is a board monitor chip's (lm78, w83781d,
//   via686a, it87, nct6775 … : the kBoardChips table): its input labelled as
//   the system or board ("SYSTIN", "MB Temperature"), else, where the input
//   has no label, its lowest-numbered one (temp1 is the chip's own sensor
//   on the period chips);
// - the processor temperature is the processor's own sensor (coretemp,
//   k10temp …: kProcessorChips): the package or die input, else its
//   lowest-numbered one; without such a chip, a board chip's input labelled
//   as the CPU's;
// - the first chip of each kind counts (hwmon0 before hwmon1 …); where no
//   chip gives a reading there is none.
#pragma once

#include <optional>
#include <string>

namespace kv::linuxhw {

struct HwmonReadings {
    std::optional<int> board;  // whole degrees Celsius
    std::optional<int> cpu;
    std::string board_source;  // "w83781d temp1"
    std::string cpu_source;    // "coretemp temp1 (Package id 0)"
};

// class_dir: /sys/class/hwmon (or a stand-in).
HwmonReadings read_hwmon(const std::string& class_dir);

// "motherboard 35 °C (w83781d temp1), processor …", or what is missing.
std::string describe_temperatures(const HwmonReadings& readings);

}  // namespace kv::linuxhw
