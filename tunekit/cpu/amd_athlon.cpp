// CAmdAthlon: the three memory-type options on the Athlon, whose memory type
// range registers follow the P6 layout; the number of variable ranges comes
// from the processor's capability register.

#include "cpu/cpu.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace cpu;

constexpr uint32_t kAthlon = 0x20;

constexpr Option kOptions[] = {
    {.key = "wclfb", .label = "Write Combining for VGA Framebuffer", .kind = Kind::MtrrFramebuffers},
    {.key = "wcvga", .label = "Write Combining for VGA banked memory", .kind = Kind::VgaFixedRange},
    {.key = "wbmem", .label = "Write Back cache for Main Memory", .kind = Kind::MtrrMainMemory},
};

constexpr Step kSteps[] = {
    log_step("Starting AMD Athlon configuration"),
    read_range_count(),
    log_step("In:LFB Write Combining"),
    apply("wclfb"),
    log_step("Out:LFB Write Combining"),
    log_step("In:Main memory writeback cache"),
    apply("wbmem"),
    log_step("Out:Mem Write Back"),
    log_step("In:Configuring VGA Bancked Memory"),
    apply("wcvga"),
};

constexpr Tooltip kTooltips[] = {
    {"wclfb", kFramebufferTip},
    {"wcvga", kVgaWindowTip},
    {"wbmem", kMainMemoryTip},
};

constexpr Model kModel{
    .name = "amd2",
    .vendor = CPU_AMD,
    .present_for = kAthlon,
    .item_for = kAthlon,
    .options = kOptions,
    .steps = kSteps,
    .tooltips = kTooltips,
    .per_processor = true,
};

}  // namespace

CComponent* make_amd_athlon() { return new CProcessor<kModel>(); }

}  // namespace tunekit
