// The real machine with its kernel interfaces pointed at fixture trees: a
// configuration-space dump for libpci, sysfs "resource" files, /dev/cpu,
// the kernel's module list, configuration and lockdown file.
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>
#include <cerrno>

#include "kelvane/testsupport.h"
#include "linux_machine_parts.h"

namespace kv::linuxhw {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// 00:03.0, a disk controller as a virtual machine shows it: I/O, memory
// and bus mastering on; BAR0 64 ports at 0xC040, BAR1 4 KB at 0xFEBD1000,
// BAR4/5 one 64-bit prefetchable 16 KB range at 0xFE000000.
std::string dump_text() {
    return "00:03.0 SCSI storage controller\n"
           "00: f4 1a 01 10 07 00 10 00 00 00 00 01 00 00 00 00\n"
           "10: 41 c0 00 00 00 10 bd fe 00 00 00 00 00 00 00 00\n"
           "20: 0c 00 00 fe 00 00 00 00 00 00 00 00 f4 1a 02 00\n"
           "30: 00 00 00 00 40 00 00 00 00 00 00 00 0b 01 00 00\n";
}

std::string resource_text() {
    return "0x000000000000c040 0x000000000000c07f 0x0000000000040101\n"
           "0x00000000febd1000 0x00000000febd1fff 0x0000000000040200\n"
           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
           "0x00000000fe000000 0x00000000fe003fff 0x000000000014220c\n"
           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
}

class RealMachineTest : public ::testing::Test {
protected:
    RealMachineTest() {
        kv::test::write_file(tmp_.file("pci.dump"), dump_text());
        fs::create_directories(resource_file().parent_path());
        kv::test::write_file(resource_file(), resource_text());
        // MSR requests go to whichever processor the test runs on.
        const LinuxMachineSetup setup = setup_below(tmp_.path());
        for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_CONF); ++cpu) {
            const std::string n = std::to_string(cpu);
            fs::create_directories(setup.msr.sys_cpu + "/cpu" + n);
            fs::create_directories(setup.msr.dev_cpu + "/" + n);
            kv::test::write_file(setup.msr.dev_cpu + "/" + n + "/msr", std::string(0x300 * 8, '\0'));
        }
    }

    // The kernel's record of 00:03.0's ranges.
    fs::path resource_file() const { return setup_below(tmp_.path()).pci_devices + "/0000:00:03.0/resource"; }

    // Every kernel file from below the fixture's root, the configuration
    // space from the dump.
    std::unique_ptr<Machine> machine() {
        LinuxMachineSetup setup = setup_below(tmp_.path());
        setup.pci.dump_file = tmp_.file("pci.dump");
        setup.kernel.release = "6.1.0-test";
        auto m = make_linux_machine(setup);
        m->hold_refusals();
        return m;
    }

    // The sizing sequence as core runs it: decoding off, all ones, read
    // back, old value and decoding back.
    static uint32_t size_bar(Machine& m, uint8_t reg) {
        uint32_t value = 0, command = 0, mask = 0;
        m.rdpci(0, 3, 0, reg, value);
        m.rdpci(0, 3, 0, 0x04, command);
        m.wrpci(0, 3, 0, 0x04, (command & 0xFFFF) & ~0x3u);
        m.wrpci(0, 3, 0, reg, 0xFFFFFFFF);
        m.rdpci(0, 3, 0, reg, mask);
        m.wrpci(0, 3, 0, reg, value);
        m.wrpci(0, 3, 0, 0x04, command & 0xFFFF);
        return mask;
    }

    kv::test::TempDir tmp_;
};

