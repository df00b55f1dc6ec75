#include "cpu/memory_ranges.h"

#include <optional>

#include "cpu/processor.h"
#include "kelvane/kv2.h"

namespace tunekit {

namespace {

// Framebuffer searches: as many as each register family could ever use.
constexpr uint32_t kMtrrFramebufferMax = 32;
constexpr uint32_t kK6FramebufferMax = 2;
constexpr uint32_t kArrStateFramebufferMax = 7;
constexpr uint32_t kArrApplyFramebufferMax = 8;

constexpr uint32_t kVgaWindowBase = 0xA0000;
constexpr uint32_t kVgaFixedWriteCombining = 0x01010101;  // every 16 KB piece WC

// K6: bits 31-17 base, bits 16-2 mask bits 31-17, bit 1 write-combine,
// bit 0 uncacheable.
constexpr uint32_t kK6BaseField = 0xFFFE0000;
constexpr uint32_t kK6MaskField = 0x0001FFFC;
constexpr uint32_t kK6WriteCombine = 0x2;
constexpr uint32_t kK6RangeTypes = 0x3;
constexpr uint32_t kK6Match = kK6BaseField | kK6WriteCombine;
constexpr uint32_t kK6VgaWindowMask = 0xFFFE0000;  // 128 KB

// Cyrix: the Current column looks at ranges 0-5; the apply step uses 0-6.
// Range 7 counts its size in other units, so a size code written for the
// other ranges would cover a far larger region there: it is never used.
constexpr unsigned kArrStateRanges = 6;
constexpr unsigned kArrApplyRanges = 7;
constexpr unsigned kArrVgaSizeCode = 6;  // 128 KB

const char* const kNoFreeRange = "Msg:no free MTRR";
const char* const kAlreadyProgrammed = "Msg:Optimization already programmed: leaving";
const char* const kUnchanged = "Unchanged:skipping";

struct MtrrRange {
    msr_value base;
    msr_value mask;
    bool valid() const { return (mask.lo & kMtrrValid) != 0; }
};
using MtrrRanges = std::vector<MtrrRange>;

// Variable ranges 0 .. count-1 of the current processor, each register read
// with read; nothing when one of them could not be read.
std::optional<MtrrRanges> read_mtrr_ranges(unsigned count, std::optional<msr_value> (*read)(uint32_t)) {
    MtrrRanges ranges;
    for (unsigned i = 0; i < count; ++i) {
        const std::optional<msr_value> base = read(mtrr_base_msr(i));
        if (!base) return std::nullopt;
        const std::optional<msr_value> mask = read(mtrr_mask_msr(i));
        if (!mask) return std::nullopt;
        ranges.push_back({*base, *mask});
    }
    return ranges;
}

// The first range not in use, or ranges.size().
unsigned mtrr_free_range(const MtrrRanges& ranges) {
    unsigned i = 0;
    while (i < ranges.size() && ranges[i].valid()) ++i;
    return i;
}

bool holds_write_back(const MtrrRanges& ranges) {
    for (const MtrrRange& range : ranges)
        if (range.base.lo == kMemTypeWriteBack && range.valid()) return true;
    return false;
}

// Programs range f with base and mask on every processor, bracketed.
void mtrr_program_everywhere(unsigned f, msr_value base, msr_value mask) {
    on_every_processor([&] {
        begin_mtrr_update();
        write_msr(mtrr_base_msr(f), base);
        write_msr(mtrr_mask_msr(f), mask);
        end_mtrr_update();
    });
}

bool k6_holds(uint32_t range, uint32_t base) { return (range & kK6Match) == ((base & kK6BaseField) | kK6WriteCombine); }

void write_arr(unsigned range, uint32_t base, unsigned size_code) {
    const uint8_t index = static_cast<uint8_t>(0xC4 + 3 * range);
    wrccr(index, static_cast<uint8_t>(base >> 24));
    wrccr(index + 1, static_cast<uint8_t>(base >> 16));
    wrccr(index + 2, static_cast<uint8_t>(((base >> 8) & 0xF0) | (size_code & 0x0F)));
}

ArrRange arr_from_bytes(uint32_t b0, uint32_t b1, uint32_t b2) { return {b0 << 24 | b1 << 16 | (b2 & 0xF0) << 8, b2 & 0x0F}; }

// Ranges 0 .. count-1 for a step that acts on them; nothing when one of
// their registers could not be read.
std::optional<std::vector<ArrRange>> read_arrs_to_act(unsigned count) {
    std::vector<ArrRange> ranges;
    for (unsigned r = 0; r < count; ++r) {
        const uint8_t index = static_cast<uint8_t>(0xC4 + 3 * r);
        uint8_t bytes[3];
        for (uint8_t k = 0; k < 3; ++k) {
            const std::optional<uint8_t> byte = read_ccr_to_act(static_cast<uint8_t>(index + k));
            if (!byte) return std::nullopt;
            bytes[k] = *byte;
        }
        ranges.push_back(arr_from_bytes(bytes[0], bytes[1], bytes[2]));
    }
    return ranges;
}

// The first of ranges 0 .. count-1 based at base, or count.
unsigned arr_find(uint32_t base, unsigned count) {
    for (unsigned r = 0; r < count; ++r)
        if (read_arr(r).base == base) return r;
    return count;
}

// One window of the Cyrix apply step: found and 0 removes it, found and 1
// leaves it, missing and 1 programs it into the first free range.
void arr_apply_window(unsigned v, uint32_t base, unsigned size_code) {
    const std::optional<std::vector<ArrRange>> ranges = read_arrs_to_act(kArrApplyRanges);
    if (!ranges) return;
    unsigned hit = 0;
    while (hit < kArrApplyRanges && (*ranges)[hit].base != base) ++hit;
    if (hit < kArrApplyRanges) {
        if (v == 0) {
            Log("Msg:invalidating memory optimization");
            write_arr(hit, 0, 0);
        } else {
            Log(kAlreadyProgrammed);
        }
        return;
    }
    if (v != 1) return;
    unsigned f = 0;
    while (f < kArrApplyRanges && (*ranges)[f].size_code != 0) ++f;
    if (f == kArrApplyRanges) {
        Log(kNoFreeRange);
        return;
    }
    Log("Msg:found free ARR");
    Log("Msg:programming processor");
    write_arr(f, base, size_code);
    wrccr(static_cast<uint8_t>(0xDC + f), kArrRegionControlWriteCombining);
}

}  // namespace

// ---- Shared --------------------------------------------------------------

unsigned memory_size_exponent(unsigned first, bool page_aligned) {
    // Counted in 64 bits: memory of 2 GB and more must not wrap.
    uint64_t memory = physical_memory();
    if (page_aligned) memory &= ~uint64_t{0xFFF};
    unsigned e = first;
    while (e < kMaxMemoryExponent && (uint64_t{1} << e) < memory) ++e;
    return e;
}

std::vector<_LFB> find_framebuffers(uint32_t max) {
    std::vector<_LFB> records(max);
    const uint32_t found = search_vga_framebuffers(records.data(), max);
    records.resize(found < max ? found : max);
    return records;
}

// ---- P6-style ------------------------------------------------------------

std::optional<unsigned> mtrr_variable_range_count() {
    const std::optional<msr_value> capability = try_read_msr(kMsrMtrrCapability);
    if (!capability) return std::nullopt;
    return capability->lo & 0xFF;
}

std::optional<unsigned> mtrr_range_count_to_act() {
    const std::optional<msr_value> capability = read_msr_to_act(kMsrMtrrCapability);
    if (!capability) return std::nullopt;
    return capability->lo & 0xFF;
}

std::optional<bool> mtrr_lfb_state(unsigned count) {
    const std::optional<MtrrRanges> ranges = read_mtrr_ranges(count, try_read_msr);
    if (!ranges) return std::nullopt;
    // Any memory type counts here; only the apply step insists on WC.
    for (const _LFB& fb : find_framebuffers(kMtrrFramebufferMax)) {
        bool covered = false;
        for (const MtrrRange& range : *ranges)
            covered = covered || (range.valid() && (range.base.lo & 0xFFFFF000) == (fb.base & 0xFFFFF000));
        if (!covered) return false;
    }
    return true;
}

void mtrr_apply_lfb(unsigned v, unsigned count) {
    const std::vector<_LFB> framebuffers = find_framebuffers(kMtrrFramebufferMax);
    if (!is_on_off(v)) {
        Log(kUnchanged);
        return;
    }
    if (framebuffers.empty()) return;
    // Decisions are made on ranges that were really read: a range that could
    // not be read is neither free nor programmed.
    std::optional<MtrrRanges> ranges = read_mtrr_ranges(count, read_msr_to_act);
    if (!ranges) return;
    for (const _LFB& fb : framebuffers) {
        const uint32_t wc_base = (fb.base & 0xFFFFF000) | kMemTypeWriteCombining;
        unsigned hit = 0;
        while (hit < count && !((*ranges)[hit].base.lo == wc_base && (*ranges)[hit].valid())) ++hit;
        if (hit < count) {
            if (v == 0) {
                // Only the valid bit goes; the base register stays as it was.
                msr_value& mask = (*ranges)[hit].mask;
                mask.lo &= ~kMtrrValid;
                on_every_processor([&] { write_msr(mtrr_mask_msr(hit), mask); },
                                   "Msg:invalidating memory optimization for processor %d");
            } else {
                Log(kAlreadyProgrammed);
            }
            continue;
        }
        if (v == 0) continue;
        const unsigned f = mtrr_free_range(*ranges);
        if (f == count) {
            Log(kNoFreeRange);
            continue;
        }
        Log("Msg:found free MTRR");
        const MtrrRange range{{wc_base, 0}, {(fb.size_mask & 0xFFFFF000) | kMtrrValid, kMtrrMaskHigh}};
        mtrr_program_everywhere(f, range.base, range.mask);
        (*ranges)[f] = range;
    }
}

std::optional<bool> mtrr_wb_state(unsigned count) {
    const std::optional<MtrrRanges> ranges = read_mtrr_ranges(count, try_read_msr);
    if (!ranges) return std::nullopt;
    return holds_write_back(*ranges);
}

void mtrr_apply_wb(unsigned v, unsigned count) {
    const unsigned e = memory_size_exponent(10, true);
    const uint32_t mask = ~((uint32_t{1} << e) - 1);
    if (!is_on_off(v)) {
        Log(kUnchanged);
        return;
    }
    if (v == 0) {
        // Main memory without its write-back range would run uncached: the
        // range is neither created nor removed.
        Log("Msg:main memory cache is never removed: leaving");
        return;
    }
    const std::optional<MtrrRanges> ranges = read_mtrr_ranges(count, read_msr_to_act);
    if (!ranges) return;
    if (holds_write_back(*ranges)) {
        Log(kAlreadyProgrammed);
        return;
    }
    const unsigned f = mtrr_free_range(*ranges);
    if (f == count) {
        Log(kNoFreeRange);
        return;
    }
    Log("Msg:found free MTRR");
    mtrr_program_everywhere(f, {kMemTypeWriteBack, 0}, {(mask & 0xFFFFF000) | kMtrrValid, kMtrrMaskHigh});
}

std::optional<bool> vga_fixed_state() {
    const std::optional<msr_value> value = try_read_msr(kMsrMtrrFixedA0000);
    if (!value) return std::nullopt;
    return value->lo == kVgaFixedWriteCombining && value->hi == kVgaFixedWriteCombining;
}

void vga_fixed_apply(unsigned v) {
    if (!is_on_off(v)) return;
    const uint32_t types = v == 1 ? kVgaFixedWriteCombining : 0;  // WC or uncached
    // A processor that cannot read the register has no such register to set.
    if (!read_msr_to_act(kMsrMtrrFixedA0000)) return;
    on_every_processor([&] {
        if (!read_msr_to_act(kMsrMtrrFixedA0000)) return;
        begin_mtrr_update();
        write_msr(kMsrMtrrFixedA0000, {types, types});
        end_mtrr_update();
    });
}

// ---- AMD K6 ----------------------------------------------------------------

uint32_t k6_write_combining_range(uint32_t base, uint32_t size_mask) {
    return (base & kK6BaseField) | ((size_mask >> 15) & kK6MaskField) | kK6WriteCombine;
}

std::optional<bool> k6_lfb_state() {
    const std::optional<msr_value> reg = try_read_msr(kMsrK6WriteCombining);
    if (!reg) return std::nullopt;
    // Every framebuffer must sit in one of the two ranges.
    for (const _LFB& fb : find_framebuffers(kK6FramebufferMax))
        if (!k6_holds(reg->lo, fb.base) && !k6_holds(reg->hi, fb.base)) return false;
    return true;
}

std::optional<bool> k6_vga_state() {
    const std::optional<msr_value> reg = try_read_msr(kMsrK6WriteCombining);
    if (!reg) return std::nullopt;
    return k6_holds(reg->lo, kVgaWindowBase) + k6_holds(reg->hi, kVgaWindowBase) == 1;
}

void k6_apply_lfb(unsigned v) {
    const std::vector<_LFB> framebuffers = find_framebuffers(kK6FramebufferMax);
    Log("Framebuffer Configuration");
    std::optional<msr_value> reg = read_msr_to_act(kMsrK6WriteCombining);
    if (!reg) return;
    log_line("Current Config for MTRR 0 & 1 : %08Xh, %08Xh", reg->lo, reg->hi);
    if (framebuffers.empty()) Log("No LFB found.");
    if (v == 1) {
        // Framebuffer k goes into range k.
        if (framebuffers.size() >= 1) {
            reg->lo = k6_write_combining_range(framebuffers[0].base, framebuffers[0].size_mask);
            write_msr(kMsrK6WriteCombining, *reg);
            log_line("Framebuffer 0 : %08Xh", reg->lo);
        }
        if (framebuffers.size() == 2) {
            reg->hi = k6_write_combining_range(framebuffers[1].base, framebuffers[1].size_mask);
            write_msr(kMsrK6WriteCombining, *reg);
            log_line("Framebuffer 1 : %08Xh", reg->hi);
        }
    } else if (v == 0) {
        // Both ranges go, except the VGA window: that one belongs to its own option.
        if (!k6_holds(reg->lo, kVgaWindowBase)) reg->lo = 0;
        if (!k6_holds(reg->hi, kVgaWindowBase)) reg->hi = 0;
        write_msr(kMsrK6WriteCombining, *reg);
    } else {
        Log("Skipped");
    }
}

void k6_apply_vga(unsigned v) {
    Log("VGA Banked Memory Configuration");
    if (!is_on_off(v)) {
        Log("Skipped");
        return;
    }
    const std::optional<msr_value> read = read_msr_to_act(kMsrK6WriteCombining);
    if (!read) return;
    msr_value reg = *read;
    uint32_t* ranges[2] = {&reg.lo, &reg.hi};
    if (v == 1) {
        for (uint32_t* range : ranges)
            if (k6_holds(*range, kVgaWindowBase)) {
                Log("VGA window already programmed.");
                return;
            }
        for (int k = 0; k < 2; ++k) {
            // A range with neither type bit set does nothing: it is free.
            if ((*ranges[k] & kK6RangeTypes) != 0) continue;
            *ranges[k] = k6_write_combining_range(kVgaWindowBase, kK6VgaWindowMask);
            write_msr(kMsrK6WriteCombining, reg);
            log_line("VGA window %d : %08Xh", k, *ranges[k]);
            return;
        }
        Log("No free range for the VGA window.");
        return;
    }
    bool removed = false;
    for (int k = 0; k < 2; ++k) {
        if (!k6_holds(*ranges[k], kVgaWindowBase)) continue;
        *ranges[k] = 0;
        removed = true;
        log_line("VGA window %d removed.", k);
    }
    if (removed) write_msr(kMsrK6WriteCombining, reg);
}

// ---- Cyrix -----------------------------------------------------------------

ArrRange read_arr(unsigned range) {
    const uint8_t index = static_cast<uint8_t>(0xC4 + 3 * range);
    return arr_from_bytes(rdccr(index), rdccr(index + 1), rdccr(index + 2));
}

unsigned arr_size_code(uint32_t size_mask) {
    const uint32_t size = 0u - size_mask;
    if (size <= 0x100000) return 9;
    if (size <= 0x200000) return 10;
    if (size <= 0x400000) return 11;
    if (size <= 0x800000) return 12;
    if (size <= 0x1000000) return 13;
    return 14;  // 32 MB: the largest window programmed
}

bool arr_lfb_state() {
    for (const _LFB& fb : find_framebuffers(kArrStateFramebufferMax))
        if (arr_find(fb.base & 0xFFFFF000, kArrStateRanges) == kArrStateRanges) return false;
    return true;
}

bool arr_vga_state() {
    unsigned found = 0;
    for (unsigned r = 0; r < kArrStateRanges; ++r)
        if (read_arr(r).base == kVgaWindowBase &&
            rdccr(static_cast<uint8_t>(0xDC + r)) == kArrRegionControlWriteCombining)
            ++found;
    return found == 1;
}

void arr_apply_lfb(unsigned v) {
    const std::vector<_LFB> framebuffers = find_framebuffers(kArrApplyFramebufferMax);
    if (!is_on_off(v)) {
        Log(kUnchanged);
        return;
    }
    for (const _LFB& fb : framebuffers) arr_apply_window(v, fb.base & 0xFFFFF000, arr_size_code(fb.size_mask));
}

void arr_apply_vga(unsigned v) {
    if (!is_on_off(v)) {
        Log(kUnchanged);
        return;
    }
    arr_apply_window(v, kVgaWindowBase, kArrVgaSizeCode);
}

}  // namespace tunekit
