// The processor instructions that user code may execute itself.
#pragma once

#include <cstdint>

namespace kv::linuxhw {

// CPUID with EAX = leaf (ECX = 0); regs gets EAX, EBX, ECX, EDX. false on a
// build for a processor without the instruction.
bool cpuid(uint32_t leaf, uint32_t regs[4], uint32_t subleaf = 0);

// false when the instruction would fault: a non-x86 build, or a thread
// that was told by prctl(PR_SET_TSC) that RDTSC raises SIGSEGV.
bool rdtsc(uint64_t& tsc);

// The clock reference loop: nanoseconds (ticks of the 1 GHz performance
// counter) that `iterations` turns of a LOOP instruction take.
int64_t reference_loop_ns(uint32_t iterations);

}  // namespace kv::linuxhw
