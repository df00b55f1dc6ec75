// What the processor components share besides the memory ranges: formatted
// log lines, whole-register MSR access, the driver's MTRR update bracket and
// the loop that repeats a change on every processor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "kelvane/core.h"

namespace tunekit {

// Log() with a printf format; the line is cut at 255 characters.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The register, or nothing when the read failed: a failed read is never
// taken for a value.
std::optional<msr_value> try_read_msr(uint32_t reg);
void write_msr(uint32_t reg, const msr_value& value);

// Whether a bit of mask is set in the register's low word; nothing for a
// register that could not be read.
inline std::optional<bool> msr_bit(const std::optional<msr_value>& value, uint32_t mask) {
    if (!value) return std::nullopt;
    return (value->lo & mask) != 0;
}

// For a step that decides or writes back from what it reads: the register,
// or nothing when the read failed (a register the machine refuses, one that
// does not exist). Then the step has nothing true to act on, so this logs
// "Msg:MSR <reg>h could not be read: skipping" and the step leaves the
// hardware alone.
std::optional<msr_value> read_msr_to_act(uint32_t reg);
// The same for a Cyrix configuration register.
std::optional<uint8_t> read_ccr_to_act(uint8_t index);

// DRV_BEGIN_MTRR_UPDATE / DRV_END_MTRR_UPDATE on the current processor.
void begin_mtrr_update();
void end_mtrr_update();

// For processor j from 0 while j < cpunb(): logs line_format with j, binds
// the thread to processor j and runs change. The thread stays on the last
// processor afterwards.
void on_every_processor(const std::function<void()>& change,
                        const char* line_format = "Msg:programming processor %d");

// A stored on/off value that asks for a change (0 or 1). Default (2) and
// values no menu offers (a hand-edited settings file) leave the hardware alone.
inline bool is_on_off(unsigned value) { return value == 0 || value == 1; }

}  // namespace tunekit
