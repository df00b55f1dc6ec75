// Base address register sizes as the kernel recorded them when it set the
// bus up. Writing all ones to a live BAR to learn its size would move the
// device's window while the kernel and its driver use it, so the real
// machine answers the sizing sequence from the function's sysfs "resource"
// file instead: one line "0x<start> 0x<end> 0x<flags>" per resource, the six
// BARs first, then the expansion ROM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::linuxhw {

struct Resource {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t flags = 0;
    bool used() const { return end > start || flags != 0; }
    uint64_t size() const { return end - start + 1; }
};

// The lines of a resource file; nullopt when it cannot be read.
std::optional<std::vector<Resource>> read_resources(const std::string& path);
// <sys_devices>/0000:BB:DD.F/resource
std::string resource_path(const std::string& sys_devices, uint8_t bus, uint8_t dev, uint8_t fn);

// The register number (0-5 for the BARs, 6 for the ROM) that offset reg is
// for a function of this header type; -1 when reg is no BAR there.
int bar_index(int reg, uint8_t header_type);

// Whether value is what a sizing sequence writes: all address bits set.
bool is_sizing_probe(int index, uint32_t value);

// What register index reads after the probe: its size mask with the type
// bits of its live value. below is the live value of the BAR under it: the
// upper half of a 64-bit memory BAR answers with the upper half of the mask.
uint32_t size_mask(const std::vector<Resource>& resources, int index, uint32_t live, uint32_t below,
                   uint32_t probe);

}  // namespace kv::linuxhw
