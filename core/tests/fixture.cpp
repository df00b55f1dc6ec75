#include "fixture.h"

#include <cstdio>
#include <gtest/gtest.h>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"

namespace kv::test {

namespace {

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

uint32_t word_of(const std::string& s, size_t at) {
    uint32_t w = 0;
    for (size_t i = 0; i < 4; ++i) w |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return w;
}

int g_serial = 0;

}  // namespace

PciFunction::PciFunction(std::string addr, uint16_t vendor, uint16_t device, uint8_t base_class,
                         uint8_t sub_class, bool multi_function)
    : address(std::move(addr)), config(256, 0) {
    set32(0x00, static_cast<uint32_t>(device) << 16 | vendor);
    set32(0x04, 0x02000007);
    set32(0x08, static_cast<uint32_t>(base_class) << 24 | static_cast<uint32_t>(sub_class) << 16 | 0x01);
    set32(0x0C, multi_function ? 0x00800000 : 0);
}

void PciFunction::set32(int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) config[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

FixtureMachine::FixtureMachine(std::string os)
    : os_(std::move(os)),
      name_("fixture" + std::to_string(++g_serial)),
      state_("KELVANE_STATE_DIR", dir_.path()),
      registry_("KELVANE_REGISTRY", dir_.file("kelvane.reg")) {}

void FixtureMachine::activate() {
    nlohmann::json profile;
    profile["name"] = name_;
    profile["description"] = "test fixture";
    profile["system"] = {{"os", os_},
                         {"computer_name", "FIXTURE"},
                         {"memory", {{"total_mb", 64}, {"avail_mb", 32}, {"load", 50},
                                     {"page_total_mb", 128}, {"page_avail_mb", 100},
                                     {"virtual_total_mb", 2048}, {"virtual_avail_mb", 2000}}},
                         {"drives", nlohmann::json::array({{{"root", "c:\\"}, {"total_mb", 2000}, {"free_mb", 1000}}})}};
    auto processors = nlohmann::json::array();
    for (const auto& cpu : cpus) {
        nlohmann::json p;
        p["clock_mhz"] = cpu.clock_mhz;
        if (cpu.loop_clocks) p["loop_clocks"] = cpu.loop_clocks;
        if (cpu.has_cpuid) {
            const std::string v = cpu.vendor;
            p["cpuid"] = {{"0x0", {"0x1", hex(word_of(v, 0)), hex(word_of(v, 8)), hex(word_of(v, 4))}},
                          {"0x1", {hex(cpu.leaf1_eax), hex(cpu.leaf1_ebx), "0x0", hex(cpu.leaf1_edx)}}};
            if (!cpu.leaf2.empty()) {
                p["cpuid"]["0x0"][0] = "0x2";
                p["cpuid"]["0x2"] = {hex(cpu.leaf2[0]), hex(cpu.leaf2[1]), hex(cpu.leaf2[2]), hex(cpu.leaf2[3])};
            }
            for (const auto& [leaf, r] : cpu.more_leaves) p["cpuid"][hex(leaf)] = {hex(r[0]), hex(r[1]), hex(r[2]), hex(r[3])};
        }
        if (cpu.cyrix_cpuid_gate) p["cpuid_gate"] = {{"ccr", "0xE8"}, {"bit", 7}};
        p["cr0"] = "0x8000003B";
        p["msrs"] = {{"0x10", "0x0"}};
        if (!cpu.ccr.empty()) {
            nlohmann::json ccr = nlohmann::json::object();
            for (auto [idx, value] : cpu.ccr) ccr[hex(idx)] = hex(value);
            p["ccr"] = ccr;
        }
        processors.push_back(p);
    }
    profile["processors"] = processors;

    std::string dump;
    nlohmann::json functions = nlohmann::json::object();
    for (const auto& fn : pci) {
        dump += fn.address + " Fixture function\n";
        for (int row = 0; row < 256; row += 16) {
            char line[8];
            std::snprintf(line, sizeof line, "%02x:", row);
            dump += line;
            for (int i = 0; i < 16; ++i) {
                char b[4];
                std::snprintf(b, sizeof b, " %02x", fn.config[row + i]);
                dump += b;
            }
            dump += "\n";
        }
        dump += "\n";
        if (!fn.bar_sizes.empty()) {
            nlohmann::json bars = nlohmann::json::object();
            for (auto [off, size] : fn.bar_sizes) bars[hex(off)] = hex(size);
            functions[fn.address]["bars"] = bars;
        }
    }
    write_file(dir_.file(name_ + ".lspci"), dump);
    profile["pci"] = {{"dump", name_ + ".lspci"}};
    if (!functions.empty()) profile["pci"]["functions"] = functions;
    for (auto& [key, value] : extra.items()) profile[key] = value;
    write_file(profile_path(), profile.dump(2));

    std::string error;
    ASSERT_TRUE(kv::select_machine(profile_path(), error)) << error;
}

ShippedMachine::ShippedMachine(const std::string& name)
    : state_("KELVANE_STATE_DIR", dir_.path()), registry_("KELVANE_REGISTRY", dir_.file("kelvane.reg")) {
    std::string error;
    EXPECT_TRUE(kv::select_machine(name, error)) << error;
}

}  // namespace kv::test
