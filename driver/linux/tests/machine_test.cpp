/*
 * Tests the Linux machine end to end: a real host, with MSR devices replaced by plain files in a
 * temporary directory. The fixture builds that tree for each processor the process may run on,
 * presets one register per processor, and builds the machine through `make_linux_machine`. Tests
 * then check OS facts, CPUID, RDTSC, the refused operations, the write gate, per-thread affinity
 * and the all-ones answers for ports and PCI functions that cannot be reached. Any test that pins
 * the thread relies on the fixture destructor to put the starting mask back.
 */
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kelvane/testsupport.h"
#include "linux_machine_parts.h"

namespace kv::linuxhw {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Returns up to `at_most` processor numbers from this process's affinity set, in ascending order,
// or an empty list if the set cannot be read.
std::vector<int> allowed_cpus(size_t at_most) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    // Only processors 0..63 are looked at, matching the one-bit-per-processor masks that
    // `set_affinity` takes.
    for (int cpu = 0; cpu < 64 && cpus.size() < at_most; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Packs the allowed processors into a mask with bit N for processor N. For example, processors {0,
// 2, 3} give 0b1101 = 0xD.
uintptr_t current_mask() {
    uintptr_t mask = 0;
    for (int cpu : allowed_cpus(64)) mask |= uintptr_t{1} << cpu;
    return mask;
}

// The real machine with stand-in MSR devices: processor N's register R is
// the 8 bytes at offset R of <tmp>/dev/N/msr, preset to N + 0x100.
class LinuxMachineTest : public ::testing::Test {
protected:
    // The one register that every test reads and writes. Its number is also the byte offset into
    // each msr file.
    static constexpr uint32_t kReg = 0x1A0;

    // For each allowed processor, this creates the sys and dev directories and an empty msr file,
    // then writes 0x100 + N into the register. For example, processor 3 starts with 0x103.
    LinuxMachineTest() {
        for (int cpu : allowed_cpus(64)) {
            fs::create_directories(tmp_.file("sys") + "/cpu" + std::to_string(cpu));
            fs::create_directories(tmp_.file("dev") + "/" + std::to_string(cpu));
            kv::test::write_file(msr_file(cpu), "");
            // `put` writes past the end of the empty file, so the file grows to kReg + 8 bytes and
            // the gap before the register reads as zeros.
            put(cpu, 0x100 + static_cast<uint64_t>(cpu));
        }
        // The machine is built in the body, after the members, so `no_writes_` has already removed
        // the variable when the machine starts.
        LinuxMachineSetup setup;
        setup.msr = {tmp_.file("dev"), tmp_.file("sys")};
        machine_ = make_linux_machine(setup);
        // The mask is recorded after construction, so a test can compare against the mask the
        // thread ran with before any test moved it.
        original_mask_ = current_mask();
    }

    // Tests bind the calling thread to one processor. Restoring the saved mask keeps that binding
    // from leaking into later tests that share the thread.
    ~LinuxMachineTest() override {
        uintptr_t ignored = 0;
        machine_->set_affinity(original_mask_, ignored);
    }

    std::string msr_file(int cpu) const { return tmp_.file("dev") + "/" + std::to_string(cpu) + "/msr"; }

    // Stores 8 bytes at offset kReg, low byte first on this little-endian target, the same layout
    // the machine reads back.
    void put(int cpu, uint64_t value) {
        int fd = open(msr_file(cpu).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &value, 8, kReg), 8);
        close(fd);
    }

    // Uses EXPECT rather than ASSERT because the helper returns a value. A failed open or short
    // read therefore still returns 0 and lets the caller's comparison fail.
    uint64_t get(int cpu) {
        uint64_t value = 0;
        int fd = open(msr_file(cpu).c_str(), O_RDONLY);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(pread(fd, &value, 8, kReg), 8);
        close(fd);
        return value;
    }

    kv::test::TempDir tmp_;
    // Unsets the write-permission variable for the fixture's lifetime. A test that needs writes
    // sets its own ScopedEnv on top of this one.
    kv::test::ScopedEnv no_writes_{kAllowWritesVariable, std::nullopt};
    std::unique_ptr<Machine> machine_;
    uintptr_t original_mask_ = 0;
};

// The factory that takes an error string must clear whatever the string held before, so it starts
// as "stale" here.
TEST(LinuxMachineFactory, BuildsWithoutError) {
    std::string error = "stale";
    auto machine = make_linux_machine(error);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(machine->name(), "linux");
    EXPECT_THAT(machine->description(), StartsWith("Linux host"));
}

// The facts are expected in the same shape on every host: system "linux", `nt_family` set, version
// 5.0, and exactly one fixed drive rooted at c:\\. Only the name, processor count, memory and
// drive sizes come from the host.
TEST_F(LinuxMachineTest, OsFactsDescribeThisSystem) {
    OsFacts facts = machine_->os_facts();
    EXPECT_EQ(facts.system, "linux");
    EXPECT_TRUE(facts.nt_family);
    EXPECT_EQ(facts.major, 5u);
    EXPECT_EQ(facts.minor, 0u);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(facts.computer_name, names.nodename);
    EXPECT_EQ(facts.processors, static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(machine_->processor_count(), facts.processors);

    // 16ull << 20 is 16 777 216 bytes, a lower bound any host running this test exceeds.
    EXPECT_GT(facts.total_phys, 16ull << 20);
    EXPECT_GT(facts.avail_phys, 0u);
    EXPECT_LE(facts.avail_phys, facts.total_phys);
    EXPECT_LE(facts.memory_load, 100u);
    EXPECT_LE(facts.avail_page, facts.total_page);
    EXPECT_GT(facts.total_virtual, 0u);
    EXPECT_LT(facts.avail_virtual, facts.total_virtual);

    // Free space seen by the caller can be no more than free space on the drive, which can be no
    // more than its size.
    ASSERT_EQ(facts.fixed_drives.size(), 1u);
    const OsFacts::Drive& c = facts.fixed_drives[0];
    EXPECT_EQ(c.root, "c:\\");
    EXPECT_GT(c.total_bytes, 0u);
    EXPECT_LE(c.free_bytes, c.total_bytes);
    EXPECT_LE(c.free_to_caller, c.free_bytes);
}

#if defined(__x86_64__) || defined(__i386__)
// Returns the text after ": " on the first /proc/cpuinfo line that starts with `key`, or "" if no
// line does. For example, "cpu family\t: 6" gives "6".
std::string cpuinfo_field(const std::string& key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 2);
    return "";
}

// Leaf 0 spells the vendor in EBX, EDX, ECX order. That is why regs[1], regs[3], regs[2] are
// copied in that sequence.
TEST_F(LinuxMachineTest, CpuidLeaf0GivesTheTwelveCharacterVendor) {
    uint32_t regs[4] = {};
    ASSERT_TRUE(machine_->cpuid(0, regs));
    EXPECT_GE(regs[0], 1u);  // highest standard leaf
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    // The 13th byte stays zero. A length of exactly 12 shows that none of the three registers held
    // a zero byte.
    EXPECT_EQ(std::strlen(vendor), 12u);
    std::string expected = cpuinfo_field("vendor_id");
    // Some kernels list no vendor_id. Then only the length is checked.
    if (!expected.empty()) {
        EXPECT_EQ(vendor, expected);
    }
}

TEST_F(LinuxMachineTest, CpuidLeaf1GivesTheFamilyLinuxSees) {
    std::string family = cpuinfo_field("cpu family");
    if (family.empty()) GTEST_SKIP() << "no cpu family in /proc/cpuinfo";
    uint32_t regs[4] = {};
    ASSERT_TRUE(machine_->cpuid(1, regs));
    // Bits 8..11 of EAX hold the base family. Only when it is 0xF are bits 20..27 added. For
    // example, EAX = 0x00A00F00 gives 0xF + 0xA = 25, and EAX = 0x000906EA gives 6.
    uint32_t base = (regs[0] >> 8) & 0xF;
    uint32_t shown = base == 0xF ? base + ((regs[0] >> 20) & 0xFF) : base;
    EXPECT_EQ(shown, static_cast<uint32_t>(std::stoul(family)));
    // EDX bit 4 (0x10) is the time-stamp counter flag.
    EXPECT_TRUE(regs[3] & 0x10) << "every x86-64 processor has a time-stamp counter";
}

TEST_F(LinuxMachineTest, RdtscCounts) {
    uint64_t first = 0, second = 0;
    ASSERT_TRUE(machine_->rdtsc(first));
    // A 1 ms sleep between reads gives the counter time to advance.
    usleep(1000);
    ASSERT_TRUE(machine_->rdtsc(second));
    EXPECT_GT(second, first);
}
#endif

TEST_F(LinuxMachineTest, ClockReferenceLoopTakesAMeasurableTime) {
    uint32_t ticks = 0;
    ASSERT_TRUE(machine_->measure_clock(ticks));
    EXPECT_GT(ticks, 0u);
    EXPECT_LT(ticks, 1000000000u);  // 200 000 turns take far less than a second
}

// reset must fail and give this exact reason.
TEST_F(LinuxMachineTest, ResetIsNotPossible) {
    std::string error;
    EXPECT_FALSE(machine_->reset(error));
    EXPECT_EQ(error, "the real machine has no power-on state to return to");
}

// Writes are allowed here, so a refused CR0 write can only come from CR0 being out of reach and
// not from the write gate. The value must stay 0x1234.
TEST_F(LinuxMachineTest, Cr0IsOutOfReachWithAMessage) {
    kv::test::ScopedEnv allow(kAllowWritesVariable, "1");
    uint32_t value = 0x1234;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(machine_->rdcr0(value));
    EXPECT_FALSE(machine_->wrcr0(0x80000011));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 0x1234u);
    EXPECT_THAT(err, HasSubstr("CR0 cannot be read"));
    // The failed CR0 read is counted as exactly one refused read.
    EXPECT_EQ(machine_->refusals().reads, 1u);
    EXPECT_THAT(err, HasSubstr("CR0 cannot be written"));
}

TEST_F(LinuxMachineTest, MtrrGroupsAndIdleSucceed) {
    EXPECT_TRUE(machine_->begin_mtrr_update());
    EXPECT_TRUE(machine_->end_mtrr_update());
    EXPECT_TRUE(machine_->idle());
}

// Nothing reaches the hardware unless the user set KELVANE_ALLOW_WRITES=1;
// other values do not count.
struct WriteCase {
    const char* name;
    bool (*write)(Machine&);
    const char* target;
};

// Each entry makes one write through the machine. `target` is the text its refusal must name after
// "refused the ". The PCI write at offset 0x51 is expected to be reported as register 0x50, the
// aligned word that holds it.
const WriteCase kWrites[] = {
    {"wrmsr", [](Machine& m) { return m.wrmsr(0x1A0, 0xDEAD); }, "write of MSR 0x1A0"},
    {"wrpci", [](Machine& m) { return m.wrpci(0, 0, 0, 0x51, 0); }, "write of PCI function 00:00.0 register 0x50"},
    {"port_out", [](Machine& m) { return m.port_out(0x80, 8, 0xC3); }, "8-bit write of port 0x80"},
    {"wrcr0", [](Machine& m) { return m.wrcr0(0x60000011); }, "write of CR0"},
};

// Unset, "0", "yes" and the empty string are each tried with a machine built under that setting.
// None of them may let a write through.
TEST_F(LinuxMachineTest, WritesAreRefusedUnlessAllowed) {
    for (const char* setting : {static_cast<const char*>(nullptr), "0", "yes", ""}) {
        auto value = setting ? std::optional<std::string>(setting) : std::nullopt;
        kv::test::ScopedEnv env(kAllowWritesVariable, value);
        LinuxMachineSetup setup;
        setup.msr = {tmp_.file("dev"), tmp_.file("sys")};
        auto machine = make_linux_machine(setup);
        machine->hold_refusals();
        unsigned writes = 0;
        for (const WriteCase& w : kWrites) {
            EXPECT_FALSE(w.write(*machine)) << w.name;
            Refusals r = machine->refusals();
            // The write count rises by exactly one per refused write, so after the four entries it
            // is 4.
            EXPECT_EQ(r.writes, ++writes) << w.name;
            EXPECT_THAT(r.last, StartsWith(std::string("refused the ") + w.target + ": ")) << w.name;
            EXPECT_THAT(r.last, HasSubstr("KELVANE_ALLOW_WRITES=1")) << w.name;
        }
        // Four refusals share a single reason, because all of them stem from the missing
        // permission.
        EXPECT_EQ(machine->refusals().reasons.size(), 1u) << "one reason for all of them";
    }
    // Every msr file must still hold its preset 0x100 + N, proving the refused wrmsr never reached
    // any processor.
    for (int cpu : allowed_cpus(64)) EXPECT_EQ(get(cpu), 0x100u + cpu) << "processor " << cpu;
}

// MSR requests go to the processor the calling thread was bound to, and
// each thread keeps its own.
TEST_F(LinuxMachineTest, MsrRequestsFollowTheThreadsProcessor) {
    kv::test::ScopedEnv allow(kAllowWritesVariable, "1");
    // At most 8 processors are visited, to keep the test short on large hosts.
    std::vector<int> cpus = allowed_cpus(8);
    ASSERT_FALSE(cpus.empty());
    for (int cpu : cpus) {
        uintptr_t previous = 0;
        // After binding, `sched_getcpu` must report that processor. The read must see its preset,
        // and the write must land in that processor's file only.
        ASSERT_TRUE(machine_->set_affinity(uintptr_t{1} << cpu, previous)) << cpu;
        EXPECT_EQ(sched_getcpu(), cpu);
        uint64_t value = 0;
        ASSERT_TRUE(machine_->rdmsr(kReg, value));
        EXPECT_EQ(value, 0x100u + cpu);
        ASSERT_TRUE(machine_->wrmsr(kReg, 0x200u + cpu));
        EXPECT_EQ(get(cpu), 0x200u + cpu);
    }
    // The per-thread check needs two processors.
    if (cpus.size() < 2) return;

    uintptr_t previous = 0;
    // The main thread is bound to cpus[0] and the other thread to cpus[1]. Each thread's rdmsr
    // must reach its own processor: 0x200 + cpus[1] in the other thread, and still 0x200 + cpus[0]
    // here.
    ASSERT_TRUE(machine_->set_affinity(uintptr_t{1} << cpus[0], previous));
    uint64_t other_thread_value = 0;
    // If the other thread cannot bind, it skips the read and `other_thread_value` stays 0, which
    // fails the check below.
    std::thread other([&] {
        uintptr_t ignored = 0;
        if (machine_->set_affinity(uintptr_t{1} << cpus[1], ignored)) machine_->rdmsr(kReg, other_thread_value);
    });
    other.join();
    EXPECT_EQ(other_thread_value, 0x200u + cpus[1]);
    uint64_t value = 0;
    ASSERT_TRUE(machine_->rdmsr(kReg, value));
    EXPECT_EQ(value, 0x200u + cpus[0]);
}

TEST_F(LinuxMachineTest, SetAffinityHandsBackThePreviousMask) {
    std::vector<int> cpus = allowed_cpus(1);
    ASSERT_FALSE(cpus.empty());
    uintptr_t previous = 0;
    ASSERT_TRUE(machine_->set_affinity(uintptr_t{1} << cpus[0], previous));
    // The first call hands back the starting mask. The second call hands back the single-processor
    // mask the first one set.
    EXPECT_EQ(previous, original_mask_);
    ASSERT_TRUE(machine_->set_affinity(original_mask_, previous));
    EXPECT_EQ(previous, uintptr_t{1} << cpus[0]);
    EXPECT_EQ(current_mask(), original_mask_);
}

// This looks, from bit 63 down, for a processor number that is outside the current mask and at or
// above the configured processor count, so no such processor can exist. On a host with 64
// configured processors none is found, and only the zero mask is tried.
TEST_F(LinuxMachineTest, AMaskWithoutAnOnlineProcessorFailsAndChangesNothing) {
    uintptr_t outside = 0;
    for (int cpu = 63; cpu >= 0; --cpu)
        if (!(original_mask_ >> cpu & 1) && cpu >= static_cast<int>(sysconf(_SC_NPROCESSORS_CONF))) {
            outside = uintptr_t{1} << cpu;
            break;
        }
    testing::internal::CaptureStderr();
    // This marker value must survive both failed calls, showing that `previous` is written only on
    // success.
    uintptr_t previous = 0x5A;
    EXPECT_FALSE(machine_->set_affinity(0, previous));
    if (outside) {
        EXPECT_FALSE(machine_->set_affinity(outside, previous));
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(previous, 0x5Au);
    EXPECT_EQ(current_mask(), original_mask_);
    EXPECT_THAT(err, HasSubstr("none of its processors is online"));
}

// A port the process was not granted reads as all ones at the requested width: 0xFF for 8 bits and
// 0xFFFFFFFF for 32. Each such read is reported on stderr.
TEST_F(LinuxMachineTest, UngrantedPortsReadAllOnes) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(machine_->port_in(0xE805, 8), 0xFFu);
    EXPECT_EQ(machine_->port_in(0xCF8, 32), 0xFFFFFFFFu);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("not granted"));
}

// Function ff:1f.0 is assumed absent unless sysfs lists it. An absent function's read succeeds and
// yields all ones.
TEST_F(LinuxMachineTest, AbsentPciFunctionReadsAllOnes) {
    if (access("/sys/bus/pci/devices/0000:ff:1f.0", F_OK) == 0) GTEST_SKIP() << "ff:1f.0 exists here";
    uint32_t value = 0;
    ASSERT_TRUE(machine_->rdpci(0xFF, 31, 0, 0, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kv::linuxhw
