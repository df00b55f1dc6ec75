// Memory-type ranges: write-combining for the display's framebuffers and the
// 128 KB VGA window at 0xA0000, write-back for main memory. Each processor
// family keeps its ranges in registers of its own; the components pick the
// procedures of theirs.
//
// The _state procedures answer what the list's "Current" column shows:
// nothing when a register they need cannot be read. The
// apply procedures take the stored value: 0 Disabled, 1 Enabled, 2 Default
// (leave the hardware alone; so does any value no menu offers). An apply
// procedure decides only on registers it could read: when one cannot be
// read it logs that and writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kelvane/core.h"

namespace tunekit {

// ---- Registers -------------------------------------------------------------

// P6-style memory type range registers (Intel P6, AMD Athlon).
constexpr uint32_t kMsrMtrrCapability = 0xFE;  // low byte: number of variable ranges
constexpr uint32_t kMsrMtrrFixedA0000 = 0x259;  // eight type bytes, 16 KB each
constexpr uint32_t mtrr_base_msr(unsigned range) { return 0x200 + 2 * range; }
constexpr uint32_t mtrr_mask_msr(unsigned range) { return 0x201 + 2 * range; }
constexpr uint32_t kMtrrValid = 0x800;         // mask low word: range in use
constexpr uint32_t kMtrrMaskHigh = 0xF;        // mask bits 35-32
constexpr uint32_t kMemTypeWriteCombining = 1;
constexpr uint32_t kMemTypeWriteBack = 6;

// AMD K6 (CXT core and K6-III) write-combining register: range 0 in the
// low word, range 1 in the high word.
constexpr uint32_t kMsrK6WriteCombining = 0xC0000085;

// Cyrix address range registers: range n at 0xC4 + 3n .. 0xC6 + 3n, its
// region control register at 0xDC + n.
constexpr unsigned kArrCount = 8;
constexpr uint8_t kArrRegionControlWriteCombining = 9;

// ---- Shared --------------------------------------------------------------

// The smallest e >= first with 2^e >= the physical memory size (with the
// low twelve bits of the size cleared when page_aligned). Never above 31:
// a range of 4 GB at address 0 would take in the devices mapped below 4 GB.
constexpr unsigned kMaxMemoryExponent = 31;
unsigned memory_size_exponent(unsigned first, bool page_aligned);

// The display framebuffers, at most max of them.
std::vector<_LFB> find_framebuffers(uint32_t max);

// ---- P6-style ------------------------------------------------------------

// The number of variable ranges the processor reports (MSR 0xFE); nothing
// when it cannot be read.
std::optional<unsigned> mtrr_variable_range_count();
// The same for an apply step: nothing (logged) when MSR 0xFE cannot be read.
std::optional<unsigned> mtrr_range_count_to_act();

std::optional<bool> mtrr_lfb_state(unsigned count);
void mtrr_apply_lfb(unsigned v, unsigned count);
std::optional<bool> mtrr_wb_state(unsigned count);
void mtrr_apply_wb(unsigned v, unsigned count);
std::optional<bool> vga_fixed_state();
void vga_fixed_apply(unsigned v);

// ---- AMD K6 ----------------------------------------------------------------

// A range of the K6 register for a window at base with the BAR's size mask,
// write-combining.
uint32_t k6_write_combining_range(uint32_t base, uint32_t size_mask);

std::optional<bool> k6_lfb_state();
std::optional<bool> k6_vga_state();
void k6_apply_lfb(unsigned v);
void k6_apply_vga(unsigned v);

// ---- Cyrix -----------------------------------------------------------------

struct ArrRange {
    uint32_t base;       // address bits 31-12
    unsigned size_code;  // 0: off; c: 4 KB * 2^(c-1)
};
ArrRange read_arr(unsigned range);
// The size code for a framebuffer of this size mask (1 MB to 32 MB).
unsigned arr_size_code(uint32_t size_mask);

bool arr_lfb_state();
bool arr_vga_state();
void arr_apply_lfb(unsigned v);
void arr_apply_vga(unsigned v);

}  // namespace tunekit
