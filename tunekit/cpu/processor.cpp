#include "cpu/processor.h"

#include <cstdarg>
#include <cstdio>

#include "kelvane/kv2.h"

namespace tunekit {

void log_line(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Log(text);
}

void write_msr(uint32_t reg, const msr_value& value) { wrmsr(reg, &value); }

std::optional<msr_value> try_read_msr(uint32_t reg) {
    msr_value value{0, 0};
    if (rdmsr(reg, &value)) return value;
    return std::nullopt;
}

std::optional<msr_value> read_msr_to_act(uint32_t reg) {
    if (std::optional<msr_value> value = try_read_msr(reg)) return value;
    log_line("Msg:MSR %Xh could not be read: skipping", reg);
    return std::nullopt;
}

std::optional<uint8_t> read_ccr_to_act(uint8_t index) {
    uint8_t value = 0;
    if (read_ccr(index, &value)) return value;
    log_line("Msg:Cyrix register %02Xh could not be read: skipping", index);
    return std::nullopt;
}

void begin_mtrr_update() { drv_cmd(DRV_BEGIN_MTRR_UPDATE, 0, 0, 0, nullptr, 0); }

void end_mtrr_update() { drv_cmd(DRV_END_MTRR_UPDATE, 0, 0, 0, nullptr, 0); }

void on_every_processor(const std::function<void()>& change, const char* line_format) {
    // The count is asked again on every pass, as the processor count of the
    // system may be read from the environment.
    for (unsigned j = 0; j < cpunb(); ++j) {
        if (j >= sizeof(uintptr_t) * 8) break;  // no affinity mask names it
        log_line(line_format, static_cast<int>(j));
        set_affinity(uintptr_t{1} << j);
        change();
    }
}

}  // namespace tunekit
