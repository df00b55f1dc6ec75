#include "cpu_instructions.h"

#include <sys/prctl.h>

#include "kelvane/platform/system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define KV_X86 1
#else
#define KV_X86 0
#endif

namespace kv::linuxhw {

bool cpuid(uint32_t leaf, uint32_t regs[4], uint32_t subleaf) {
#if KV_X86
    // Every x86-64 processor has CPUID. The raw instruction, not
    // __get_cpuid: leaves above the maximum answer as the processor answers
    // them instead of being turned away here.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)regs;
    (void)subleaf;
    return false;
#endif
}

bool rdtsc(uint64_t& tsc) {
#if KV_X86
    int mode = 0;
    if (prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0 && mode == PR_TSC_SIGSEGV) return false;
    tsc = __rdtsc();
    return true;
#else
    (void)tsc;
    return false;
#endif
}

int64_t reference_loop_ns(uint32_t iterations) {
    int64_t start = platform::performance_counter();
#if KV_X86
    // One LOOP instruction per turn: a loop the compiler cannot remove or
    // reshape. A modern processor spends a different number of clocks per
    // turn than the period ones the clock factors were taken from.
    unsigned long count = iterations ? iterations : 1;
    asm volatile("1: loop 1b" : "+c"(count) : : "cc");
#else
    for (volatile uint32_t i = 0; i < iterations; i = i + 1) {
    }
#endif
    return platform::performance_counter() - start;
}

}  // namespace kv::linuxhw
