// Facts about the running process and the Linux system under it.
#pragma once

#include <cstdint>
#include <string>

namespace kv::platform {

// Directory of the running program's file (the kernel's /proc/self/exe,
// links followed), no trailing slash; the main program's also when a shared
// library asks.
std::string program_dir();

// An environment variable's value; empty when it is not set.
std::string env(const char* name);

// CLOCK_MONOTONIC in nanoseconds: the performance counter (frequency 1e9).
int64_t performance_counter();
constexpr int64_t kPerformanceFrequency = 1000000000;
void sleep_ms(uint32_t ms);

// The timer interrupt of a period PC: 100 Hz.
constexpr int64_t kTimerTickNs = 10000000;
// Gives the processor back until the next timer tick (a multiple of
// kTimerTickNs on the monotonic clock): "halt until the next interrupt".
void sleep_until_next_tick();

}  // namespace kv::platform
