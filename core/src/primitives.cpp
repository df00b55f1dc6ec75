// Ports, MSRs, CR0, Cyrix configuration registers and PCI configuration space.

#include "core_internal.h"

extern "C" {

int read_port(uint16_t port, int width, uint32_t* value) {
    return kv::active_machine().port_in(port, width, *value) ? 1 : 0;
}

int write_port(uint16_t port, int width, uint32_t value) {
    return kv::active_machine().port_out(port, width, value) ? 1 : 0;
}

uint8_t rdp8(uint16_t port) { return static_cast<uint8_t>(kv::active_machine().port_in(port, 8)); }
uint16_t rdp16(uint16_t port) { return static_cast<uint16_t>(kv::active_machine().port_in(port, 16)); }
uint32_t rdp32(uint16_t port) { return kv::active_machine().port_in(port, 32); }
void wrp8(uint16_t port, uint8_t value) { kv::active_machine().port_out(port, 8, value); }
void wrp16(uint16_t port, uint16_t value) { kv::active_machine().port_out(port, 16, value); }
void wrp32(uint16_t port, uint32_t value) { kv::active_machine().port_out(port, 32, value); }

int freeport(uint16_t first, uint16_t last) {
    if (!WinNT()) return 0;  // Windows 95/98 grants every port already
    return drv_cmd(DRV_FREEPORT, first, last, 0, nullptr, 0);
}

int lockport(uint16_t first, uint16_t last) {
    if (!WinNT()) return 0;
    return drv_cmd(DRV_LOCKPORT, first, last, 0, nullptr, 0);
}

int rdmsr(uint32_t reg, msr_value* out) {
    // The record is not preset: after a failed request it keeps what it held.
    return drv_cmd(DRV_RDMSR, reg, 0, 0, out, 8);
}

int wrmsr(uint32_t reg, const msr_value* value) {
    return drv_cmd(DRV_WRMSR, reg, reinterpret_cast<uintptr_t>(value), 0, nullptr, 0);
}

uint32_t rdcr0(void) {
    uint32_t value = 0;
    drv_cmd(DRV_RDCR0, 0, 0, 0, &value, 4);
    return value;
}

int wrcr0(uint32_t value) { return drv_cmd(DRV_WRCR0, value, 0, 0, nullptr, 0); }

// Registers from index 0xD0 up answer only while CCR3 maps them in; CCR3 is
// written back with its mapping field cleared afterwards. The first refused
// port access ends the sequence: a data port access after a lost index write
// would reach whatever register was selected before.
static bool ccr_access(uint8_t index, bool write, uint8_t& value) {
    auto out = [](uint16_t port, uint8_t v) { return kv::active_machine().port_out(port, 8, v); };
    auto in = [](uint16_t port, uint8_t& v) {
        uint32_t word = 0;
        if (!kv::active_machine().port_in(port, 8, word)) return false;
        v = static_cast<uint8_t>(word);
        return true;
    };
    uint8_t ccr3 = 0;
    const bool upper = index >= 0xD0;
    if (upper && !(out(0x22, 0xC3) && in(0x23, ccr3) && out(0x22, 0xC3) && out(0x23, ccr3 | 0x10)))
        return false;
    bool done = out(0x22, index) && (write ? out(0x23, value) : in(0x23, value));
    if (upper) done = out(0x22, 0xC3) && out(0x23, ccr3 & 0x0F) && done;
    return done;
}

int read_ccr(uint8_t index, uint8_t* value) {
    uint8_t v = 0;
    if (!ccr_access(index, false, v)) return 0;
    *value = v;
    return 1;
}

int write_ccr(uint8_t index, uint8_t value) { return ccr_access(index, true, value) ? 1 : 0; }

uint8_t rdccr(uint8_t index) {
    uint8_t value = 0xFF;
    read_ccr(index, &value);
    return value;
}

void wrccr(uint8_t index, uint8_t value) { write_ccr(index, value); }

uint32_t rdpci(int bus, int device, int function, int reg) {
    pci_address address{static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                        static_cast<uint8_t>(function), 0};
    uint32_t value = 0;
    drv_cmd(DRV_RDPCI, reinterpret_cast<uintptr_t>(&address), reg & 0xFF, 0, &value, 4);
    return value;
}

uint32_t wrpci(int bus, int device, int function, int reg, uint32_t value) {
    pci_address address{static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                        static_cast<uint8_t>(function), 0};
    uint32_t result = 0;
    drv_cmd(DRV_WRPCI, reinterpret_cast<uintptr_t>(&address), reg & 0xFF, value, &result, 4);
    return result;
}

}  // extern "C"
