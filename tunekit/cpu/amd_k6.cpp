// CAmdK6: write allocation on every K6; on the CXT-core K6-2, the K6-III and
// the K6-2+/K6-III+ also write-combining through the K6's own register, data
// prefetch and weak write ordering. Everything is read and written on the
// current processor.

#include "cpu/cpu.h"
#include "cpu/memory_ranges.h"
#include "cpu/processor.h"
#include "modules.h"

namespace tunekit {

namespace {

using namespace cpu;

constexpr uint32_t kK6Family = 0x5E;
constexpr uint32_t kFirstGroup = 0x06;   // K6, K6-2 before the CXT core
constexpr uint32_t kSecondGroup = 0x58;  // K6-2 CXT core, K6-III, K6-2+ and K6-III+

// Write-allocation register. First group: limit in 4 MB units in bits 7-1,
// bit 0 with it. Second group: limit in 4 MB units in bits 31-22, bit 16 with it.
constexpr uint32_t kMsrWriteAllocation = 0xC0000082;
constexpr uint32_t kFirstLimitField = 0xFE;
constexpr uint32_t kFirstLimitMax = 0x7F;
constexpr uint32_t kFirstEnable = 0x1;
constexpr uint32_t kSecondLimitField = 0xFFC00000;
constexpr uint32_t kSecondEnable = 0x10000;
constexpr unsigned kFourMegabytes = 22;  // exponent

// Extended feature register.
constexpr uint32_t kMsrExtendedFeatures = 0xC0000080;

// The write-allocation limit field for the memory size 2^e. Memory under
// 4 MB has no whole unit (limit 0); the first group's seven bits end at 508 MB.
uint32_t write_allocation_limit(unsigned e, bool first_group) {
    if (first_group) {
        const uint32_t units = e < kFourMegabytes ? 0 : uint32_t{1} << (e - kFourMegabytes);
        return units < kFirstLimitMax ? units : kFirstLimitMax;
    }
    return (uint32_t{1} << e) & kSecondLimitField;
}

std::optional<bool> write_allocation_on() {
    const bool second = (cputype() & kSecondGroup) != 0;
    return msr_bit(try_read_msr(kMsrWriteAllocation), second ? kSecondLimitField : kFirstLimitField);
}

// The limit follows the memory size, so the register is composed whole.
void apply_write_allocation(unsigned v) {
    const unsigned e = memory_size_exponent(12, false);
    log_line("Memory Size evaluated to : %08Xh bytes", 1u << e);
    const uint32_t type = cputype();
    const bool first = (type & kFirstGroup) != 0;
    if (!first && !(type & kSecondGroup)) return;
    const uint32_t limit = write_allocation_limit(e, first);
    log_line("Limit param : %08Xh", limit);
    if (!is_on_off(v)) return;
    const uint32_t low = v == 1 ? (first ? (limit << 1) | kFirstEnable : limit | kSecondEnable) : 0;
    begin_mtrr_update();
    write_msr(kMsrWriteAllocation, {low, 0});
    end_mtrr_update();
    if (v == 1) log_line("Write Allocation : %08Xh", low);
}

constexpr Option kOptions[] = {
    {.key = "wa",
     .label = "Write Allocation",
     .kind = Kind::Custom,
     .current = write_allocation_on,
     .apply = apply_write_allocation},
    {.key = "wclfb",
     .label = "Write Combining for VGA framebuffer",
     .kind = Kind::K6Framebuffers,
     .shown_for = kSecondGroup,
     .applied_for = kSecondGroup},
    {.key = "wcvga",
     .label = "Write Combining for VGA banked memory",
     .kind = Kind::K6VgaWindow,
     .shown_for = kSecondGroup,
     .applied_for = kSecondGroup},
    {.key = "dp",
     .label = "Data Prefetch",
     .kind = Kind::MsrField,
     .reg = kMsrExtendedFeatures,
     .field = 1u << 1,
     .shown_for = kSecondGroup,
     .applied_for = kSecondGroup},
    // Weak ordering needs both of its bits.
    {.key = "ewbe",
     .label = "Weak Write Ordering",
     .kind = Kind::MsrField,
     .reg = kMsrExtendedFeatures,
     .field = 3u << 2,
     .shown_for = kSecondGroup,
     .applied_for = kSecondGroup},
};

constexpr Step kSteps[] = {
    apply("wa"),
    apply("wclfb"),
    apply("wcvga"),
    log_step("Data Prefetch", kSecondGroup),
    apply("dp"),
    log_step("EWBE", kSecondGroup),
    apply("ewbe"),
    log_step("AMD K6 configuration done."),
};

constexpr Tooltip kTooltips[] = {
    {"wa", "Increases speed of consecutive memory write cycles.\nEnabled is faster."},
    {"wclfb", kFramebufferTip},
    {"wcvga", kVgaWindowTip},
    {"dp", "Places further data in cache after a read hit in memory.\nEnabled is faster."},
    {"ewbe", "Allows the processor to perform out-of-order writes to memory.\nEnabled is faster."},
};

constexpr Model kModel{
    .name = "amd",
    .vendor = CPU_AMD,
    .present_for = kK6Family,
    .item_for = kK6Family,
    .options = kOptions,
    .steps = kSteps,
    .tooltips = kTooltips,
};

}  // namespace

CComponent* make_amd_k6() { return new CProcessor<kModel>(); }

}  // namespace tunekit
