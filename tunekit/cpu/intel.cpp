// Intel processors: CIntelP6 (Pentium Pro to Pentium III) with its memory
// ranges, level-2 cache, serial number and bus options; CIntelP5 (Pentium,
// Pentium MMX), which only shows where the P6 options would be.

#include <cstring>
#include <iterator>
#include <string>

#include "cpu/memory_ranges.h"
#include "cpu/processor.h"
#include "frame/frame.h"
#include "modules.h"

namespace tunekit {

namespace {

// Model bits of the Intel type codes.
constexpr uint32_t kP6Family = 0x7C;        // Pentium Pro to Pentium III
constexpr uint32_t kP6WithConfig = 0x78;    // Pentium II to Pentium III
constexpr uint32_t kP6WithEccRow = 0x70;    // Pentium II model 5, Celeron, Pentium III
constexpr uint32_t kP6WithSerial = 0x60;    // Celeron model 6, Pentium III
constexpr uint32_t kP5Family = 0x03;        // Pentium, Pentium MMX

constexpr unsigned kP6Ranges = 8;

constexpr uint32_t kMsrBblCrCtl3 = 0x11E;   // L2 cache control
constexpr uint32_t kL2Ecc = 0x20;           // bit 5
constexpr uint32_t kL2Latency = 0x1E;       // bits 4-1
constexpr uint32_t kMsrSerialControl = 0x119;
constexpr uint32_t kSerialDisable = 0x200000;  // bit 21
constexpr uint32_t kMsrNegateLock = 0x33;
constexpr uint32_t kNegateLock = 0x80000000;   // bit 31
constexpr uint32_t kMsrPowerOn = 0x2A;
constexpr uint32_t kLowPowerHalt = 0x04000000;  // bit 26

constexpr uint32_t kCpuidSerialNumber = 1u << 18;  // leaf 1 EDX

// "p2-l2lat" holds 0 for Default and 1-16 for latencies 0-15.
constexpr unsigned kLatencyDefault = 0;
constexpr unsigned kLatencyValues = 16;

const char* const kSection = "intel2";

const Tooltip kTooltips[] = {
    {"p2-wclfb", "Enables Write Combining caching for the Video Linear Framebuffer Memory\nEnabled is faster."},
    {"p2-wcvga", "Enables Write Combining caching for the Video Fixed Framebuffer Memory\nEnabled is faster."},
    {"p2-wbmem", "Enables Write back caching for the Main Memory\nEnabled is faster."},
    {"p2-ecc", "Enables the L2 cache error control\nDisabled is faster, Enabled is safer."},
    {"p2-l2lat",
     "Controls the wait states between two L2 cache access.\nThe best value depends on the processor type and speed "
     "(see manual)"},
    {"p2-psn", "Controls whether the Processor Serial Number feature is available.\n"},
    {"p2-nlock", "Enables instructions to execute out of order.\nEnabled is faster."},
    {"p2-hlt", "Saves Power and allows to decrease the processor temperature.\nEnabled is better."},
};

bool is_intel_with(uint32_t models) {
    const uint32_t type = cputype();
    return (type & CPU_INTEL) && (type & models);
}

std::string latency_choice_text(unsigned value) {
    if (value == kLatencyDefault) return host_string(kStrDefault);
    if (value <= kLatencyValues) return std::to_string(value - 1);
    return invalid_choice_text(static_cast<int>(value));
}

bool serial_number_on() {
    cpuid_regs regs{0, 0, 0, 0};
    // Without a working CPUID the feature word means nothing.
    return cpuid(1, &regs) != 0 && (regs.edx & kCpuidSerialNumber) != 0;
}

class CIntelP6 final : public CComponent {
public:
    CIntelP6() { std::strcpy(m_name, kSection); }

    void display_options(HTREEITEM item) override {
        select_item_processor(*this, item);
        add_option_columns(*this);
        int row = 0;
        auto on_off_row = [&](const char* label, const char* key, std::optional<bool> on) {
            insert_option_row(*this, row, label, key, static_cast<int>(read_option(*this, key)));
            set_current_onoff(*this, row, on);
            ++row;
        };
        on_off_row("Write Combining for VGA Framebuffer", "p2-wclfb", mtrr_lfb_state(kP6Ranges));
        on_off_row("Write Combining for VGA banked memory", "p2-wcvga", vga_fixed_state());
        on_off_row("Write Back cache for Main Memory", "p2-wbmem", mtrr_wb_state(kP6Ranges));
        const std::optional<msr_value> l2 = try_read_msr(kMsrBblCrCtl3);
        if (is_intel_with(kP6WithEccRow)) on_off_row("L2 cache ECC mode", "p2-ecc", msr_bit(l2, kL2Ecc));

        const unsigned latency = read_option(*this, "p2-l2lat");
        if (insert_option_record(*this, row, "L2 cache latency", "p2-l2lat", static_cast<int>(latency)) >= 0) {
            set_choice_cell_text(*this, row, latency_choice_text(latency));
            set_current_cell(*this, row, l2 ? std::to_string((l2->lo & kL2Latency) >> 1).c_str() : "");
            ++row;
        }

        on_off_row("Processor Serial Number", "p2-psn", serial_number_on());
        on_off_row("Negate LOCK#", "p2-nlock", msr_bit(try_read_msr(kMsrNegateLock), kNegateLock));
        on_off_row("Low Power on Suspend Mode", "p2-hlt", msr_bit(try_read_msr(kMsrPowerOn), kLowPowerHalt));
        restore_column_widths(*this, 3);
    }

