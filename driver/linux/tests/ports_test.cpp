#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "io_ports.h"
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
    Kernel kernel{KernelPaths{}};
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

}  // namespace
}  // namespace kv::linuxhw
