/*
 * Tests a service manager that keeps Windows-style service records in a registry text file. Each
 * test works through a fixture Manager bound to a store in a fresh temporary folder, then checks
 * return codes, states and the raw values written to the store. Service state lives only in the
 * store file, so a second Manager on the same path sees and changes what the first one did. Names
 * compare without case, and a failed call leaves the store as it was.
 */
#include "kelvane/platform/services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kelvane/platform/registry.h"
#include "kelvane/testsupport.h"

namespace {

namespace svc = kv::platform::services;
using kv::platform::RegistryStore;
using kv::test::TempDir;

// The registry key that holds the record of the service named Kelvan; the record test reads its
// values straight from the store under this key.
const std::string kKey = "System\\CurrentControlSet\\Services\\Kelvan";

class ServicesTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order, so the folder must exist before the store and
    // driver paths are built, and the store path must be set before the manager is made.
    TempDir dir;
    std::string reg = dir.file("kelvane.reg");
    std::string driver = dir.file("kelvan2k.sys");
    svc::Manager manager{reg};

    // Sets only the binary path and display name; the record test shows that create then stores a
    // kernel driver, auto start and normal error control.
    svc::Config driver_config() const {
        svc::Config c;
        c.binary_path = driver;
        c.display_name = "Kelvane NT helper";
        return c;
    }
};

TEST_F(ServicesTest, LifeOfAService) {
    EXPECT_FALSE(manager.exists("Kelvan"));
    EXPECT_EQ(manager.state("Kelvan"), std::nullopt);

    ASSERT_EQ(manager.create("Kelvan", driver_config()), svc::kErrorSuccess);
    EXPECT_TRUE(manager.exists("kelvan")) << "names compare without case";
    EXPECT_EQ(manager.state("Kelvan"), svc::State::Stopped);
    // The same name in other case counts as the same service, so a second create is refused.
    EXPECT_EQ(manager.create("KELVAN", driver_config()), svc::kErrorServiceExists);

    // Start checks that the binary file exists, and a failed start leaves the service Stopped.
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorFileNotFound) << "no driver file yet";
    EXPECT_EQ(manager.state("Kelvan"), svc::State::Stopped);
    kv::test::write_file(driver, "driver");
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorSuccess);
    EXPECT_EQ(manager.state("Kelvan"), svc::State::Running);
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorServiceAlreadyRunning);

    // Another manager on the same store, as in another process, sees the state.
    svc::Manager other(reg);
    EXPECT_EQ(other.state("Kelvan"), svc::State::Running);
    EXPECT_EQ(other.stop("Kelvan"), svc::kErrorSuccess);
    EXPECT_EQ(manager.state("Kelvan"), svc::State::Stopped);
    EXPECT_EQ(manager.stop("Kelvan"), svc::kErrorServiceNotActive);

    EXPECT_EQ(manager.remove("Kelvan"), svc::kErrorSuccess);
    EXPECT_FALSE(manager.exists("Kelvan"));
    EXPECT_EQ(manager.create("Kelvan", driver_config()), svc::kErrorSuccess) << "can be installed again";
}

// A start of a running service and a stop of a stopped one change nothing,
// so they leave the store as it is: not rewritten, not even locked, and
// answered from a store the user made read-only.
TEST_F(ServicesTest, CallsThatChangeNoStateLeaveTheStoreAlone) {
    kv::test::write_file(driver, "driver");
    ASSERT_EQ(manager.create("Kelvan", driver_config()), svc::kErrorSuccess);
    // Removing the lock file left by create lets the stop below show that a call with nothing to
    // change makes no lock.
    std::filesystem::remove(reg + ".lock");
    const std::string stopped = kv::test::read_file(reg);
    // The store becomes read-only: the no-op stop still answers, but start, which must write, gets
    // access denied and the bytes stay the same.
    std::filesystem::permissions(reg, std::filesystem::perms::owner_read);

    EXPECT_EQ(manager.stop("Kelvan"), svc::kErrorServiceNotActive);
    EXPECT_FALSE(std::filesystem::exists(reg + ".lock"));
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorAccessDenied) << "a real change needs the store";
    EXPECT_EQ(kv::test::read_file(reg), stopped);

    std::filesystem::permissions(reg, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    ASSERT_EQ(manager.start("Kelvan"), svc::kErrorSuccess);
    std::filesystem::remove(reg + ".lock");
    const std::string running = kv::test::read_file(reg);
    std::filesystem::permissions(reg, std::filesystem::perms::owner_read);
    // A fresh Manager answers already-running from the store alone, without rewriting it or taking
    // a lock.
    EXPECT_EQ(svc::Manager(reg).start("Kelvan"), svc::kErrorServiceAlreadyRunning);
    EXPECT_EQ(kv::test::read_file(reg), running);
    EXPECT_FALSE(std::filesystem::exists(reg + ".lock"));
}