    void configure() override {
        unsigned v = read_option(*this, "p2-wclfb");
        Log("Starting Intel P6 configuration");
        Log("In:LFB Write Combining");
        mtrr_apply_lfb(v, kP6Ranges);
        Log("Out:LFB Write Combining");

        Log("In:Main memory writeback cache");
        mtrr_apply_wb(read_option(*this, "p2-wbmem"), kP6Ranges);
        Log("Out:Mem Write Back");

        // The model tests are made on the processor type, before each option.
        Log("In:Configuring ECC");
        v = read_option(*this, "p2-ecc");
        if (is_intel_with(kP6WithConfig) && is_on_off(v))
            write_msr_field_everywhere(kMsrBblCrCtl3, kL2Ecc, v ? kL2Ecc : 0, true);

        Log("In:Configuring L2 latency");
        v = read_option(*this, "p2-l2lat");
        if (is_intel_with(kP6WithConfig) && v != kLatencyDefault && v <= kLatencyValues)
            write_msr_field_everywhere(kMsrBblCrCtl3, kL2Latency, (v - 1) << 1, true);

        Log("In:Configuring PSN");
        v = read_option(*this, "p2-psn");
        // Setting the bit switches the serial number off, so 0 sets it.
        if (is_intel_with(kP6WithSerial) && is_on_off(v))
            write_msr_field_everywhere(kMsrSerialControl, kSerialDisable, v == 0 ? kSerialDisable : 0, false);

        Log("In:Configuring #lock");
        v = read_option(*this, "p2-nlock");
        if (is_on_off(v)) write_msr_field_everywhere(kMsrNegateLock, kNegateLock, v ? kNegateLock : 0, false);

        Log("In:Configuring AutoHalt");
        v = read_option(*this, "p2-hlt");
        if (is_on_off(v)) write_msr_field_everywhere(kMsrPowerOn, kLowPowerHalt, v ? kLowPowerHalt : 0, false);

        Log("In:Configuring VGA Bancked Memory");
        vga_fixed_apply(read_option(*this, "p2-wcvga"));
    }

    void getmenuitems(_iteminfo* item, HMENU menu) override {
        if (!item || !menu) return;
        if (std::strcmp(item->key, "p2-l2lat") == 0) {
            menu->AppendMenu(MF_STRING, kLatencyDefault + 1, host_string(kStrDefault).c_str());
            for (unsigned latency = 0; latency < kLatencyValues; ++latency)
                menu->AppendMenu(MF_STRING, latency + 2, std::to_string(latency).c_str());
        } else if (std::strcmp(item->key, "p2-psn") == 0) {
            // The serial number can be switched off, never on again until reset.
            menu->AppendMenu(MF_STRING, kDisabled + 1, host_string(kStrDisabled).c_str());
            menu->AppendMenu(MF_STRING, kDefault + 1, host_string(kStrDefault).c_str());
        } else {
            append_standard_choices(menu);
        }
    }

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        // A Pentium Pro keeps the component (its stored values are applied)
        // but shows no item.
        return is_intel_with(kP6WithConfig) && insert_config_item(*this, tree);
    }

    bool get_tooltip(char* dst, uint32_t len, _iteminfo* item) override {
        return tooltip_for_key(dst, len, item, kTooltips, std::size(kTooltips));
    }

    bool is_component_present() override { return is_intel_with(kP6Family); }
};

class CIntelP5 final : public CComponent {
public:
    CIntelP5() { std::strcpy(m_name, "intel1"); }

    void display_options(HTREEITEM) override {}
    void configure() override {}
    void getmenuitems(_iteminfo*, HMENU) override {}

    bool add_component(CTreeCtrl* tree, CListCtrl* list) override {
        CComponent::add_component(tree, list);
        return is_intel_with(kP5Family) && insert_config_item(*this, tree);
    }

    bool is_component_present() override { return is_intel_with(kP5Family); }
};

}  // namespace

CComponent* make_intel_p6() { return new CIntelP6(); }
CComponent* make_intel_p5() { return new CIntelP5(); }

}  // namespace tunekit
