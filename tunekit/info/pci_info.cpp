// PCI information: name, class, bus mastering, address ranges, expansion ROM
// and interrupt line of the PCI function whose "Information" item is selected.

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "info/info.h"
#include "modules.h"

namespace tunekit {

namespace {

// Host strings of this list.
enum : unsigned {
    kStrDeviceName = 36,
    kStrDeviceClass = 37,
    kStrDeviceSubClass = 38,
    kStrMemoryRange = 39,
    kStrIoSpace = 40,
    kStrInterruptLine = 41,
    kStrRomLocation = 42,
    kStrClassBase = 256,       // + class code
    kStrSubClassBase = 0x2000,  // | class << 8 | sub-class
};

// Numbers inside the sub-class range that hold the host's own messages.
constexpr unsigned kHostMessages[] = {11269, 11270, 11271};

// Configuration registers read here.
constexpr int kRegId = 0x00;
constexpr int kRegCommand = 0x04;
constexpr int kRegClass = 0x08;
constexpr int kRegHeader = 0x0C;
constexpr int kRegFirstBar = 0x10;
constexpr int kBarCount = 6;
constexpr int kRegInterrupt = 0x3C;

// The expansion ROM register by header type: an ordinary device has it at
// 0x30, a PCI-to-PCI bridge at 0x38 (its 0x30 holds the upper I/O base and
// limit); a CardBus bridge has none (its 0x30 is an I/O limit). 0: no ROM row.
int rom_register(uint32_t header_register) {
    switch ((header_register >> 16) & 0x7F) {
    case 0: return 0x30;
    case 1: return 0x38;
    default: return 0;
    }
}

struct PciFunction {
    int bus;
    int device;
    int function;
    uint32_t read(int reg) const { return rdpci(bus, device, function, reg); }
    // The register's size mask; the register and the command word are put back.
    uint32_t size(int reg) const { return pci_size_bar(bus, device, function, reg, nullptr); }
};

std::string unknown_code(unsigned code) {
    char text[32];
    std::snprintf(text, sizeof text, "Unknown (0x%02X)", code);
    return text;
}

std::string class_name(unsigned class_code) {
    const std::string name = host_string(kStrClassBase + class_code);
    return name.empty() ? unknown_code(class_code) : name;
}

std::string sub_class_name(unsigned class_code, unsigned sub_class) {
    const unsigned number = kStrSubClassBase | class_code << 8 | sub_class;
    for (unsigned message : kHostMessages)
        if (number == message) return unknown_code(sub_class);
    const std::string name = host_string(number);
    return name.empty() ? unknown_code(sub_class) : name;
}

std::string range_text(uint32_t start, uint32_t end) {
    char text[64];
    std::snprintf(text, sizeof text, "%Xh-%Xh", start, end);
    return text;
}

// Where the size could not be learnt (the register refused the sizing), the
// start alone: an end made up from the register's own value would be wrong.
std::string unsized_text(uint32_t start) {
    char text[64];
    std::snprintf(text, sizeof text, "%Xh (size unknown)", start);
    return text;
}

// A base address register's range. An I/O register has two flag bits, a
// memory register four (a 4-byte I/O range is as real as a 16-byte one). A
// read-back without upper bits is a 16-bit I/O register: its length comes
// from the low word alone.
std::string bar_range(uint32_t value, uint32_t size_mask) {
    const uint32_t address_bits = (value & 1) ? 0xFFFFFFFCu : 0xFFFFFFF0u;
    const uint32_t start = value & address_bits;
    const uint32_t mask = size_mask & address_bits;
    if (mask == 0) return unsized_text(start);
    const uint32_t end = (size_mask & 0xFFFF0000u) == 0 ? start + (mask ^ 0xFFFFu) : start + ~mask;
    return range_text(start, end);
}

// A 64-bit memory range: two registers, the upper half of base and mask in
// the second.
std::string bar_range64(uint32_t low, uint32_t high, uint32_t low_mask, uint32_t high_mask) {
    const uint64_t start = static_cast<uint64_t>(high) << 32 | (low & 0xFFFFFFF0u);
    const uint64_t mask = static_cast<uint64_t>(high_mask) << 32 | (low_mask & 0xFFFFFFF0u);
    char text[64];
    std::snprintf(text, sizeof text, "%llXh-%llXh", static_cast<unsigned long long>(start),
                  static_cast<unsigned long long>(start + ~mask));
    return text;
}

std::string rom_range(uint32_t value, uint32_t size_mask) {
    const uint32_t start = value & 0xFFFFFFF0u;
    if ((size_mask & 0xFFFFFFF0u) == 0) return unsized_text(start);
    return range_text(start, start + ~(size_mask & 0xFFFFFFF0u));
}

}  // namespace

CPciInfo::CPciInfo() {
    std::strncpy(m_name, "pciinf", sizeof m_name - 1);
}

bool CPciInfo::is_component_present() {
    return true;
}

bool CPciInfo::add_component(CTreeCtrl* tree, CListCtrl* list) {
    CComponent::add_component(tree, list);
    return insert_info_items(*this, tree, hDev);
}

void CPciInfo::display_options(HTREEITEM item) {
    add_info_columns(*this);
    // The function is named by the data word of the device item above ours.
    HTREEITEM device_item = m_tree && item ? m_tree->GetParentItem(item) : nullptr;
    if (!device_item) return;
    const uint32_t data = m_tree->GetItemData(device_item);
    const PciFunction pci{static_cast<int>((data >> 16) & 0xFF), static_cast<int>((data >> 8) & 0xFF),
                          static_cast<int>(data & 0xFF)};

    char name[256] = {};
    GetPCIDeviceName(pci.read(kRegId), name, 0);
    insert_info_row(*this, host_string(kStrDeviceName).c_str(), name);

    const uint32_t class_register = pci.read(kRegClass);
    const unsigned class_code = class_register >> 24;
    const unsigned sub_class = (class_register >> 16) & 0xFF;
    insert_info_row(*this, host_string(kStrDeviceClass).c_str(), class_name(class_code));
    insert_info_row(*this, host_string(kStrDeviceSubClass).c_str(), sub_class_name(class_code, sub_class));

    const bool bus_master = pci.read(kRegCommand) & 0x4;
    insert_info_row(*this, "Bus Master", host_string(bus_master ? kStrEnabled : kStrDisabled));

    // Only an ordinary device (header type 0) has six base address registers.
    const uint32_t header = pci.read(kRegHeader);
    if ((header & 0x3F0000) == 0) {
        for (int bar = 0; bar < kBarCount; ++bar) {
            const int reg = kRegFirstBar + 4 * bar;
            const uint32_t value = pci.read(reg);
            if (value == 0) continue;
            const unsigned title = (value & 1) ? kStrIoSpace : kStrMemoryRange;
            if ((value & 0x7) == 0x4 && bar + 1 < kBarCount) {
                // A 64-bit memory range; its upper half is no range of its own.
                const int upper = reg + 4;
                insert_info_row(*this, host_string(title).c_str(),
                                bar_range64(value, pci.read(upper), pci.size(reg), pci.size(upper)));
                ++bar;
                continue;
            }
            insert_info_row(*this, host_string(title).c_str(), bar_range(value, pci.size(reg)));
        }
    }

    if (const int rom_reg = rom_register(header)) {
        const uint32_t rom = pci.read(rom_reg);
        if (rom != 0) insert_info_row(*this, host_string(kStrRomLocation).c_str(), rom_range(rom, pci.size(rom_reg)));
    }

    const unsigned interrupt = pci.read(kRegInterrupt) & 0xFF;
    if (interrupt != 0 && interrupt != 0xFF)
        insert_info_row(*this, host_string(kStrInterruptLine).c_str(), std::to_string(interrupt));

    restore_column_widths(*this, 2);
}

CComponent* make_pci_info() {
    return new (std::nothrow) CPciInfo();
}

}  // namespace tunekit
