// Intel processors: CIntelP6 (Pentium Pro to Pentium III) with its memory
// ranges, level-2 cache, serial number and bus options; CIntelP5 (Pentium,
// Pentium MMX), which only shows where the P6 options would be.

#include "cpu/cpu.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace cpu;

// Model bits of the Intel type codes.
constexpr uint32_t kP6Family = 0x7C;      // Pentium Pro to Pentium III
constexpr uint32_t kP6WithConfig = 0x78;  // Pentium II to Pentium III
constexpr uint32_t kP6WithEccRow = 0x70;  // Pentium II model 5, Celeron, Pentium III
constexpr uint32_t kP6WithSerial = 0x60;  // Celeron model 6, Pentium III
constexpr uint32_t kP5Family = 0x03;      // Pentium, Pentium MMX

constexpr uint32_t kMsrBblCrCtl3 = 0x11E;  // L2 cache control
constexpr uint32_t kCpuidSerialNumber = 1u << 18;  // leaf 1 EDX

std::optional<bool> serial_number_on() {
    cpuid_regs regs{0, 0, 0, 0};
    // Without a working CPUID the feature word means nothing.
    return cpuid(1, &regs) != 0 && (regs.edx & kCpuidSerialNumber) != 0;
}

constexpr Option kP6Options[] = {
    {.key = "p2-wclfb", .label = "Write Combining for VGA Framebuffer", .kind = Kind::MtrrFramebuffers},
    {.key = "p2-wcvga", .label = "Write Combining for VGA banked memory", .kind = Kind::VgaFixedRange},
    {.key = "p2-wbmem", .label = "Write Back cache for Main Memory", .kind = Kind::MtrrMainMemory},
    {.key = "p2-ecc",
     .label = "L2 cache ECC mode",
     .kind = Kind::MsrField,
     .reg = kMsrBblCrCtl3,
     .field = 1u << 5,
     .shown_for = kP6WithEccRow,
     .applied_for = kP6WithConfig,
     .bracketed = true},
    {.key = "p2-l2lat",
     .label = "L2 cache latency",
     .kind = Kind::MsrField,
     .reg = kMsrBblCrCtl3,
     .field = 0xF << 1,
     .values = Values::Latency,
     .applied_for = kP6WithConfig,
     .bracketed = true},
    // Setting the bit switches the serial number off.
    {.key = "p2-psn",
     .label = "Processor Serial Number",
     .kind = Kind::MsrField,
     .reg = 0x119,
     .field = 1u << 21,
     .values = Values::SwitchOffOnly,
     .applied_for = kP6WithSerial,
     .current = serial_number_on},
    {.key = "p2-nlock", .label = "Negate LOCK#", .kind = Kind::MsrField, .reg = 0x33, .field = 1u << 31},
    {.key = "p2-hlt", .label = "Low Power on Suspend Mode", .kind = Kind::MsrField, .reg = 0x2A, .field = 1u << 26},
};

// The model tests are made on the processor type, option by option; each
// "In:" line is logged whatever the model.
constexpr Step kP6Steps[] = {
    log_step("Starting Intel P6 configuration"),
    log_step("In:LFB Write Combining"),
    apply("p2-wclfb"),
    log_step("Out:LFB Write Combining"),
    log_step("In:Main memory writeback cache"),
    apply("p2-wbmem"),
    log_step("Out:Mem Write Back"),
    log_step("In:Configuring ECC"),
    apply("p2-ecc"),
    log_step("In:Configuring L2 latency"),
    apply("p2-l2lat"),
    log_step("In:Configuring PSN"),
    apply("p2-psn"),
    log_step("In:Configuring #lock"),
    apply("p2-nlock"),
    log_step("In:Configuring AutoHalt"),
    apply("p2-hlt"),
    log_step("In:Configuring VGA Bancked Memory"),
    apply("p2-wcvga"),
};

constexpr Tooltip kP6Tooltips[] = {
    {"p2-wclfb", kFramebufferTip},
    {"p2-wcvga", kVgaWindowTip},
    {"p2-wbmem", kMainMemoryTip},
    {"p2-ecc", "Enables the L2 cache error control\nDisabled is faster, Enabled is safer."},
    {"p2-l2lat",
     "Controls the wait states between two L2 cache access.\nThe best value depends on the processor type and speed "
     "(see manual)"},
    {"p2-psn", "Controls whether the Processor Serial Number feature is available.\n"},
    {"p2-nlock", "Enables instructions to execute out of order.\nEnabled is faster."},
    {"p2-hlt", "Saves Power and allows to decrease the processor temperature.\nEnabled is better."},
};

// A Pentium Pro keeps the component (its stored values are applied) but
// shows no item.
constexpr Model kP6{
    .name = "intel2",
    .vendor = CPU_INTEL,
    .present_for = kP6Family,
    .item_for = kP6WithConfig,
    .options = kP6Options,
    .steps = kP6Steps,
    .tooltips = kP6Tooltips,
    .per_processor = true,
    .mtrr_ranges = 8,
};

constexpr Model kP5{
    .name = "intel1",
    .vendor = CPU_INTEL,
    .present_for = kP5Family,
    .item_for = kP5Family,
};

}  // namespace

CComponent* make_intel_p6() { return new CProcessor<kP6>(); }
CComponent* make_intel_p5() { return new CProcessor<kP5>(); }

}  // namespace tunekit