// The dump back-end cannot be written: any write that reached the device
// would show up as a refused write.
TEST_F(RealMachineTest, BarSizingIsAnsweredFromTheKernelsRecordWithoutTouchingTheDevice) {
    for (const char* allow : {"1", "0"}) {
        kv::test::ScopedEnv env(kAllowWritesVariable, allow);
        auto m = machine();
        EXPECT_EQ(size_bar(*m, 0x10), 0xFFFFFFC1u) << "64 I/O ports";
        EXPECT_EQ(size_bar(*m, 0x14), 0xFFFFF000u) << "4 KB of memory";
        EXPECT_EQ(size_bar(*m, 0x18), 0u) << "an unused BAR";
        EXPECT_EQ(size_bar(*m, 0x20), 0xFFFFC00Cu) << "the low half of the 64-bit range, its type bits kept";
        EXPECT_EQ(size_bar(*m, 0x24), 0xFFFFFFFFu) << "the upper half of the same range";
        Refusals r = m->refusals();
        EXPECT_EQ(r.writes, 0u) << r.last;
        EXPECT_EQ(r.reads, 0u) << r.last;
        uint32_t command = 0, bar = 0;
        ASSERT_TRUE(m->rdpci(0, 3, 0, 0x04, command));
        ASSERT_TRUE(m->rdpci(0, 3, 0, 0x14, bar));
        EXPECT_EQ(command & 0xFFFF, 0x0007u);
        EXPECT_EQ(bar, 0xFEBD1000u);
    }
}

TEST_F(RealMachineTest, WithoutTheKernelsRecordTheProbeIsRefusedNotWritten) {
    kv::test::ScopedEnv env(kAllowWritesVariable, "1");
    fs::remove(resource_file());
    auto m = machine();
    EXPECT_FALSE(m->wrpci(0, 3, 0, 0x14, 0xFFFFFFFF));
    EXPECT_THAT(m->refusals().last, HasSubstr("a live BAR is never written"));
}

// Decoding switched off without a BAR probe after it is an ordinary write:
// it goes to the device when the next request comes, or is refused then.
TEST_F(RealMachineTest, ACommandWriteThatNoProbeFollowsIsWrittenAfterAll) {
    kv::test::ScopedEnv env(kAllowWritesVariable, std::nullopt);
    auto m = machine();
    EXPECT_TRUE(m->wrpci(0, 3, 0, 0x04, 0x0004));
    uint32_t value = 0;
    ASSERT_TRUE(m->rdpci(0, 3, 0, 0x00, value));
    Refusals r = m->refusals();
    EXPECT_EQ(r.writes, 1u);
    EXPECT_THAT(r.last, HasSubstr("write of PCI function 00:03.0 register 0x04"));
}

TEST_F(RealMachineTest, CyrixPortsAreRefusedOnOtherProcessors) {
    uint32_t regs[4] = {};
    auto m = machine();
    ASSERT_TRUE(m->cpuid(0, regs));
    if (regs[1] == 0x69727943) GTEST_SKIP() << "a Cyrix processor";  // "Cyri"
    kv::test::ScopedEnv env(kAllowWritesVariable, "1");
    m->freeport(0x22, 0x23);
    uint32_t value = 0x5A;
    EXPECT_FALSE(m->port_out(0x22, 8, 0xC3));
    EXPECT_FALSE(m->port_in(0x23, 8, value));
    EXPECT_FALSE(m->port_in(0x20, 32, value)) << "a wide access that covers 0x22";
    EXPECT_EQ(value, 0x5Au);
    EXPECT_THAT(m->refusals().last, HasSubstr("only on a Cyrix processor"));
    m->lockport(0x22, 0x23);
}

// ---- What the kernel allows, from its own files.

