#include "kelvane/platform/locations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "kelvane/platform/registry.h"
#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;
using kv::platform::data_locations;
using kv::test::ScopedEnv;

// A program directory of its own and a clean environment: no overrides, the
// user's folders below a home of the test's.
class LocationsTest : public ::testing::Test {
protected:
    kv::test::TempDir dir;
    std::string program = dir.file("prefix/lib/kelvane");
    std::string home = dir.file("home");
    ScopedEnv registry_env{"KELVANE_REGISTRY", std::nullopt};
    ScopedEnv state_env{"KELVANE_STATE_DIR", std::nullopt};
    ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv state_home_env{"XDG_STATE_HOME", std::nullopt};
    ScopedEnv home_env{"HOME", home};

    void SetUp() override { fs::create_directories(program); }
    void mark_installed(const std::string& config) {
        kv::test::write_file(program + "/installed.ini", "[installation]\nconfig=" + config + "\n");
    }
};

TEST_F(LocationsTest, ABuildTreeKeepsTheStoreAndTheRealMachinesSettingsInTheProgramDirectory) {
    auto where = data_locations("linux", program);
    EXPECT_FALSE(where.installed);
    EXPECT_EQ(where.registry, program + "/kelvane.reg");
    EXPECT_EQ(where.registry_seed, "");
    EXPECT_EQ(where.settings, program + "/kelvan2.ini");
    EXPECT_FALSE(where.settings_belong_to_system);
    EXPECT_EQ(where.state_dir, home + "/.local/state/kelvane");
}

TEST_F(LocationsTest, AnInstalledCopyKeepsUserDataInTheUsersFoldersAndTheRealMachinesInTheSystemFolder) {
    mark_installed("../../../etc/kelvane");
    auto where = data_locations("linux", program);
    EXPECT_TRUE(where.installed);
    EXPECT_EQ(where.registry, home + "/.config/kelvane/kelvane.reg");
    EXPECT_EQ(where.registry_seed, program + "/kelvane.reg");
    EXPECT_EQ(where.settings, dir.file("etc/kelvane/kelvan2.ini"))
        << "a relative folder is taken from the program directory, so a staged copy keeps to its stage; "
           "the path is a plain one, as users see it in messages";
    EXPECT_TRUE(where.settings_belong_to_system);

    mark_installed("/etc/kelvane");
    EXPECT_EQ(data_locations("linux", program).settings, "/etc/kelvane/kelvan2.ini");
}

TEST_F(LocationsTest, EachSimulatedMachineKeepsItsSettingsBesideItsStateInstalledOrNot) {
    for (bool installed : {false, true}) {
        if (installed) mark_installed("/etc/kelvane");
        auto p2 = data_locations("p2-440bx", program);
        auto k6 = data_locations("k6-2-mvp3", program);
        EXPECT_EQ(p2.settings, home + "/.local/state/kelvane/p2-440bx/kelvan2.ini");
        EXPECT_EQ(k6.settings, home + "/.local/state/kelvane/k6-2-mvp3/kelvan2.ini");
        EXPECT_FALSE(p2.settings_belong_to_system);
        EXPECT_EQ(data_locations("", program).settings, "") << "no machine, no settings file";
    }
}

TEST_F(LocationsTest, XdgFoldersAndOverridesWin) {
    mark_installed("/etc/kelvane");
    {
        ScopedEnv config("XDG_CONFIG_HOME", dir.file("cfg"));
        ScopedEnv state("XDG_STATE_HOME", dir.file("st"));
        auto where = data_locations("p2-440bx", program);
        EXPECT_EQ(where.registry, dir.file("cfg") + "/kelvane/kelvane.reg");
        EXPECT_EQ(where.settings, dir.file("st") + "/kelvane/p2-440bx/kelvan2.ini");
    }
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(data_locations("", program).registry, home + "/.config/kelvane/kelvane.reg")
            << "a relative XDG folder is ignored";
    }
    ScopedEnv registry("KELVANE_REGISTRY", dir.file("my.reg"));
    ScopedEnv state("KELVANE_STATE_DIR", dir.file("mystate"));
    auto where = data_locations("p2-440bx", program);
    EXPECT_EQ(where.registry, dir.file("my.reg"));
    EXPECT_EQ(where.state_dir, dir.file("mystate"));
    EXPECT_EQ(where.settings, dir.file("mystate") + "/p2-440bx/kelvan2.ini");
    EXPECT_EQ(data_locations("linux", program).settings, "/etc/kelvane/kelvan2.ini")
        << "the state folder never moves the machine's own settings";
}

TEST_F(LocationsTest, AnInstalledStoreReadsAsItsTemplateAndTheFirstWriteStartsFromIt) {
    mark_installed("/etc/kelvane");
    kv::platform::RegistryStore template_store(program + "/kelvane.reg");
    ASSERT_TRUE(template_store.set_string("Software\\Kelvane 2.0\\settings", "version", "2.0"));
    chmod((program + "/kelvane.reg").c_str(), 0444);

    auto where = data_locations("", program);
    kv::platform::RegistryStore store(where.registry, where.registry_seed);
    EXPECT_EQ(store.get_string("Software\\Kelvane 2.0\\settings", "version"), "2.0");
    EXPECT_FALSE(fs::exists(where.registry)) << "a read writes nothing";

    ASSERT_TRUE(store.set_dword("Software\\Kelvane 2.0\\settings", "presets", 1));
    EXPECT_EQ(store.get_string("Software\\Kelvane 2.0\\settings", "version"), "2.0");
    EXPECT_EQ(store.get_dword("Software\\Kelvane 2.0\\settings", "presets"), 1u);
    EXPECT_FALSE(template_store.get_dword("Software\\Kelvane 2.0\\settings", "presets").has_value())
        << "the template stays as installed";
}

TEST_F(LocationsTest, SeedingNeverReplacesAFileAndManyProcessesMakeOne) {
    const std::string seed = dir.file("seed.ini");
    kv::test::write_file(seed, "[a]\nk=1\n");
    const std::string target = dir.file("deep/folder/kelvan2.ini");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] {
            std::string why;
            EXPECT_TRUE(kv::platform::seed_file(target, seed, why)) << why;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(kv::test::read_file(target), "[a]\nk=1\n");

    kv::test::write_file(target, "[a]\nk=2\n");
    std::string why;
    EXPECT_TRUE(kv::platform::seed_file(target, seed, why));
    EXPECT_EQ(kv::test::read_file(target), "[a]\nk=2\n") << "an existing file is the user's";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("deep/folder")), fs::directory_iterator()), 1)
        << "no temporary file stays behind";

    EXPECT_TRUE(kv::platform::seed_file(dir.file("new.ini"), dir.file("no-such-seed"), why));
    EXPECT_EQ(kv::test::read_file(dir.file("new.ini")), "") << "a missing seed makes an empty file";
}

}  // namespace
