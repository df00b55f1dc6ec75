#include "kelvane/kv2ui/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;

class LogonEntryTest : public ::testing::Test {
protected:
    kv::test::TempDir dir;
    kv::test::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    kv::test::ScopedEnv home{"HOME", dir.file("home")};
    std::string error;
};

TEST_F(LogonEntryTest, TheEntryLiesInTheAutostartFolderOfTheUsersConfiguration) {
    EXPECT_EQ(kv2ui::logon_entry_path(), dir.file("config") + "/autostart/kelvane.desktop");
    kv::test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(kv2ui::logon_entry_path(), dir.file("home") + "/.config/autostart/kelvane.desktop");
    kv::test::ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
    kv::test::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(kv2ui::logon_entry_path(), "");
    EXPECT_FALSE(kv2ui::logon_entry_exists());
    EXPECT_FALSE(kv2ui::set_logon_entry(true, "/opt/kv2", error));
    EXPECT_NE(error.find("HOME"), std::string::npos);
}

TEST_F(LogonEntryTest, OnWritesAnEntryThatRunsTheProgramWithAutoOffRemovesIt) {
    ASSERT_TRUE(kv2ui::set_logon_entry(true, "/opt/kelvane/kv2", error)) << error;
    ASSERT_TRUE(kv2ui::logon_entry_exists());
    std::string entry = kv::test::read_file(kv2ui::logon_entry_path());
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=/opt/kelvane/kv2 -auto\n"), std::string::npos) << entry;

    ASSERT_TRUE(kv2ui::set_logon_entry(true, "/usr/lib/kelvane/kv2", error));
    EXPECT_NE(kv::test::read_file(kv2ui::logon_entry_path()).find("Exec=/usr/lib/kelvane/kv2 -auto"),
              std::string::npos)
        << "a second tick rewrites the path";

    ASSERT_TRUE(kv2ui::set_logon_entry(false, "/opt/kelvane/kv2", error));
    EXPECT_FALSE(kv2ui::logon_entry_exists());
    EXPECT_TRUE(kv2ui::set_logon_entry(false, "/opt/kelvane/kv2", error)) << "removing no entry is no failure";
    EXPECT_TRUE(fs::is_empty(dir.file("config") + "/autostart")) << "no temporary file stays behind";
}

TEST_F(LogonEntryTest, TheEntryNamesTheMachineItTunesExceptTheDefault) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Exec=/usr/bin/kv2 -auto"},
        {"p2-440bx", "Exec=/usr/bin/kv2 -auto"},
        {"k6-2-mvp3", "Exec=/usr/bin/kv2 --machine k6-2-mvp3 -auto"},
        {"linux", "Exec=/usr/bin/kv2 --machine linux -auto"},
    };
    for (const auto& [machine, exec] : cases) {
        ASSERT_TRUE(kv2ui::set_logon_entry(true, "/usr/bin/kv2", error, machine)) << error;
        EXPECT_NE(kv::test::read_file(kv2ui::logon_entry_path()).find(std::string("\n") + exec + "\n"),
                  std::string::npos)
            << machine;
    }
}

TEST_F(LogonEntryTest, PathsWithSpacesOrReservedCharactersAreQuotedForTheExecLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/My Programs/kv2", "Exec=\"/opt/My Programs/kv2\" -auto"},
        {"/opt/100%/kv2", "Exec=\"/opt/100%%/kv2\" -auto"},
        {"/opt/a\"b/kv2", "Exec=\"/opt/a\\\\\"b/kv2\" -auto"},
        {"/opt/$HOME/kv2", "Exec=\"/opt/\\\\$HOME/kv2\" -auto"},
    };
    for (const auto& [program, exec] : cases)
        EXPECT_NE(kv2ui::logon_entry_text(program).find(std::string("\n") + exec + "\n"), std::string::npos)
            << kv2ui::logon_entry_text(program);
}

TEST_F(LogonEntryTest, AnUnusableFolderFailsAndLeavesTheEntryAsItWas) {
    kv::test::write_file(dir.file("config"), "a file, not a folder");
    EXPECT_FALSE(kv2ui::set_logon_entry(true, "/opt/kv2", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(kv::test::read_file(dir.file("config")), "a file, not a folder");
}

TEST(RunningProgram, IsTheFullPathOfThisProcess) {
    std::string program = kv2ui::running_program();
    EXPECT_EQ(program.front(), '/');
    EXPECT_EQ(std::filesystem::path(program).filename(), "kv2ui_core_tests");
}

}  // namespace
