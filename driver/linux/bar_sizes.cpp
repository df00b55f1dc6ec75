/*
 * Answers a PCI base-address sizing probe from the kernel's sysfs resource records instead of from
 * the device. read_resources parses one hex start/end/flags triple per line, and resource_path
 * builds that file's path for a bus, device and function. bar_index maps a configuration offset to
 * a register slot for the header type, is_sizing_probe recognises the all-ones write, and
 * size_mask builds the value the register reads back after it.
 */
#include "bar_sizes.h"

#include "kelvane/platform/files.h"

#include <cinttypes>
#include <cstdio>

namespace kv::linuxhw {

std::optional<std::vector<Resource>> read_resources(const std::string& path) {
    std::string text;
    // A read failure or any malformed line gives nullopt, never a partial list.
    if (platform::read_whole_file(path, text) != platform::ReadStatus::Ok) return std::nullopt;
    std::vector<Resource> resources;
    for (std::string_view line : platform::split_lines(text)) {
        Resource r;
        if (std::sscanf(std::string(line).c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &r.start, &r.end, &r.flags) != 3)
            return std::nullopt;
        resources.push_back(r);
    }
    return resources;
}

std::string resource_path(const std::string& sys_devices, uint8_t bus, uint8_t dev, uint8_t fn) {
    char name[32];
    // The domain is fixed at 0000: bus 1, device 0x1f, function 3 give "/0000:01:1f.3/resource".
    std::snprintf(name, sizeof name, "/0000:%02x:%02x.%x/resource", bus, dev, fn);
    return sys_devices + name;
}

int bar_index(int reg, uint8_t header_type) {
    switch (header_type & 0x7F) {
    case 0:
        // Offsets 0x10 to 0x24 map four bytes per slot: 0x18 gives (0x18 - 0x10) / 4 = 2.
        if (reg >= 0x10 && reg <= 0x24) return (reg - 0x10) / 4;
        return reg == 0x30 ? 6 : -1;
    case 1:  // a bridge: two BARs, the ROM further up
        if (reg == 0x10 || reg == 0x14) return (reg - 0x10) / 4;
        return reg == 0x38 ? 6 : -1;
    case 2:  // a CardBus bridge: one BAR
        return reg == 0x10 ? 0 : -1;
    }
    return -1;
}

bool is_sizing_probe(int index, uint32_t value) {
    // For the ROM only bits 11 and up must be set; the low bits, including its enable bit, are
    // ignored.
    if (index == 6) return (value & 0xFFFFF800u) == 0xFFFFF800u;
    return (value | 0xFu) == 0xFFFFFFFFu;
}

uint32_t size_mask(const std::vector<Resource>& resources, int index, uint32_t live, uint32_t below,
                   uint32_t probe) {
    // (below & 7) == 4 means the register below is a 64-bit memory BAR, so this one holds the high
    // dword of its address.
    const bool upper_half = index >= 1 && index <= 5 && (below & 0x7u) == 0x4u;
    const int owner = upper_half ? index - 1 : index;
    if (owner >= static_cast<int>(resources.size()) || !resources[owner].used()) return 0;
    // A 1 MiB window (size 0x100000) gives mask 0xFFFFFFFFFFF00000.
    const uint64_t mask = ~(resources[owner].size() - 1);
    if (upper_half) return static_cast<uint32_t>(mask >> 32);
    if (index == 6) return (static_cast<uint32_t>(mask) & 0xFFFFF800u) | (probe & 1u);
    // An I/O BAR keeps its two low bits from the live value; a memory BAR keeps four.
    if (live & 1u) return (static_cast<uint32_t>(mask) & ~0x3u) | (live & 0x3u);
    return (static_cast<uint32_t>(mask) & ~0xFu) | (live & 0xFu);
}

}  // namespace kv::linuxhw
