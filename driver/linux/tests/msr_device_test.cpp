/*
 * Tests `MsrDevice` against plain files laid out like /dev/cpu/N/msr and /sys/devices/system/cpu,
 * where the 8 bytes at offset R are register R. Reads and writes are checked for byte order and
 * for register numbers above 0x7FFFFFFF. Each way a register can be out of reach has its own test:
 * no processor, no msr module, an unknown processor, a register past the file's end, and an open
 * denied to a non-root child. A final test uses the host's real device on processor 0 against the
 * time-stamp counter.
 */
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "kelvane/testsupport.h"
#include "linux_machine_parts.h"
#include "msr_device.h"
#include "unprivileged.h"

namespace kv::linuxhw {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A stand-in for /dev/cpu and /sys/devices/system/cpu: plain files at
// offset = register behave like the msr device for reads and writes.
class LinuxMsrDeviceTest : public ::testing::Test {
protected:
    // The MSR paths that the machine setup derives for this temporary root. Every helper goes
    // through this function, so files land where the device looks.
    MsrDevice::Paths paths() const { return setup_below(tmp_.path()).msr; }

    // A processor without `with_msr` has its sys and dev entries but no msr file, which is how an
    // unloaded msr module looks.
    void add_processor(int cpu, bool with_msr) {
        fs::create_directories(paths().sys_cpu + "/cpu" + std::to_string(cpu));
        fs::create_directories(paths().dev_cpu + "/" + std::to_string(cpu));
        if (with_msr) kv::test::write_file(msr_file(cpu), "");
    }

    std::string msr_file(int cpu) const { return paths().dev_cpu + "/" + std::to_string(cpu) + "/msr"; }

    // Writes raw bytes at offset `reg`, extending the file if needed, so a test controls the exact
    // byte layout.
    void put_register(int cpu, uint32_t reg, const std::string& bytes) {
        int fd = open(msr_file(cpu).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), reg), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }

    std::string get_register(int cpu, uint32_t reg) {
        std::string bytes(8, '\0');
        int fd = open(msr_file(cpu).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, bytes.data(), 8, reg), 8);
        close(fd);
        return bytes;
    }

    // A kernel whose configuration has the msr driver as a module.
    KernelPaths kernel_paths() const {
        // Writes a kernel configuration for release "6.1.0-test" that builds the msr driver as a
        // module. The release is then set to match, so the Kernel finds that file.
        fs::create_directories(tmp_.file("boot"));
        kv::test::write_file(tmp_.file("boot/config-6.1.0-test"), "CONFIG_X86_MSR=m\n");
        KernelPaths paths = kernel_paths_below(tmp_.path());
        paths.release = "6.1.0-test";
        return paths;
    }

    // `tmp_` is declared before `kernel_`, and members are built in declaration order. That order
    // is what lets `kernel_paths()` use `tmp_` while `kernel_` is being initialized.
    kv::test::TempDir tmp_;
    Notices notices_;
    Kernel kernel_{kernel_paths()};
};

// The bytes 01..07 then 88 read back as 0x8807060504030201. The last byte's top bit is set, so any
// truncation or sign extension of the 64-bit value would show.
TEST_F(LinuxMsrDeviceTest, ReadsEightBytesAtTheRegisterOffsetLowHalfFirst) {
    add_processor(0, true);
    put_register(0, 0x1A0, std::string("\x01\x02\x03\x04\x05\x06\x07\x88", 8));
    MsrDevice msr(paths(), notices_, kernel_);
    uint64_t value = 0;
    ASSERT_TRUE(msr.read(0, 0x1A0, value));
    EXPECT_EQ(value, 0x8807060504030201ull);
}

// 0xC06 must land as the bytes 06 0C followed by six zeros, and must read back unchanged.
TEST_F(LinuxMsrDeviceTest, WritesEightBytesAtTheRegisterOffsetLowHalfFirst) {
    add_processor(1, true);
    MsrDevice msr(paths(), notices_, kernel_);
    ASSERT_TRUE(msr.write(1, 0x2FF, 0x0000000000000C06ull));
    EXPECT_EQ(get_register(1, 0x2FF), std::string("\x06\x0C\0\0\0\0\0\0", 8));
    uint64_t back = 0;
    ASSERT_TRUE(msr.read(1, 0x2FF, back));
    EXPECT_EQ(back, 0xC06u);
}

// 0xC0000080 is negative as a signed 32-bit number. The read can only succeed if the register
// number becomes an unsigned file offset.
TEST_F(LinuxMsrDeviceTest, RegisterNumbersAboveTheSigned32BitRangeAreReached) {
    add_processor(0, true);
    put_register(0, 0xC0000080u, std::string("\x01\x0D\0\0\0\0\0\0", 8));
    MsrDevice msr(paths(), notices_, kernel_);
    uint64_t value = 0;
    ASSERT_TRUE(msr.read(0, 0xC0000080u, value));
    EXPECT_EQ(value, 0xD01u);
}

// Each reason a register cannot be reached asks the user for something
// different, so each has its own message; the value is left alone.
struct Unreachable {
    // Each case says whether to create the processor's sys entry and its msr file, which processor
    // to ask for, and the text the failure must contain.
    const char* name;
    bool sys_cpu;      // the processor exists
    bool dev_msr;      // its msr device exists
    int cpu;
    const char* message;
};

