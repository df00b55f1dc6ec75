/*
 * Tests `PciConfig` through three routes: a libpci hex dump file, a sysfs tree of per-function
 * config files built in a temporary directory, and the running host's own sysfs. Absent functions
 * must read as all ones without a message. Registers a present function does not hand over must be
 * refused, with the caller's value untouched and a message naming the register and the action
 * needed. A library that cannot load must cost one line of stderr. The default libpci must stay
 * unmapped until the first request. Host tests skip when sysfs has no PCI functions or the needed
 * privilege is missing.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include "kelvane/testsupport.h"
#include "pci_config.h"
#include "unprivileged.h"

namespace kv::linuxhw {
namespace {

// The kernel facts of this system, for the messages.
Kernel& host_kernel() {
    // Built once from the host's default paths and shared by every test that passes it.
    static Kernel kernel{KernelPaths{}};
    return kernel;
}

using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// A hex listing of configuration space: 00:00.0 with all 256 bytes (byte n
// holds n, after the vendor and device words), 00:07.0 with only the 64 bytes
// an ordinary user gets from Linux.
std::string dump_text() {
    // The text follows libpci's dump format: a header line per function, then rows of "oo:" and 16
    // hex bytes. The first function has 16 rows (256 bytes) and the second has 4 rows (64 bytes).
    std::string text = "00:00.0 Host bridge\n";
    for (int row = 0; row < 16; ++row) {
        char line[80];
        int n = std::snprintf(line, sizeof line, "%02x:", row * 16);
        for (int col = 0; col < 16; ++col) {
            int off = row * 16 + col;
            // Offsets 0..3 get fixed identifier bytes; every other byte n holds n.
            int byte = off == 0 ? 0x86 : off == 1 ? 0x80 : off == 2 ? 0x90 : off == 3 ? 0x71 : off;
            n += std::snprintf(line + n, sizeof line - n, " %02x", byte);
        }
        text += std::string(line) + "\n";
    }
    text += "\n00:07.0 ISA bridge\n";
    text += "00: 86 80 10 71 07 00 80 02 02 00 01 06 00 00 80 00\n";
    for (int row = 1; row < 4; ++row) text += std::to_string(row) + "0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    return text;
}

class LinuxPciDumpTest : public ::testing::Test {
protected:
    // Every test starts from the same dump file. `options()` names only that file and leaves the
    // library at its default.
    LinuxPciDumpTest() { kv::test::write_file(tmp_.file("pci.dump"), dump_text()); }
    PciConfig::Options options() const { return {tmp_.file("pci.dump")}; }

    kv::test::TempDir tmp_;
    Notices notices_;
};

// Bytes 0x50..0x53 hold 50 51 52 53 and read back as 0x53525150. Likewise 0xFC..0xFF read back as
// 0xFFFEFDFC.
TEST_F(LinuxPciDumpTest, ReadsLittleEndianWordsOfThePresentFunction) {
    PciConfig pci(options(), notices_, host_kernel());
    uint32_t value = 0;
    ASSERT_TRUE(pci.read(0, 0, 0, 0x00, value));
    EXPECT_EQ(value, 0x71908086u);
    ASSERT_TRUE(pci.read(0, 0, 0, 0x50, value));
    EXPECT_EQ(value, 0x53525150u);
    ASSERT_TRUE(pci.read(0, 0, 0, 0xFC, value));
    EXPECT_EQ(value, 0xFFFEFDFCu);
}

TEST_F(LinuxPciDumpTest, AnUnalignedOffsetReadsTheWordThatHoldsIt) {
    PciConfig pci(options(), notices_, host_kernel());
    // Offsets 0x51, 0x52 and 0x53 all fall in the word at 0x50 and return it whole.
    for (uint8_t off : {0x51, 0x52, 0x53}) {
        uint32_t value = 0;
        ASSERT_TRUE(pci.read(0, 0, 0, off, value));
        EXPECT_EQ(value, 0x53525150u) << "offset " << int(off);
    }
}

TEST_F(LinuxPciDumpTest, AbsentFunctionsReadAllOnesQuietly) {
    PciConfig pci(options(), notices_, host_kernel());
    testing::internal::CaptureStderr();
    // The cases cover a missing device (00:1f.0), a missing function (00:00.1), a high bus
    // (ff:1f.7) and a bus with no devices at all (01:00.0).
    for (auto [bus, dev, fn, off] : {std::tuple{0, 31, 0, 0x00}, {0, 0, 1, 0x00}, {0xFF, 31, 7, 0x40}, {1, 0, 0, 0xFC}}) {
        uint32_t value = 0;
        EXPECT_TRUE(pci.read(bus, dev, fn, off, value));
        EXPECT_EQ(value, 0xFFFFFFFFu) << bus << ":" << dev << "." << fn;
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
}

// What Linux shows an ordinary user: no invented 0xFF bytes for registers
// that were not read.
TEST_F(LinuxPciDumpTest, AnUnreadableRegisterOfAPresentFunctionIsRefused) {
    PciConfig pci(options(), notices_, host_kernel());
    uint32_t value = 0x1234;
    // Offset 0x3C is the last word of the 64-byte listing, all zeros. Offset 0x40 is past the
    // listing and must be refused.
    ASSERT_TRUE(pci.read(0, 7, 0, 0x3C, value));
    EXPECT_EQ(value, 0u);
    value = 0x1234;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pci.read(0, 7, 0, 0x40, value));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 0x1234u);
    EXPECT_THAT(err, HasSubstr("0x40"));
}

// libpci's error callback would end the program; here the error becomes a
// refused request and the access keeps working.
TEST_F(LinuxPciDumpTest, ALibpciErrorRefusesTheRequestAndTheProgramGoesOn) {
    PciConfig pci(options(), notices_, host_kernel());
    testing::internal::CaptureStderr();
    // A dump back end rejects writes. The failed write must not stop the read that follows from
    // succeeding.
    EXPECT_FALSE(pci.write(0, 0, 0, 0x50, 0));  // dump files cannot be written
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("not supported"));
    uint32_t value = 0;
    ASSERT_TRUE(pci.read(0, 0, 0, 0x50, value));
    EXPECT_EQ(value, 0x53525150u);
}

TEST_F(LinuxPciDumpTest, ABackEndThatCannotStartRefusesEveryRequestWithOneMessage) {
    // The dump file does not exist, so the back end cannot start. All three requests are refused,
    // yet exactly one stderr line is written.
    PciConfig pci({tmp_.file("missing.dump")}, notices_, host_kernel());
    testing::internal::CaptureStderr();
    uint32_t value = 0x55;
    EXPECT_FALSE(pci.read(0, 0, 0, 0, value));
    EXPECT_FALSE(pci.read(0xFF, 31, 0, 0, value));
    EXPECT_FALSE(pci.write(0, 0, 0, 0x50, 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value, 0x55u);
    EXPECT_THAT(err, HasSubstr("libpci could not reach PCI configuration space"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The kernel's sysfs PCI tree as a fixture: 00:00.0 with all 256 bytes of
// its configuration (byte n holds n), 00:07.0 with the 64 bytes an ordinary
// user's read gets, 00:09.0 whose config is no readable file.
class LinuxPciSysfsTest : public ::testing::Test {
protected:
    LinuxPciSysfsTest() {
        // In `full`, byte i holds i. In `user`, byte i holds 0xA0 + i % 16, so bytes 0x3C..0x3F
        // are AC AD AE AF.
        std::string full(256, '\0'), user(64, '\0');
        for (int i = 0; i < 256; ++i) full[i] = static_cast<char>(i);
        for (int i = 0; i < 64; ++i) user[i] = static_cast<char>(0xA0 + i % 16);
        put("0000:00:00.0", full);
        put("0000:00:07.0", user);
        // Function 00:09.0 gets a directory where its config file would be, so opening it fails
        // with "Is a directory".
        fs::create_directories(tmp_.file("sys/bus/pci/devices/0000:00:09.0/config"));
    }
    void put(const std::string& function, const std::string& config) {
        const std::string dir = tmp_.file("sys/bus/pci/devices/" + function);
        fs::create_directories(dir);
        kv::test::write_file(dir + "/config", config);
    }
    std::string config_of(const std::string& function) const {
        std::ifstream in(tmp_.file("sys/bus/pci/devices/" + function + "/config"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    PciConfig::Options options() const {
        PciConfig::Options o;
        o.sysfs_dir = tmp_.file("sys/bus/pci");
        o.library = "libkelvane-no-such-library.so";  // the kernel's files must do without it
        return o;
    }
    // The kernel facts of an ordinary user or of root.
    Kernel& kernel(bool root) {
        KernelPaths paths;
        paths.euid = root ? 0 : 1000;
        // Points lockdown at a path that does not exist, and proc into the temporary tree.
        paths.lockdown = tmp_.file("no-lockdown");
        paths.proc = tmp_.file("proc");
        return root ? root_.emplace(paths) : user_.emplace(paths);
    }

    kv::test::TempDir tmp_;
    Notices notices_;
    std::optional<Kernel> root_, user_;
};

TEST_F(LinuxPciSysfsTest, ReadsTheFunctionsConfigFileWithoutLibpci) {
    PciConfig pci(options(), notices_, kernel(true));
    testing::internal::CaptureStderr();
    // Dev 7 at 0x3C reads 0xAFAEADAC, the last word of its 64 bytes. Offset 0x53 returns the
    // aligned word at 0x50.
    const struct { uint8_t dev, off; uint32_t value; } cases[] = {
        {0, 0x00, 0x03020100u}, {0, 0x53, 0x53525150u}, {0, 0xFC, 0xFFFEFDFCu},
        {7, 0x3C, 0xAFAEADACu},
        {31, 0x00, 0xFFFFFFFFu},  // not listed by the kernel: no function there
    };
    for (const auto& c : cases) {
        uint32_t value = 0;
        ASSERT_TRUE(pci.read(0, c.dev, 0, c.off, value)) << int(c.dev) << " " << int(c.off);
        EXPECT_EQ(value, c.value) << int(c.dev) << " " << int(c.off);
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), IsEmpty());
}

TEST_F(LinuxPciSysfsTest, ARegisterTheKernelDoesNotHandOverIsRefusedNeverInvented) {
    // Each case asks for register 0x40. For a non-root user, function 7 is refused as root-only.
    // For root, function 7's file is too short, and function 9's config is a directory whose error
    // text is passed through.
    const struct { bool root; uint8_t dev; const char* says; } cases[] = {
        {false, 7, "from 0x40 up can be read only by root; run as root"},
        {true, 7, "its configuration file ends before the register"},
        {true, 9, "Is a directory"},
    };
    // Each case gets its own Notices and its own PciConfig.
    for (const auto& c : cases) {
        Notices notices;
        PciConfig pci(options(), notices, kernel(c.root));
        uint32_t value = 0x1234;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pci.read(0, c.dev, 0, 0x40, value));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, 0x1234u);
        EXPECT_THAT(err, HasSubstr("register 0x40")) << err;
        EXPECT_THAT(err, HasSubstr(c.says)) << err;
    }
}

TEST_F(LinuxPciSysfsTest, WritesGoToTheFunctionsConfigFile) {
    PciConfig pci(options(), notices_, kernel(true));
    // The write at 0x52 lands on the word at 0x50 as 0D F0 FE CA. Bytes 0x4F and 0x54 stay
    // untouched and the file stays at 256 bytes.
    ASSERT_TRUE(pci.write(0, 0, 0, 0x52, 0xCAFEF00Du));  // the word at 0x50
    const std::string config = config_of("0000:00:00.0");
    ASSERT_EQ(config.size(), 256u);
    EXPECT_EQ(config.substr(0x4F, 6), std::string("\x4F\x0D\xF0\xFE\xCA\x54", 6));
    uint32_t value = 0;
    ASSERT_TRUE(pci.read(0, 0, 0, 0x50, value));
    EXPECT_EQ(value, 0xCAFEF00Du);
    // A write to an unlisted function succeeds without creating any directory for it.
    EXPECT_TRUE(pci.write(0, 31, 0, 0x50, 1));  // no function there: the write goes nowhere
    EXPECT_FALSE(fs::exists(tmp_.file("sys/bus/pci/devices/0000:00:1f.0")));
}

// Writing function 9's directory fails for both users. A non-root user is told to run as root, and
// root gets the kernel's error text.
TEST_F(LinuxPciSysfsTest, AWriteTheKernelRefusesIsRefusedWithTheHelpfulAction) {
    const struct { bool root; uint8_t dev; const char* says; } cases[] = {
        {false, 9, "needs root; run as root"},
        {true, 9, "the kernel refused it: Is a directory"},
    };
    for (const auto& c : cases) {
        Notices notices;
        PciConfig pci(options(), notices, kernel(c.root));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pci.write(0, c.dev, 0, 0x50, 1));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(c.says)) << err;
    }
}

// A kernel without the sysfs PCI tree: libpci is loaded to find another way.
TEST_F(LinuxPciSysfsTest, WithoutTheKernelsTreeLibpciIsTheWay) {
    // The sysfs tree is pointed at a path that does not exist, so the request goes to libpci. The
    // library named in `options()` cannot be loaded, so the read fails with a message naming it.
    PciConfig::Options o = options();
    o.sysfs_dir = tmp_.file("no-sysfs");
    PciConfig pci(o, notices_, kernel(true));
    uint32_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pci.read(0, 0, 0, 0, value));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("libkelvane-no-such-library.so could not be loaded"));
}

// Without a usable libpci the PCI requests are refused, with one line that
// names the library and why it did not load, and the program goes on.
TEST_F(LinuxPciDumpTest, WithoutAUsableLibraryEveryRequestIsRefusedWithOneMessage) {
    struct Case {
        const char* library;
        const char* why;  // part of the loader's explanation
    };
    // The first library does not exist, so the loader's own error is expected. The second is libc,
    // which loads but has no `pci_alloc`, so that missing symbol is named.
    const Case cases[] = {
        {"libkelvane-no-such-library.so.3", "cannot open shared object file"},
        {"libc.so.6", "pci_alloc"},  // loads, but is not libpci
    };
    for (const Case& c : cases) {
        Notices notices;
        // The dump file is valid, so every refusal below comes from the library alone. Three
        // refused requests still produce exactly one line.
        PciConfig pci({tmp_.file("pci.dump"), c.library}, notices, host_kernel());
        testing::internal::CaptureStderr();
        uint32_t value = 0x55;
        EXPECT_FALSE(pci.read(0, 0, 0, 0, value));
        EXPECT_FALSE(pci.read(0, 7, 0, 0x3C, value));
        EXPECT_FALSE(pci.write(0, 0, 0, 0x50, 1));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, 0x55u) << c.library;
        EXPECT_THAT(err, HasSubstr(std::string(c.library) + " could not be loaded (")) << c.library;
        EXPECT_THAT(err, HasSubstr(c.why)) << c.library;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// The default library is loaded by the first request, not before: a process
// that makes none never maps it. The check runs in a fresh process (the
// "threadsafe" style starts the test program again), where no earlier test
// has loaded it.
TEST_F(LinuxPciDumpTest, TheLibraryIsLoadedByTheFirstRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With RTLD_NOLOAD, dlopen returns non-null only if the library is already mapped in this
    // process.
    auto loaded = [] { return dlopen("libpci.so.3", RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    // In the child process, exit code 1 means the library was loaded by construction alone. Code 2
    // means the read failed or returned the wrong identifiers. Code 3 means the read worked
    // without loading the library. Only 0 passes.
    EXPECT_EXIT(
        {
            PciConfig pci(options(), notices_, host_kernel());
            if (loaded()) std::_Exit(1);
            uint32_t value = 0;
            if (!pci.read(0, 0, 0, 0x00, value) || value != 0x71908086u) std::_Exit(2);
            std::_Exit(loaded() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// ---- The running system's PCI functions, through sysfs.

struct HostFunction {
    unsigned bus = 0, dev = 0, fn = 0;
    // Kept in the same layout as configuration dword 0, where the vendor sits at offset 0 in the
    // low half. For example, vendor 0x1234 and device 0x5678 give 0x56781234.
    uint32_t id = 0;  // device << 16 | vendor, from sysfs's own attribute files
};

// Returns the first domain-0 function in sorted name order, or nothing if the sysfs tree is
// missing or lists no domain-0 function. Other domains are skipped because reads take only bus,
// device and function.
std::optional<HostFunction> first_host_function() {
    const fs::path root = "/sys/bus/pci/devices";
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        HostFunction f;
        unsigned domain = 0;
        if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &f.bus, &f.dev, &f.fn) != 4 || domain != 0) continue;
        // sysfs writes the vendor and device as "0x" followed by hex digits. `std::stoul` in base
        // 16 accepts that prefix.
        unsigned long vendor = std::stoul(kv::test::read_file((root / name / "vendor").string()), nullptr, 16);
        unsigned long device = std::stoul(kv::test::read_file((root / name / "device").string()), nullptr, 16);
        f.id = static_cast<uint32_t>(device << 16 | vendor);
        return f;
    }
    return std::nullopt;
}

bool listed_by_sysfs(int bus, int dev, int fn) {
    char name[64];
    // Builds the domain-0 sysfs name, such as 0000:ff:1f.3.
    std::snprintf(name, sizeof name, "/sys/bus/pci/devices/0000:%02x:%02x.%x", bus, dev, fn);
    return access(name, F_OK) == 0;
}

// Functions sysfs lists are skipped. The rest must read all ones, and the test is skipped only
// when none of the eight is absent.
TEST(LinuxPciHost, AbsentFunctionsOnBusFFDevice31ReadAllOnes) {
    Notices notices;
    PciConfig pci({}, notices, host_kernel());
    int checked = 0;
    for (int fn = 0; fn < 8; ++fn) {
        if (listed_by_sysfs(0xFF, 31, fn)) continue;  // some servers do have functions there
        uint32_t value = 0;
        ASSERT_TRUE(pci.read(0xFF, 31, fn, 0, value)) << "function " << fn;
        EXPECT_EQ(value, 0xFFFFFFFFu) << "function " << fn;
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "every function of ff:1f exists here";
}

TEST(LinuxPciHost, APresentFunctionReadsItsIdentifiers) {
    auto f = first_host_function();
    if (!f) GTEST_SKIP() << "no PCI functions in sysfs";
    Notices notices;
    PciConfig pci({}, notices, host_kernel());
    uint32_t value = 0;
    // Dword 0 read through the default options must match sysfs's own vendor and device files.
    ASSERT_TRUE(pci.read(f->bus, f->dev, f->fn, 0, value));
    EXPECT_EQ(value, f->id);
}

TEST(LinuxPciHost, WithoutRootRegistersFrom0x40AreRefusedWithOneMessage) {
    auto f = first_host_function();
    if (!f) GTEST_SKIP() << "no PCI functions in sysfs";
    // The child returns 1 if the readable header word is wrong. It returns 2 if any dword from
    // 0x40 to 0xFC reads. All 48 refusals must share one stderr line.
    auto child = test::run_unprivileged([&] {
        Notices notices;
        Kernel kernel{KernelPaths{}};
        PciConfig pci({}, notices, kernel);
        uint32_t value = 0;
        if (!pci.read(f->bus, f->dev, f->fn, 0, value) || value != f->id) return 1;
        for (int off = 0x40; off < 0x100; off += 4)
            if (pci.read(f->bus, f->dev, f->fn, off, value)) return 2;
        return 0;
    });
    if (!child.ran) GTEST_SKIP() << "cannot run a child without root";
    EXPECT_EQ(child.status, 0) << child.stderr_text;
    EXPECT_THAT(child.stderr_text, HasSubstr("from 0x40 up can be read only by root; run as root"));
    EXPECT_EQ(std::count(child.stderr_text.begin(), child.stderr_text.end(), '\n'), 1) << child.stderr_text;
}

// As root, all 64 dwords from 0x00 to 0xFC must read without a refusal.
TEST(LinuxPciHost, AsRootTheWholeConfigurationSpaceReads) {
    auto f = first_host_function();
    if (!f) GTEST_SKIP() << "no PCI functions in sysfs";
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    Notices notices;
    PciConfig pci({}, notices, host_kernel());
    for (int off = 0; off < 0x100; off += 4) {
        uint32_t value = 0;
        EXPECT_TRUE(pci.read(f->bus, f->dev, f->fn, off, value)) << "offset " << off;
    }
}

}  // namespace
}  // namespace kv::linuxhw
