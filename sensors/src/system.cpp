/*
 * Answers the Windows-style calls that the modules use, from an OsFacts snapshot taken afresh on
 * each call: the one a test installed through set_facts_source, otherwise the active machine's.
 * Drives are matched by their lowercase letter alone, so "C:\" and "c:\" name the same drive. The
 * old free-space call has no geometry of its own: it is built from the byte counts with a fixed
 * 512-byte sector and 64-sector cluster, and counts too big for 32 bits are clamped.
 */
#include "system.h"

#include <cctype>
#include <limits>

namespace kv::sensors {
namespace {

// Function-local static, so it is empty until a test sets it; facts() then falls back to the
// active machine.
FactsSource& source() {
    static FactsSource current;
    return current;
}

OsFacts facts() {
    if (source()) return source()();
    return active_machine().os_facts();
}

// "c:\" -> 'c'; 0 for anything that is not a letter, a colon and a backslash.
char drive_letter(const char* root) {
    if (!root) return 0;
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(root[0])));
    // "C:\" gives 'c'; "c:" or "c:\x" give 0, which every caller treats as no drive.
    if (letter < 'a' || letter > 'z' || root[1] != ':' || root[2] != '\\' || root[3] != '\0') return 0;
    return letter;
}

const OsFacts::Drive* find_drive(const OsFacts& f, const char* root) {
    char letter = drive_letter(root);
    if (!letter) return nullptr;
    for (const OsFacts::Drive& d : f.fixed_drives)
        if (drive_letter(d.root.c_str()) == letter) return &d;
    return nullptr;
}

// The old call counts in clusters of 64 sectors of 512 bytes, the largest of FAT16.
constexpr uint32_t kBytesPerSector = 512;
constexpr uint32_t kSectorsPerCluster = 64;

uint32_t clusters(uint64_t bytes) {
    // One cluster is 512 × 64 = 32768 bytes; 100000 bytes gives 3 clusters, with the remainder
    // dropped.
    uint64_t n = bytes / (uint64_t{kBytesPerSector} * kSectorsPerCluster);
    return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(n);
}

}  // namespace

void set_facts_source(FactsSource s) { source() = std::move(s); }

void GlobalMemoryStatus(MemoryStatus& status) {
    OsFacts f = facts();
    status.dwLength = kMemoryStatusLength;
    status.dwMemoryLoad = f.memory_load;
    status.ullTotalPhys = f.total_phys;
    status.ullAvailPhys = f.avail_phys;
    status.ullTotalPageFile = f.total_page;
    status.ullAvailPageFile = f.avail_page;
    status.ullTotalVirtual = f.total_virtual;
    status.ullAvailVirtual = f.avail_virtual;
}

uint32_t GetLogicalDrives() {
    uint32_t mask = 0;
    for (const OsFacts::Drive& d : facts().fixed_drives)
        if (char letter = drive_letter(d.root.c_str())) mask |= 1u << (letter - 'a');
    return mask;
}

unsigned GetDriveType(const char* root) {
    OsFacts f = facts();
    return find_drive(f, root) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

// Only a system reported as "win95" lacks the extended call.
bool HasDiskFreeSpaceEx() { return facts().system != "win95"; }

bool GetDiskFreeSpaceEx(const char* root, uint64_t& free_to_caller, uint64_t& total, uint64_t& total_free) {
    OsFacts f = facts();
    const OsFacts::Drive* d = find_drive(f, root);
    if (!d) return false;
    free_to_caller = d->free_to_caller;
    total = d->total_bytes;
    total_free = d->free_bytes;
    return true;
}

bool GetDiskFreeSpace(const char* root, uint32_t& sectors_per_cluster, uint32_t& bytes_per_sector,
                      uint32_t& free_clusters, uint32_t& total_clusters) {
    OsFacts f = facts();
    const OsFacts::Drive* d = find_drive(f, root);
    if (!d) return false;
    sectors_per_cluster = kSectorsPerCluster;
    bytes_per_sector = kBytesPerSector;
    // The free count comes from the space free to the caller, whereas GetDiskFreeSpaceEx reports
    // the drive's free_bytes as its total free space.
    free_clusters = clusters(d->free_to_caller);
    total_clusters = clusters(d->total_bytes);
    return true;
}

}  // namespace kv::sensors