class LinuxMsrUnreachableTest : public LinuxMsrDeviceTest, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(LinuxMsrUnreachableTest, FailsWithItsOwnMessage) {
    const Unreachable& c = GetParam();
    // Processor 0 always exists without an msr file, so only the requested processor decides the
    // outcome. For the "ModuleNotLoaded" case, processor 0 is the target itself.
    if (c.sys_cpu) add_processor(c.cpu, c.dev_msr);
    add_processor(0, false);  // the system has some processor in any case
    MsrDevice msr(paths(), notices_, kernel_);
    uint64_t value = 0x1234;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(msr.read(c.cpu, 0x10, value));
    EXPECT_FALSE(msr.write(c.cpu, 0x10, 1));
    std::string err = testing::internal::GetCapturedStderr();
    // Both the failed read and the failed write must leave the caller's value at 0x1234.
    EXPECT_EQ(value, 0x1234u);
    EXPECT_THAT(err, HasSubstr(c.message));
}

// The case name from the table becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(LinuxMsr, LinuxMsrUnreachableTest,
                         ::testing::Values(Unreachable{"ModuleNotLoaded", true, false, 0, "modprobe msr"},
                                           Unreachable{"NoSuchProcessor", false, false, 7, "no such processor"},
                                           Unreachable{"UnknownProcessor", false, false, -1, "unknown"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinuxMsrDeviceTest, RegisterTheProcessorRefusesFailsAndLeavesTheValue) {
    // An empty msr file makes the read at 0x8B return no bytes. That must be reported as a missing
    // register, with the register and processor named.
    add_processor(0, true);  // an empty file: every register is beyond its end
    MsrDevice msr(paths(), notices_, kernel_);
    uint64_t value = 77;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(msr.read(0, 0x8B, value));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 77u);
    EXPECT_THAT(err, HasSubstr("refused the read of MSR 0x8B on processor 0: the processor has no such register"));
}

// Sixteen reads on a processor without an msr file must produce exactly one stderr line, counted
// by newlines.
TEST_F(LinuxMsrDeviceTest, TheMissingModuleIsReportedOnceNotAtEveryRegister) {
    add_processor(0, false);
    MsrDevice msr(paths(), notices_, kernel_);
    uint64_t value = 0;
    testing::internal::CaptureStderr();
    for (uint32_t reg = 0x200; reg < 0x210; ++reg) EXPECT_FALSE(msr.read(0, reg, value));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The file is made 0600 and the temporary directory 0755, so an unprivileged child can reach the
// file but not open it. The child exits 0 when the read fails, as expected.
TEST_F(LinuxMsrDeviceTest, ADeniedOpenSaysThatRootIsNeeded) {
    add_processor(0, true);
    ASSERT_EQ(chmod(msr_file(0).c_str(), 0600), 0);
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);  // the child must reach the file to be denied
    MsrDevice::Paths p = paths();
    auto child = test::run_unprivileged([&] {
        Notices notices;
        Kernel kernel{KernelPaths{}};
        MsrDevice msr(p, notices, kernel);
        uint64_t value = 0;
        return msr.read(0, 0x10, value) ? 1 : 0;
    });
    if (!child.ran) GTEST_SKIP() << "cannot run a child without root";
    // If the test is not root and can still read the file, the file belongs to this user and the
    // child's denial would prove nothing.
    if (geteuid() != 0 && access(msr_file(0).c_str(), R_OK) == 0) GTEST_SKIP() << "the file is ours";
    EXPECT_EQ(child.status, 0);
    EXPECT_THAT(child.stderr_text, HasSubstr("MSR access needs root; run as root"));
}

// The real device, where there is one: MSR 0x10 is the time-stamp counter,
// so on the processor that reads it, it lies between two RDTSCs around it.
TEST(LinuxMsrDeviceHost, TimeStampCounterMsrLiesBetweenTwoRdtscs) {
    // Reads MSR 0x10 through the default paths.
    if (access("/dev/cpu/0/msr", R_OK) != 0) GTEST_SKIP() << "no readable /dev/cpu/0/msr";
#if defined(__x86_64__) || defined(__i386__)
    cpu_set_t old_set, cpu0;
    ASSERT_EQ(sched_getaffinity(0, sizeof old_set, &old_set), 0);
    if (!CPU_ISSET(0, &old_set)) GTEST_SKIP() << "processor 0 is not ours";
    CPU_ZERO(&cpu0);
    CPU_SET(0, &cpu0);
    // The thread is pinned to processor 0, so both RDTSCs and the MSR read see the same
    // processor's counter.
    ASSERT_EQ(sched_setaffinity(0, sizeof cpu0, &cpu0), 0);
    Notices notices;
    Kernel kernel{KernelPaths{}};
    MsrDevice msr(MsrDevice::Paths{}, notices, kernel);
    uint64_t value = 0;
    uint64_t before = __rdtsc();
    bool ok = msr.read(0, 0x10, value);
    uint64_t after = __rdtsc();
    // The old affinity is restored before the assertions, so a failed ASSERT does not leave the
    // thread pinned.
    sched_setaffinity(0, sizeof old_set, &old_set);
    ASSERT_TRUE(ok);
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
#endif
}

}  // namespace
}  // namespace kv::linuxhw
