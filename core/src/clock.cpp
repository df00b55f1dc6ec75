// Clock rate of the processor the calling thread runs on.

#include <cstdio>

#include "core_internal.h"
#include "kelvane/platform/system.h"

namespace {

// Processor clocks that one iteration of the driver's reference loop takes.
int loop_factor(uint32_t code) {
    switch (code) {
    case 0x1001:
    case 0x1002:
        return 5;
    case 0x1008: case 0x1010: case 0x1020: case 0x1040:
    case 0x2002: case 0x2004: case 0x2008: case 0x2010: case 0x2040:
    case 0x4002: case 0x4004:
        return 2;
    default:
        return 1;
    }
}

constexpr double kReferenceLoop = 200000.0;

float timestamp_method() {
    kv::Machine& machine = kv::active_machine();
    const int64_t f = kv::platform::kPerformanceFrequency;
    uint64_t t0 = 0, t1 = 0;
    const int64_t c0 = kv::platform::performance_counter();
    if (!machine.rdtsc(t0)) return 0.0f;
    kv::platform::sleep_ms(1);
    const int64_t c1 = kv::platform::performance_counter();
    if (!machine.rdtsc(t1)) return 0.0f;
    const float seconds = static_cast<float>(static_cast<double>(c1 - c0) / static_cast<int32_t>(f & 0xFFFFFFFF));
    if (seconds <= 0.0f) return 0.0f;
    return static_cast<float>(static_cast<double>(static_cast<int64_t>(t1 - t0)) / seconds * 0.000001);
}

float driver_method() {
    const int k = loop_factor(cputype());
    const uint32_t f = static_cast<uint32_t>(kv::platform::kPerformanceFrequency & 0xFFFFFFFF);
    uint32_t n = 0;
    if (!drv_cmd(DRV_MEASURE_CLOCK, 0, 0, 0, &n, 4)) std::fputs("Frequency Detection by driver failed.", stderr);
    // Without a count there is no rate to compute.
    if (n == 0) return 0.0f;
    const long double mhz = static_cast<long double>(k) * 0.000001L * kReferenceLoop * f / n;
    return static_cast<float>(mhz);
}

}  // namespace

extern "C" {

float getcpufreq(void) {
    cpuid_regs r{};
    if (cpuid(1, &r) != 0 && (r.edx & 0x10)) return timestamp_method();
    return driver_method();
}

float getfreqmult(void) {
    cputype();
    return 0.0f;
}

}  // extern "C"