// The kernel's configuration as /proc/config.gz holds it.
void write_gzip(const std::string& path, const std::string& text) {
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(gzwrite(file, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(file), Z_OK);
}

struct FactsCase {
    const char* name;
    // Paths below the fixture root and their text; a path ending in ".gz"
    // is written compressed, one ending in "/" is an empty folder.
    std::vector<std::pair<std::string, std::string>> files;
    MsrDriver msr;
    const char* lockdown;  // "" for unknown
    PortAccess ports;
    const char* msr_reason;  // part of the message when /dev/cpu/0/msr is missing
};

class KernelFactsTest : public ::testing::TestWithParam<FactsCase> {};

TEST_P(KernelFactsTest, ComeFromTheKernelsFiles) {
    kv::test::TempDir tmp;
    const FactsCase& c = GetParam();
    for (const auto& [path, text] : c.files) {
        if (path.ends_with("/")) {
            fs::create_directories(tmp.file(path));
            continue;
        }
        fs::create_directories(fs::path(tmp.file(path)).parent_path());
        if (path.ends_with(".gz"))
            write_gzip(tmp.file(path), text);
        else
            kv::test::write_file(tmp.file(path), text);
    }
    KernelPaths paths = kernel_paths_below(tmp.path());
    paths.release = "6.1.0-test";
    paths.euid = 1000;
    KernelFacts facts = read_kernel_facts(paths);
    EXPECT_EQ(facts.msr, c.msr);
    EXPECT_EQ(facts.lockdown, c.lockdown) << facts.lockdown_source;
    EXPECT_EQ(facts.ports, c.ports);
    EXPECT_FALSE(facts.root);
    if (c.msr != MsrDriver::Present) {
        EXPECT_THAT(msr_missing_reason(facts), HasSubstr(c.msr_reason));
    }
    EXPECT_THAT(describe(facts), HasSubstr(std::string("lockdown:     ") + (*c.lockdown ? c.lockdown : "unknown")));
}

const char* const kSecurityfsMounted = "sysfs /sys sysfs rw 0 0\nsecurityfs /sys/kernel/security securityfs rw 0 0\n";
const char* const kLockdownNone = "[none] integrity confidentiality\n";
const char* const kLockdownIntegrity = "none [integrity] confidentiality\n";

INSTANTIATE_TEST_SUITE_P(
    Kernels, KernelFactsTest,
    ::testing::Values(
        FactsCase{"MsrPresentNoLockdown",
                  {{"dev/cpu/0/msr", ""}, {"sys/kernel/security/lockdown", kLockdownNone},
                   {"boot/config-6.1.0-test", "CONFIG_X86_MSR=m\nCONFIG_X86_IOPL_IOPERM=y\n"}},
                  MsrDriver::Present, "none", PortAccess::BuiltIn, ""},
        FactsCase{"MsrLoadableLockedDown",
                  {{"lib/modules/6.1.0-test/kernel/arch/x86/kernel/msr.ko.zst", ""},
                   {"lib/modules/6.1.0-test/modules.builtin", "kernel/drivers/char/mem.ko\n"},
                   {"sys/kernel/security/lockdown", kLockdownIntegrity}},
                  MsrDriver::Loadable, "integrity", PortAccess::Unknown, "load it as root: modprobe msr"},
        // A kernel like this computer's: everything in its own
        // /proc/config.gz, lockdown forced by it and securityfs not mounted.
        FactsCase{"ConfigGzNoModulesForcedLockdown",
                  {{"proc/config.gz", "# CONFIG_X86_MSR is not set\n# CONFIG_MODULES is not set\n"
                                      "# CONFIG_X86_IOPL_IOPERM is not set\nCONFIG_SECURITY_LOCKDOWN_LSM=y\n"
                                      "CONFIG_LOCK_DOWN_KERNEL_FORCE_INTEGRITY=y\n"},
                   {"sys/kernel/security/", ""},
                   {"proc/mounts", "sysfs /sys sysfs rw 0 0\n"}},
                  MsrDriver::NotBuilt, "integrity", PortAccess::NotBuilt, "loads no modules; nothing will help"},
        // /proc/config.gz is the running kernel's; /boot may hold another's.
        FactsCase{"ConfigGzBeforeBoot",
                  {{"proc/config.gz", "CONFIG_X86_MSR=m\nCONFIG_X86_IOPL_IOPERM=y\n"},
                   {"boot/config-6.1.0-test", "# CONFIG_X86_MSR is not set\n# CONFIG_X86_IOPL_IOPERM is not set\n"}},
                  MsrDriver::Loadable, "", PortAccess::BuiltIn, "modprobe msr"},
        FactsCase{"BootConfigNotBuilt",
                  {{"boot/config-6.1.0-test", "# CONFIG_X86_MSR is not set\n# CONFIG_X86_IOPL_IOPERM is not set\n"},
                   {"proc/mounts", kSecurityfsMounted}},
                  MsrDriver::NotBuilt, "none", PortAccess::NotBuilt, "nothing will help"},
        // An empty mount point is no answer: securityfs may just not be there.
        FactsCase{"EmptySecurityFolderIsUnknown",
                  {{"sys/kernel/security/", ""}, {"proc/mounts", "sysfs /sys sysfs rw 0 0\n"}},
                  MsrDriver::Unknown, "", PortAccess::Unknown, "configuration cannot be read"},
        FactsCase{"BuiltWithoutLockdown",
                  {{"proc/config.gz", "CONFIG_SECURITY=y\n# CONFIG_SECURITY_LOCKDOWN_LSM is not set\nCONFIG_X86_MSR=y\n"}},
                  MsrDriver::Unknown, "none", PortAccess::BuiltIn, "although this kernel has the driver"},
        FactsCase{"LockdownFromTheCommandLine",
                  {{"proc/config.gz", "CONFIG_SECURITY_LOCKDOWN_LSM=y\nCONFIG_X86_MSR=y\n"},
                   {"proc/cmdline", "root=/dev/sda1 lockdown=confidentiality quiet\n"}},
                  MsrDriver::Unknown, "confidentiality", PortAccess::BuiltIn, "although this kernel has the driver"},
        FactsCase{"NothingKnown", {}, MsrDriver::Unknown, "", PortAccess::Unknown, "modprobe msr"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refusal names the cause the kernel gave and the one action that
// helps, or says that nothing will.
TEST(KernelFactsText, EachRefusalOfPortsNamesTheCauseAndTheOneActionThatHelps) {
    struct Case {
        PortAccess ports;
        const char* lockdown;
        bool root;
        int err;
        const char* says;
    };
    const Case cases[] = {
        {PortAccess::Unknown, "", true, ENOSYS, "built without port access for programs (ioperm: Function not "
                                                 "implemented); nothing will help"},
        {PortAccess::NotBuilt, "none", false, EPERM, "nothing will help"},
        {PortAccess::BuiltIn, "integrity", false, EPERM, "locked down (integrity) and refuses port access; only "
                                                          "booting without lockdown"},
        {PortAccess::BuiltIn, "none", false, EPERM, "port access needs root; run as root"},
        {PortAccess::BuiltIn, "none", true, EPERM, "lacks CAP_SYS_RAWIO); run it with that capability"},
        {PortAccess::BuiltIn, "", true, EPERM, "it may be locked down (mount securityfs"},
    };
    for (const Case& c : cases) {
        KernelFacts facts;
        facts.ports = c.ports;
        facts.lockdown = c.lockdown;
        facts.root = c.root;
        EXPECT_THAT(port_refusal_reason(facts, c.err), HasSubstr(c.says))
            << "lockdown '" << c.lockdown << "', root " << c.root << ", errno " << c.err;
    }
}

TEST(KernelFactsText, AMissingMsrDriverSaysWhetherAnythingHelps) {
    struct Case {
        MsrDriver msr;
        bool modules;
        bool root;
        const char* config;
        const char* says;
        const char* never;
    };
    const Case cases[] = {
        {MsrDriver::NotBuilt, false, true, "/proc/config.gz", "loads no modules; nothing will help", "modprobe"},
        {MsrDriver::NotBuilt, true, false, "/proc/config.gz", "built without the msr driver; nothing will help",
         "modprobe"},
        {MsrDriver::Loadable, true, false, "/boot/config-x", "load it as root: modprobe msr", "nothing"},
        {MsrDriver::Loadable, true, true, "/boot/config-x", "load it: modprobe msr", "as root"},
        {MsrDriver::Unknown, true, false, "", "cannot be read to say why", "nothing will"},
    };
    for (const Case& c : cases) {
        KernelFacts facts;
        facts.msr = c.msr;
        facts.modules = c.modules;
        facts.root = c.root;
        facts.config_source = c.config;
        const std::string reason = msr_missing_reason(facts);
        EXPECT_THAT(reason, HasSubstr(c.says));
        EXPECT_THAT(reason, Not(HasSubstr(c.never)));
    }
}

TEST(KernelFactsText, ARootWriteRefusedByTheKernelNamesTheLockdown) {
    KernelFacts facts;
    facts.root = true;
    facts.lockdown = "integrity";
    EXPECT_THAT(locked_down_reason(facts, "PCI configuration writes"),
                HasSubstr("locked down (integrity) and refuses PCI configuration writes; only booting without"));
    facts.lockdown = "";
    EXPECT_THAT(locked_down_reason(facts, "MSR writes"), HasSubstr("Operation not permitted"));
    EXPECT_THAT(locked_down_reason(facts, "MSR writes"), HasSubstr("mount -t securityfs"));
}

}  // namespace
}  // namespace kv::linuxhw
