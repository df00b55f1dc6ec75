// Memory windows of the display adapters on PCI buses 0 and 1.

#include "core_internal.h"

namespace {

// A configuration write; false when the driver refused it.
bool write_config(int bus, int device, int function, int reg, uint32_t value) {
    pci_address address{static_cast<uint8_t>(bus), static_cast<uint8_t>(device), static_cast<uint8_t>(function), 0};
    uint32_t result = 0;
    return drv_cmd(DRV_WRPCI, reinterpret_cast<uintptr_t>(&address), static_cast<uint32_t>(reg) & 0xFF, value,
                   &result, 4) != 0;
}

}  // namespace

extern "C" {

uint32_t pci_size_bar(int bus, int device, int function, int reg, uint32_t* value) {
    const uint32_t v = rdpci(bus, device, function, reg);
    if (value) *value = v;
    // Decoding stays off while the register holds all ones, so neither the
    // probe value nor the window answers an access.
    const uint32_t command = rdpci(bus, device, function, 0x04) & 0xFFFF;
    wrpci(bus, device, function, 0x04, command & ~0x3u);
    if (!write_config(bus, device, function, reg, 0xFFFFFFFF)) {
        // A register whose size the machine does not know (a dump without
        // sizes, a BAR the kernel has no size for): reading it now would give
        // its own value back as a size.
        wrpci(bus, device, function, 0x04, command);
        return 0;
    }
    const uint32_t mask = rdpci(bus, device, function, reg);
    wrpci(bus, device, function, reg, v);
    wrpci(bus, device, function, 0x04, command);
    return mask;
}

uint32_t search_vga_framebuffers(_LFB* lfb, uint32_t count) {
    uint32_t n = 0;
    auto record = [&](int bus, int device, int function, int reg) {
        uint32_t v = 0;
        const uint32_t mask = pci_size_bar(bus, device, function, reg, &v);
        lfb[n].base = v & 0xFFFFFFF0;
        lfb[n].size_mask = mask & 0xFFFFFFF0;
        ++n;
    };
    for (int bus = 0; bus <= 1; ++bus) {
        for (int device = 0; device < 32; ++device) {
            const uint32_t header = rdpci(bus, device, 0, 0x0C);
            if (header == 0xFFFFFFFF) continue;
            const int last_function = (header & 0x00800000) ? 7 : 0;
            for (int function = 0; function <= last_function; ++function) {
                if ((rdpci(bus, device, function, 0x08) >> 24) != 0x03) continue;
                if ((rdpci(bus, device, function, 0x00) & 0xFFFF) == 0x5333) {
                    // S3 adapters: the first window, whatever its kind.
                    if (n == count) return n;
                    record(bus, device, function, 0x10);
                    continue;
                }
                for (int reg = 0x10; reg <= 0x24; reg += 4) {
                    if (n == count) return n;
                    const uint32_t bar = rdpci(bus, device, function, reg);
                    if ((bar & 0x1) == 0 && (bar & 0x8) != 0) record(bus, device, function, reg);
                }
            }
        }
    }
    return n;
}

}  // extern "C"
