#include <utility>

#include <gtest/gtest.h>

#include "fixture.h"
#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/platform/files.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/services.h"

using namespace kv::test;

namespace {

uint32_t read_vendor() {
    pci_address a{0, 0, 0, 0};
    uint32_t v = 0;
    drv_cmd(DRV_RDPCI, reinterpret_cast<uintptr_t>(&a), 0, 0, &v, 4);
    return v;
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        machine.pci.emplace_back("00:00.0", 0x8086, 0x7190, 0x06, 0x00);
        machine.activate();
    }
    FixtureMachine machine{"win98"};
};

TEST_F(Channel, RequestsFailUntilTheChannelIsOpen) {
    EXPECT_EQ(drv_cmd(DRV_RDPCI, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(rdpci(0, 0, 0, 0), 0u);
    ASSERT_EQ(load_driver(), 1);
    EXPECT_EQ(rdpci(0, 0, 0, 0), 0x71908086u);
    EXPECT_EQ(unload_driver(), 1);
    EXPECT_EQ(rdpci(0, 0, 0, 0), 0u);
}

TEST_F(Channel, OpenAndCloseAreCountedByCalls) {
    ASSERT_EQ(load_driver(), 1);
    EXPECT_EQ(load_driver(), 1);
    EXPECT_EQ(unload_driver(), 1);
    EXPECT_EQ(read_vendor(), 0x71908086u) << "one unload_driver left the channel open";
    EXPECT_EQ(unload_driver(), 1);
    EXPECT_EQ(read_vendor(), 0u);
}

TEST_F(Channel, RequestOfAnUnknownCommandFails) {
    ASSERT_EQ(load_driver(), 1);
    uint32_t out = 0;
    EXPECT_EQ(drv_cmd(999, 0, 0, 0, &out, 4), 0);
    EXPECT_EQ(drv_cmd(DRV_RDMSR, 0x10, 0, 0, &out, 4), 0) << "an 8-byte answer needs 8 bytes";
    unload_driver();
}

TEST(ChannelLayout, RecordsHaveTheirFixedSizes) {
    EXPECT_EQ(sizeof(drv_request), 20u);
    EXPECT_EQ(sizeof(msr_value), 8u);
    EXPECT_EQ(sizeof(pci_address), 4u);
    EXPECT_EQ(DRV_IOCTL_NT, 0x9C406000u);
    EXPECT_EQ(DRV_IOCTL_9X, 20000u);
}

TEST(SystemTests, FollowTheMachinesSystem) {
    struct Case {
        const char* os;
        uint8_t nt;
        uint8_t win5;
    } cases[] = {{"win95", 0, 0}, {"win98", 0, 0}, {"nt4", 1, 0}, {"win2000", 1, 1}};
    for (const auto& c : cases) {
        FixtureMachine m(c.os);
        m.activate();
        EXPECT_EQ(WinNT(), c.nt) << c.os;
        EXPECT_EQ(Win5(), c.win5) << c.os;
    }
}

TEST(SystemTests, MemorySizeIsTheMachines) {
    for (const auto& [name, megabytes] : {std::pair{"p2-440bx", 128u}, std::pair{"dual-p3-440bx", 256u}}) {
        ShippedMachine machine(name);
        EXPECT_EQ(physical_memory(), uint64_t{megabytes} << 20) << name;
    }
}

// On the NT family the device opens only while the helper service runs; the
// service is installed with the driver file of the system's version.
TEST(Service, InstallsTheDriverFileOfTheSystemAndStartsIt) {
    struct Case {
        const char* os;
        const char* file;
    } cases[] = {{"nt4", "/kelvan.sys"}, {"win2000", "/kelvan2k.sys"}};
    for (const auto& c : cases) {
        FixtureMachine m(c.os);
        m.activate();
        kv::platform::services::Manager services;
        services.remove("Kelvan");
        EXPECT_EQ(start_service(), 1u) << c.os;
        auto config = services.config("Kelvan");
        ASSERT_TRUE(config) << c.os;
        EXPECT_TRUE(config->binary_path.ends_with(c.file)) << config->binary_path;
        EXPECT_EQ(config->display_name, "Kelvane NT helper");
        EXPECT_EQ(services.state("Kelvan"), kv::platform::services::State::Running);

        // Finding it running is the normal case: nothing is said, nothing written.
        const auto before = kv::platform::version_of(kv::platform::RegistryStore::system().path());
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(start_service(), 1u) << "a running service counts as started";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(kv::platform::version_of(kv::platform::RegistryStore::system().path()), before);

        ASSERT_EQ(load_driver(), 1);
        EXPECT_EQ(stop_service(), 1u);
        unload_driver();
        EXPECT_EQ(load_driver(), 0) << "the device must not open while the service is stopped";
        unload_driver();
    }
}

TEST(Service, ReinstallKeepsOneRecordAndADriverFileThatIsMissingFailsTheStart) {
    FixtureMachine m("win2000");
    m.activate();
    kv::platform::services::Manager services;
    services.remove("Kelvan");
    kv::test::TempDir empty;
    install_service(empty.path().c_str());
    install_service(empty.path().c_str());  // exists: reconfigured, not duplicated
    auto config = services.config("Kelvan");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->binary_path, empty.path() + "/kelvan2k.sys");
    EXPECT_EQ(config->display_name, "Kelvan");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(start_service(), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Core.dll: Failed to start service\n");
    EXPECT_EQ(load_driver(), 0);
    unload_driver();
    uninstall_service();
    EXPECT_FALSE(services.exists("Kelvan"));
}

TEST(Service, DoesNothingOnWindows9x) {
    FixtureMachine m("win98");
    m.activate();
    EXPECT_EQ(start_service(), 0u);
    EXPECT_EQ(stop_service(), 0u);
    install_service(nullptr);
    EXPECT_FALSE(kv::platform::services::Manager().exists("Kelvan"));
}

}  // namespace
