// The complete in-memory description of a simulated machine, read from its
// JSON profile and PCI dump (format: machines/README.md). Nothing of the
// machine goes live until the whole description has been read and checked.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/driver/machine.h"
#include "kelvane/platform/files.h"

namespace kv::sim {

struct MsrDef {
    uint32_t reg = 0;
    uint64_t power_on = 0;
    uint64_t writable = ~uint64_t{0};  // bits a write may change
    bool readonly = false;             // a write faults

    bool operator==(const MsrDef&) const = default;
};

struct CpuidGate {
    uint8_t ccr = 0;  // configuration register index
    uint8_t bit = 0;  // CPUID faults while this bit is clear

    bool operator==(const CpuidGate&) const = default;
};

struct ProcessorDef {
    double clock_mhz = 0;
    uint64_t clock_hz = 0;  // clock_mhz in whole Hz, for exact counter arithmetic
    uint32_t loop_clocks = 1;

    bool has_cpuid = false;
    std::map<uint32_t, std::array<uint32_t, 4>> cpuid;  // leaf -> EAX, EBX, ECX, EDX
    uint32_t max_basic_leaf = 0;
    std::optional<uint32_t> max_extended_leaf;          // when leaf 0x80000000 is given
    // Other vendors' ranges (Centaur 0xC0000000, Transmeta 0x80860000):
    // first leaf -> last leaf, when the first leaf is given.
    std::map<uint32_t, uint32_t> other_ranges;
    std::optional<CpuidGate> cpuid_gate;
    bool has_tsc = false;                               // leaf 1 EDX bit 4

    uint32_t cr0 = 0;
    std::vector<MsrDef> msrs;  // sorted by reg

    bool has_ccr = false;
    std::array<bool, 256> ccr_present{};
    std::array<uint8_t, 256> ccr{};  // power-on values of the present ones

    bool operator==(const ProcessorDef&) const = default;
};

struct PciFunctionDef {
    uint8_t bus = 0, device = 0, function = 0;
    std::array<uint8_t, 256> power_on{};
    std::array<uint8_t, 256> writable{};        // bits a write replaces
    std::array<uint8_t, 256> write_one_clear{}; // bits a written one clears
    // Registers from here up are unknown (a 64-byte dump): reads and writes
    // are refused rather than answered with made-up values.
    uint32_t known_bytes = 256;
    // BARs whose size is unknown: a write is refused, so no sizing read-back
    // is made up.
    std::vector<uint8_t> unknown_bars;

    bool operator==(const PciFunctionDef&) const = default;
};

struct MachineDescription {
    std::string profile_path;
    std::string name;
    std::string description;
    OsFacts os;  // processors filled from the processor list
    std::vector<ProcessorDef> processors;
    std::vector<PciFunctionDef> pci;  // in dump order
    std::string pci_dump;             // the dump file as the profile names it
    bool has_lm78 = false;
    std::array<uint8_t, 256> lm78{};
    bool has_smbus = false;
    std::map<uint8_t, std::array<uint8_t, 2>> smbus;  // 7-bit slave address -> data 0, 1
    uint64_t fingerprint = 0;  // of the profile and dump texts
    // What the machine's programs say once on loading it: registers the
    // profile leaves unknown, and how to learn them.
    std::vector<std::string> notices;
};

// The texts a description was read from, and the versions of the files
// they were read from.
struct ProfileTexts {
    std::string profile;
    std::string dump;  // empty without a pci section
    std::optional<platform::FileVersion> profile_version;
    std::optional<platform::FileVersion> dump_version;  // none without a pci section
};

// Reads and checks the profile at path and the dump it names. false with a
// message naming the file, the line or the field and what is wrong. texts,
// when given, gets the two files' contents as they were read.
bool load_profile(const std::string& path, MachineDescription& out, std::string& error,
                  ProfileTexts* texts = nullptr);

// The pieces of load_profile that a compiled image of the description needs
// to tell whether it still belongs to the files.

// The whole file at path; false with the reason in why. version, when
// given, gets the version of the file as it was before the read.
bool read_text_file(const std::string& path, std::string& text, std::string& why,
                    std::optional<platform::FileVersion>* version = nullptr);
// The dump file that a profile at profile_path means by dump_name.
std::string dump_file_path(const std::string& profile_path, const std::string& dump_name);
// 1-64 letters, digits, '-', '_' or '.', not starting with '.' or '-': safe
// as a file name.
bool valid_machine_name(const std::string& name);

// Clocks per iteration of the driver's reference loop for a processor with
// this CPUID table: the factor the clock measurement uses for its type.
uint32_t default_loop_clocks(const std::map<uint32_t, std::array<uint32_t, 4>>& cpuid);

}  // namespace kv::sim
