#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io_ports.h"
#include "kelvane/testsupport.h"
#include "unprivileged.h"

namespace kv::linuxhw {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// A port this thread holds no grant for is never touched (the instruction
// would end the program with SIGSEGV): the access is refused, counted, and
// a read leaves the caller's value alone.
TEST(LinuxPorts, UngrantedAccessesAreRefusedAndCounted) {
    Notices notices;
    Kernel kernel{KernelPaths{}};
    IoPorts ports(notices, kernel);
    testing::internal::CaptureStderr();
    for (int width : {8, 16, 32}) {
        uint32_t value = 0x5A;
        EXPECT_FALSE(ports.in(0x295, width, value)) << width << " bits";
        EXPECT_EQ(value, 0x5Au);
    }
    EXPECT_FALSE(ports.out(0x22, 8, 0xC3));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("refused the 8-bit read of port 0x295: the port was not granted to this thread "
                               "first (freeport)"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one reason, said once: " << err;
    Refusals r = notices.refusals();
    EXPECT_EQ(r.reads, 3u);
    EXPECT_EQ(r.writes, 1u);
}

TEST(LinuxPorts, WidthsOtherThan8_16_32AreRefused) {
    Notices notices;
    Kernel kernel{KernelPaths{}};
    IoPorts ports(notices, kernel);
    testing::internal::CaptureStderr();
    uint32_t value = 0;
    EXPECT_FALSE(ports.in(0x80, 12, value));
    EXPECT_FALSE(ports.out(0x80, 64, 0));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("8, 16 or 32 bits"));
}

TEST(LinuxPorts, AReversedRangeIsRefusedAndItsUseSaysWhy) {
    Notices notices;
    Kernel kernel{KernelPaths{}};
    IoPorts ports(notices, kernel);
    EXPECT_FALSE(ports.grant(0x23, 0x22));
    EXPECT_FALSE(ports.withdraw(0x23, 0x22));
    notices.hold(true);
    uint32_t value = 0;
    EXPECT_FALSE(ports.in(0x22, 8, value));
    EXPECT_THAT(notices.refusals().last, HasSubstr("the first port is above the last"));
}

// Where the kernel grants ports (root, ioperm built in): a grant covers
// exactly first..last, each byte of a wider access must be covered, and
// the withdrawal ends it.
TEST(LinuxPorts, AGrantCoversExactlyItsRangeUntilWithdrawn) {
    Notices notices;
    // A kernel table in which no driver holds the POST code port.
    kv::test::TempDir tmp;
    kv::test::write_file(tmp.file("ioports"), "0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n");
    KernelPaths paths;
    paths.proc = tmp.path();
    Kernel kernel{paths};
    IoPorts ports(notices, kernel);
    notices.hold(true);
    if (!ports.grant(0x80, 0x80)) GTEST_SKIP() << "no port access here";

    EXPECT_TRUE(IoPorts::granted(0x80, 8));
    EXPECT_FALSE(IoPorts::granted(0x80, 16));  // 0x81 is not granted
    EXPECT_FALSE(IoPorts::granted(0x7F, 16));
    uint32_t value = 0;
    EXPECT_TRUE(ports.in(0x80, 8, value));  // the POST code port: reading it is harmless

    EXPECT_TRUE(ports.withdraw(0x80, 0x80));
    EXPECT_FALSE(IoPorts::granted(0x80, 8));
    EXPECT_FALSE(ports.in(0x80, 8, value));
}

TEST(LinuxPorts, AccessAtTheTopOfThePortSpaceDoesNotWrapAround) {
    EXPECT_FALSE(IoPorts::granted(0xFFFE, 32));
}

TEST(LinuxPorts, WithoutRootTheUseOfARefusedGrantSaysWhy) {
    auto child = test::run_unprivileged([] {
        Notices notices;
        Kernel kernel{KernelPaths{}};
        IoPorts ports(notices, kernel);
        if (ports.grant(0x22, 0x23)) return 1;
        if (IoPorts::granted(0x22, 8)) return 2;
        uint32_t value = 0;
        return ports.in(0x22, 8, value) ? 3 : 0;
    });
    if (!child.ran) GTEST_SKIP() << "cannot run a child without root";
    EXPECT_EQ(child.status, 0) << child.stderr_text;
    EXPECT_THAT(child.stderr_text, AnyOf(HasSubstr("port access needs root; run as root"),
                                         HasSubstr("nothing will help"), HasSubstr("locked down")));
}

// A period board with its monitor chip's and SMBus host's drivers loaded,
// as root sees the table.
constexpr const char* kBoardPorts =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0080-008f : dma page reg\n"
    "  0290-0297 : pnp 00:0a\n"
    "    0295-0296 : w83781d\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  e400-e43f : 0000:00:07.3\n"
    "  e800-e80f : 0000:00:07.3\n"
    "    e800-e807 : piix4_smbus\n"
    "  ec00-ec0f : 0000:00:07.1\n";

TEST(LinuxPorts, AClaimIsADriversOrTheKernelsNotABusWindowOrReservation) {
    const struct {
        uint16_t first, last;
        const char* owner;
    } cases[] = {
        {0x295, 0x296, "w83781d"},
        {0x290, 0x291, ""},  // the PnP reservation around the chip's ports
        {0xE800, 0xE806, "piix4_smbus"},
        {0xE400, 0xE43F, ""},  // a PCI function's range that no driver took
        {0xEC00, 0xEC00, ""},
        {0x80, 0x80, "dma page reg"},
        {0xCF8, 0xCFF, "PCI conf1"},
        {0x1F, 0x22, "dma1"},
        {0x22, 0x23, ""},
    };
    for (const auto& c : cases) {
        const PortClaim claim = port_claim(kBoardPorts, c.first, c.last);
        EXPECT_EQ(claim.owner, c.owner) << std::hex << c.first << "-" << c.last;
        EXPECT_FALSE(claim.hidden);
    }
    // What an ordinary user sees: every range 0000-0000.
    const PortClaim hidden = port_claim("0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n", 0x295, 0x296);
    EXPECT_TRUE(hidden.hidden);
    EXPECT_FALSE(port_claim("", 0x295, 0x296).hidden);
}

// Ports a driver holds are never asked for: the refusal names the driver,
// and the kernel is not asked (whatever ioperm would have said).
TEST(LinuxPorts, PortsHeldByADriverAreNotAskedFor) {
    kv::test::TempDir tmp;
    kv::test::write_file(tmp.file("ioports"), kBoardPorts);
    KernelPaths paths;
    paths.proc = tmp.path();
    paths.boot = tmp.file("boot");
    paths.release = "6.1.0-test";
    Notices notices;
    notices.hold(true);
    Kernel kernel{paths};
    IoPorts ports(notices, kernel);
    for (auto [first, last] : {std::pair<uint16_t, uint16_t>{0x295, 0x296}, {0xE800, 0xE806}}) {
        EXPECT_FALSE(ports.grant(first, last));
        uint32_t value = 0;
        EXPECT_FALSE(ports.in(first, 8, value));
    }
    EXPECT_THAT(notices.refusals().reasons,
                ::testing::ElementsAre(HasSubstr("ports 0x295-0x296 are held by the kernel's w83781d"),
                                       HasSubstr("ports 0xE800-0xE806 are held by the kernel's piix4_smbus")));
}

}  // namespace
}  // namespace kv::linuxhw
