/*
 * Checks that meminfo text, host description parts and mount tables are turned into the host's
 * facts, using literal text only. Memory figures come out in bytes. The virtual figures come from
 * the two sizes passed in, and drive letters come from the mount list alone.
 */
#include <gtest/gtest.h>

#include "host_facts.h"

namespace kv::linuxhw {
namespace {

constexpr uint64_t KiB = 1024;

// Expected output of fill_memory for one meminfo text: physical total and available in bytes, load
// in percent, and the page file taken from SwapTotal and SwapFree.
struct MemoryCase {
    const char* name;
    const char* meminfo;
    uint64_t total_phys, avail_phys;
    uint32_t load;
    uint64_t total_page, avail_page;
};

class LinuxFillMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(LinuxFillMemoryTest, FiguresInBytes) {
    const MemoryCase& c = GetParam();
    OsFacts facts;
    // The last two arguments are the virtual size and the amount in use. 1000 KiB less 300 KiB
    // leaves the 700 KiB checked below, whatever the meminfo text says.
    fill_memory(facts, c.meminfo, 1000 * KiB, 300 * KiB);
    EXPECT_EQ(facts.total_phys, c.total_phys);
    EXPECT_EQ(facts.avail_phys, c.avail_phys);
    EXPECT_EQ(facts.memory_load, c.load);
    EXPECT_EQ(facts.total_page, c.total_page);
    EXPECT_EQ(facts.avail_page, c.avail_page);
    EXPECT_EQ(facts.total_virtual, 1000 * KiB);
    EXPECT_EQ(facts.avail_virtual, 700 * KiB);
}

// Load is the used share of physical memory. (1000 − 250) / 1000 gives 75, and in OldKernel 400 +
// 100 + 500 = 1000 of 2000 gives 50. Empty text leaves every figure at 0, load included.
INSTANTIATE_TEST_SUITE_P(
    LinuxMeminfo, LinuxFillMemoryTest,
    ::testing::Values(
        MemoryCase{"Available",
                   "MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     250 kB\n"
                   "Buffers:           10 kB\nCached:           100 kB\nSwapTotal:        512 kB\n"
                   "SwapFree:         500 kB\nHugePages_Total:       0\n",
                   1000 * KiB, 250 * KiB, 75, 512 * KiB, 500 * KiB},
        // Kernels before 3.14 have no MemAvailable: free plus the caches.
        MemoryCase{"OldKernel",
                   "MemTotal: 2000 kB\nMemFree: 400 kB\nBuffers: 100 kB\nCached: 500 kB\n"
                   "SwapTotal: 0 kB\nSwapFree: 0 kB\n",
                   2000 * KiB, 1000 * KiB, 50, 0, 0},
        MemoryCase{"Unreadable", "", 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxFillMemory, VirtualUseBeyondTheAddressSpaceLeavesNothingAvailable) {
    OsFacts facts;
    // A use of 200 against a size of 100 would go below zero, so the available figure stops at 0
    // rather than wrapping.
    fill_memory(facts, "", 100, 200);
    EXPECT_EQ(facts.avail_virtual, 0u);
}

TEST(LinuxDescribeHost, UsesWhatIsKnown) {
    struct Case {
        const char* cpu;
        const char* vendor;
        const char* board;
        const char* expected;
    };
    // Spaces and newlines around each part are trimmed. The processor and the board are joined by
    // " on ", the vendor and the board by a space, and absent parts drop out along with their
    // joiners.
    for (Case c : {Case{" AMD Athlon(tm) Processor\n", "ASUSTeK\n", "A7V\n", "Linux host: AMD Athlon(tm) Processor on ASUSTeK A7V"},
                   Case{"Pentium II", "", "", "Linux host: Pentium II"},
                   Case{"", "Intel", "SE440BX", "Linux host: Intel SE440BX"},
                   Case{"", "", "", "Linux host"}})
        EXPECT_EQ(describe_host(c.cpu, c.vendor, c.board), c.expected);
}

// Drive letters of the real machine: c:\ is / and comes from elsewhere; the
// other local file systems get d:\ onwards in the order of their mount points.
TEST(LinuxFixedDrives, LocalFileSystemsInMountPointOrder) {
    const char* mounts =
        "/dev/sda2 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /srv/data xfs rw 0 0\n"
        "/dev/sda1 /boot/efi vfat rw 0 0\n"
        "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "/dev/sdb1 /var/lib/bound xfs rw 0 0\n"
        "/dev/sdc1 /media/my\\040disk ext4 rw 0 0\n"
        "/dev/sda2 /home/shared ext4 rw 0 0\n"  // the root file system bound again
        "garbage\n";
    // Left out are the root device wherever it is mounted, pseudo, loop, optical and network file
    // systems, a device mounted a second time, and the unparsable line. \040 in a mount point
    // becomes a space.
    std::vector<std::pair<std::string, std::string>> want = {
        {"d:\\", "/boot/efi"}, {"e:\\", "/media/my disk"}, {"f:\\", "/srv/data"}};
    EXPECT_EQ(fixed_drive_mounts(mounts), want);
}

TEST(LinuxFixedDrives, LettersEndAtZ) {
    std::string mounts;
    for (int i = 0; i < 30; ++i) mounts += "/dev/vd" + std::to_string(i) + " /m/" + std::to_string(100 + i) + " ext4 rw 0 0\n";
    auto drives = fixed_drive_mounts(mounts);
    // Letters d to z give 23 drives, so the last seven mounts get none.
    ASSERT_EQ(drives.size(), 23u);
    EXPECT_EQ(drives.front().first, "d:\\");
    EXPECT_EQ(drives.back().first, "z:\\");
}

}  // namespace
}  // namespace kv::linuxhw
