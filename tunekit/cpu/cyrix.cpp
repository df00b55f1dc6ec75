// CCyrix: the 6x86(L) and 6x86MX/MII. Write-combining through the address
// range registers and four bits of the configuration control registers,
// all on the current processor through ports 0x22/0x23.

#include "cpu/cpu.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace cpu;

constexpr uint32_t kCyrixFamilies = 0x07;  // 6x86(L), 6x86MX/MII

constexpr Option kOptions[] = {
    {.key = "wclfb", .label = "Write Combining for VGA framebuffer", .kind = Kind::ArrFramebuffers},
    {.key = "nolock", .label = "No lock", .kind = Kind::CcrBit, .reg = 0xC1, .field = 0x10},
    {.key = "wcvga", .label = "Write Combining for VGA banked memory", .kind = Kind::ArrVgaWindow},
    {.key = "susphlt", .label = "Suspend on HLT", .kind = Kind::CcrBit, .reg = 0xC2, .field = 0x08},
    {.key = "cpuid", .label = "CPUID instruction", .kind = Kind::CcrBit, .reg = 0xE8, .field = 0x80},
    {.key = "wa", .label = "Write Allocate", .kind = Kind::CcrBit, .reg = 0xE9, .field = 0x01},
};

constexpr Step kSteps[] = {
    log_step("Starting Cyrix configuration"),
    log_step("In:LFB Write Combining"),
    apply("wclfb"),
    log_step("In:VGA Write Combining"),
    apply("wcvga"),
    log_step("Out:LFB Write Combining"),
    log_step("In:No lock"),
    apply("nolock"),
    log_step("In:Susp on HLT"),
    apply("susphlt"),
    log_step("In:CPUID"),
    apply("cpuid"),
    log_step("In:WT_ALLOC"),
    apply("wa"),
};

// Any Cyrix processor hangs the item (the host asks only present components).
constexpr Model kModel{
    .name = "cyrix",
    .vendor = CPU_CYRIX,
    .present_for = kCyrixFamilies,
    .item_for = kAnyModel,
    .options = kOptions,
    .steps = kSteps,
    .cyrix_ports = true,
};

}  // namespace

CComponent* make_cyrix() { return new CProcessor<kModel>(); }

}  // namespace tunekit
