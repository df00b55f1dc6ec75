// Small simulated machines made for one test: a profile written into a
// private directory and made the active machine, with private state and
// registry files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvane/testsupport.h"

namespace kv::test {

struct PciFunction {
    std::string address;               // "00:00.0"
    std::vector<uint8_t> config;       // 256 bytes
    std::map<int, uint32_t> bar_sizes;  // BAR offset -> read-back after all ones

    PciFunction(std::string addr, uint16_t vendor, uint16_t device, uint8_t base_class,
                uint8_t sub_class, bool multi_function = false);
    void set32(int offset, uint32_t value);
};

struct CpuSpec {
    std::string vendor = "GenuineIntel";
    uint32_t leaf1_eax = 0x0652;
    uint32_t leaf1_ebx = 0;  // brand index in bits 0-7, APIC ID in 24-31
    uint32_t leaf1_edx = 0x0183F9FF;  // TSC present
    std::vector<uint32_t> leaf2 = {0x03020101, 0, 0, 0x0C040843};
    std::map<uint32_t, std::array<uint32_t, 4>> more_leaves;  // e.g. the extended ones
    bool has_cpuid = true;
    double clock_mhz = 350.0;
    int loop_clocks = 0;  // 0: the simulator's default
    std::map<uint8_t, uint8_t> ccr;  // Cyrix configuration registers
    bool cyrix_cpuid_gate = false;
};

// A profile of one test. os: win95, win98, nt4, win2000.
class FixtureMachine {
public:
    explicit FixtureMachine(std::string os = "win98");
    std::vector<CpuSpec> cpus{CpuSpec{}};
    std::vector<PciFunction> pci;
    nlohmann::json extra;  // merged into the profile's top level

    // Writes the profile and selects it as the active machine; state and
    // registry go to this fixture's own directory. Fails the test if the
    // simulator refuses the profile.
    void activate();
    std::string profile_path() const { return dir_.file(name_ + ".json"); }
    const TempDir& dir() const { return dir_; }

private:
    std::string os_;
    std::string name_;
    TempDir dir_;
    ScopedEnv state_;
    ScopedEnv registry_;
};

// A shipped profile made active, with private state and registry files.
class ShippedMachine {
public:
    explicit ShippedMachine(const std::string& name);

private:
    TempDir dir_;
    ScopedEnv state_;
    ScopedEnv registry_;
};

}  // namespace kv::test
