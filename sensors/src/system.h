// The system calls the modules were written against, answered by the active
// machine: its memory status, its fixed drives and their free space. Tests
// put their own facts in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kelvane/driver/machine.h"

namespace kv::sensors {

// The memory status in the extended form: the figures are 64-bit, so a
// machine with more memory than 32 bits can count is reported as it is.
struct MemoryStatus {
    uint32_t dwLength = 0;
    uint32_t dwMemoryLoad = 0;
    uint64_t ullTotalPhys = 0;
    uint64_t ullAvailPhys = 0;
    uint64_t ullTotalPageFile = 0;
    uint64_t ullAvailPageFile = 0;
    uint64_t ullTotalVirtual = 0;
    uint64_t ullAvailVirtual = 0;
};
inline constexpr uint32_t kMemoryStatusLength = sizeof(MemoryStatus);

void GlobalMemoryStatus(MemoryStatus& status);

// Drive letters 'a' to 'z' as bits 0 to 25: the fixed drives of the machine.
uint32_t GetLogicalDrives();
constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_FIXED = 3;
unsigned GetDriveType(const char* root);

// Whether the system has the extended free-space call (every system but the
// first release of Windows 95).
bool HasDiskFreeSpaceEx();
// false when root names no drive.
bool GetDiskFreeSpaceEx(const char* root, uint64_t& free_to_caller, uint64_t& total, uint64_t& total_free);
// The old call: cluster geometry and counts, each 32 bits.
bool GetDiskFreeSpace(const char* root, uint32_t& sectors_per_cluster, uint32_t& bytes_per_sector,
                      uint32_t& free_clusters, uint32_t& total_clusters);

// Where the facts come from: the active machine, unless a test says otherwise.
using FactsSource = std::function<OsFacts()>;
void set_facts_source(FactsSource source);

}  // namespace kv::sensors