TEST_F(ServicesTest, RecordsAreTheWindowsValuesInTheStore) {
    ASSERT_EQ(manager.create("Kelvan", driver_config()), svc::kErrorSuccess);
    RegistryStore store(reg);
    EXPECT_EQ(store.get_dword(kKey, "Type"), svc::kServiceKernelDriver);
    EXPECT_EQ(store.get_dword(kKey, "Start"), svc::kServiceAutoStart);
    EXPECT_EQ(store.get_dword(kKey, "ErrorControl"), svc::kServiceErrorNormal);
    EXPECT_EQ(store.get_string(kKey, "ImagePath"), driver);
    EXPECT_EQ(store.get_string(kKey, "DisplayName"), "Kelvane NT helper");

    auto config = manager.config("KELVAN");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->type, svc::kServiceKernelDriver);
    EXPECT_EQ(config->binary_path, driver);
    EXPECT_EQ(config->display_name, "Kelvane NT helper");
}

TEST_F(ServicesTest, ChangeConfigKeepsWhatItIsNotGiven) {
    ASSERT_EQ(manager.create("Kelvan", driver_config()), svc::kErrorSuccess);
    svc::Config change;
    // kServiceNoChange on the numeric fields and the empty binary_path keep the stored values;
    // only start (3) and the display name are replaced.
    change.type = svc::kServiceNoChange;
    change.start = 3;
    change.error_control = svc::kServiceNoChange;
    change.display_name = "Kelvan";
    ASSERT_EQ(manager.change_config("Kelvan", change), svc::kErrorSuccess);
    auto config = manager.config("Kelvan");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->type, svc::kServiceKernelDriver);
    EXPECT_EQ(config->start, 3u);
    EXPECT_EQ(config->error_control, svc::kServiceErrorNormal);
    EXPECT_EQ(config->binary_path, driver) << "an empty path changes nothing";
    EXPECT_EQ(config->display_name, "Kelvan");
}

TEST_F(ServicesTest, EveryCallOnAMissingServiceSaysSo) {
    // Each call is paired with a label, so a failing expectation names the call.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"start", [&] { return manager.start("Kelvan"); }},
        {"stop", [&] { return manager.stop("Kelvan"); }},
        {"remove", [&] { return manager.remove("Kelvan"); }},
        {"change_config", [&] { return manager.change_config("Kelvan", driver_config()); }},
    };
    // Another service is present, so the store is not empty and the calls must miss by name alone.
    ASSERT_EQ(manager.create("Other", driver_config()), svc::kErrorSuccess);
    for (const auto& [label, call] : calls) EXPECT_EQ(call(), svc::kErrorServiceDoesNotExist) << label;
    EXPECT_EQ(manager.config("Kelvan"), std::nullopt);
    EXPECT_FALSE(manager.exists("Kelvan")) << "the calls created nothing";
    EXPECT_TRUE(manager.exists("Other"));
}

TEST_F(ServicesTest, BadNamesAndAnUnwritableStore) {
    // An empty name, or one holding either slash, is refused before any change, and exists reports
    // false for it.
    for (const char* name : {"", "a\\b", "a/b"}) {
        EXPECT_EQ(manager.create(name, driver_config()), svc::kErrorInvalidName) << name;
        EXPECT_EQ(manager.start(name), svc::kErrorInvalidName) << name;
        EXPECT_FALSE(manager.exists(name)) << name;
    }
    // The store's folder does not exist; create reports access denied instead of making the
    // folders.
    svc::Manager nowhere(dir.file("no/such/dir/kelvane.reg"));
    EXPECT_EQ(nowhere.create("Kelvan", driver_config()), svc::kErrorAccessDenied);
}

TEST_F(ServicesTest, RelativeBinaryPathIsFoundBesideTheStore) {
    svc::Config config = driver_config();
    config.binary_path = "kelvan.sys";
    ASSERT_EQ(manager.create("Kelvan", config), svc::kErrorSuccess);
    // The relative path kelvan.sys is looked up in the store's folder, so start fails until that
    // file is written there.
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorFileNotFound);
    kv::test::write_file(dir.file("kelvan.sys"), "driver");
    EXPECT_EQ(manager.start("Kelvan"), svc::kErrorSuccess);
}

TEST_F(ServicesTest, DefaultManagerUsesTheProgramStore) {
    // With KELVANE_REGISTRY pointing at the fixture's store, both the default Manager and one
    // given an empty path use that same file.
    kv::test::ScopedEnv env("KELVANE_REGISTRY", reg);
    ASSERT_EQ(svc::Manager().create("Kelvan", driver_config()), svc::kErrorSuccess);
    EXPECT_TRUE(manager.exists("Kelvan"));
    EXPECT_TRUE(svc::Manager("").exists("Kelvan"));
}

}  // namespace
