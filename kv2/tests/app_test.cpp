#include <filesystem>

#include "host_fixture.h"
#include "kelvane/core.h"
#include "kelvane/driver/machine.h"

namespace {

using kv::test::read_file;
using kv2test::HostTest;

// Paths of the test plug-ins, given by the build.
const std::string kTestPlugin = KV2_TEST_PLUGIN;
const std::string kNoExports = KV2_TEST_NOEXPORTS;
const std::string kEmptyPlugin = KV2_TEST_EMPTY;

class PluginLoadTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        trace_env_ = std::make_unique<kv::test::ScopedEnv>("KV2_TEST_TRACE", trace_file());
    }
    void add_plugin(const std::string& subkey, const std::string& library) {
        ASSERT_TRUE(store().set_string(std::string(kv2::kPluginsKey) + "\\" + subkey, "library", library));
    }
    std::string trace_file() const { return dir.file("trace.txt"); }
    std::vector<std::string> trace() {
        std::vector<std::string> lines;
        std::string text = read_file(trace_file()), line;
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
    std::vector<std::string> kept_names() {
        std::vector<std::string> names;
        for (CComponent* c : MainApp.m_components) names.push_back(c->m_name);
        return names;
    }
    static bool loaded(const std::string& path) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle) dlclose(handle);
        return handle != nullptr;
    }

private:
    std::unique_ptr<kv::test::ScopedEnv> trace_env_;
};

TEST_F(PluginLoadTest, AMissingPluginKeySaysTheInstallationIsBrokenAndLoadsNothing) {
    create_product_key();
    MainApp.load_plugins();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0],
              "Kelvane was not properly installed. A registry key is missing. Please read the manual "
              "'troubleshooting section',\n\n Error code : NOREGKEY");
    EXPECT_TRUE(MainApp.m_components.empty());
    EXPECT_TRUE(MainApp.m_libraries.empty());
}

TEST_F(PluginLoadTest, AnEmptyPluginKeyLoadsNothingWithoutAWord) {
    ASSERT_TRUE(store().create_key(kv2::kPluginsKey));
    MainApp.load_plugins();
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(MainApp.m_components.empty());
}

TEST_F(PluginLoadTest, KeepsPresentComponentsInIndexOrderAndDestroysTheOthersAtOnce) {
    add_plugin("test", kTestPlugin);
    MainApp.load_plugins();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(kept_names(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(trace(), (std::vector<std::string>{"alpha:present", "ghost:present", "ghost:destroyed", "beta:present"}));
    ASSERT_EQ(MainApp.m_libraries.size(), 1u);
}

TEST_F(PluginLoadTest, LibrariesLoadInTheOrderOfTheirSubkeyNamesAndBareNamesComeFromTheProgramDirectory) {
    // Two copies of the plug-in under other names, listed "zz" before "AA":
    // the registry enumerates subkeys by name, whatever the file's order.
    std::filesystem::copy_file(kTestPlugin, dir.file("libkv2first.so"));
    std::filesystem::copy_file(kTestPlugin, dir.file("libkv2second.so"));
    add_plugin("zz", dir.file("libkv2second.so"));
    add_plugin("AA", "libkv2first.so");  // bare name: found in the program directory
    MainApp.load_plugins();
    EXPECT_TRUE(messages().empty()) << messages()[0];
    ASSERT_EQ(MainApp.m_libraries.size(), 2u);
    void* first = dlopen(dir.file("libkv2first.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(first, nullptr);
    dlclose(first);
    EXPECT_EQ(MainApp.m_libraries[0], first);
    EXPECT_EQ(kept_names(), (std::vector<std::string>{"alpha", "beta", "alpha", "beta"}));
}

TEST_F(PluginLoadTest, ALibraryThatCannotBeLoadedShowsTheSystemsTextAndTheNextOneStillLoads) {
    kv::test::write_file(dir.file("libbroken.so"), "not a library");
    add_plugin("a", dir.file("libmissing.so"));
    add_plugin("b", dir.file("libbroken.so"));
    add_plugin("c", "libkv2-nowhere-to-be-found.so");
    add_plugin("d", kTestPlugin);
    MainApp.load_plugins();
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(kv2test::last_message_icon(), kv2::MessageIcon::Information) << "the system's text informs";
    EXPECT_NE(messages()[0].find(dir.file("libmissing.so")), std::string::npos) << messages()[0];
    EXPECT_NE(messages()[0].find("No such file"), std::string::npos) << messages()[0];
    EXPECT_NE(messages()[1].find(dir.file("libbroken.so")), std::string::npos) << messages()[1];
    EXPECT_NE(messages()[2].find("libkv2-nowhere-to-be-found.so"), std::string::npos) << messages()[2];
    EXPECT_EQ(kept_names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(PluginLoadTest, SubkeysWithoutALibraryValueAreSkippedAnEmptyOneFailsToLoad) {
    const std::string plugins = kv2::kPluginsKey;
    ASSERT_TRUE(store().create_key(plugins + "\\novalue"));
    ASSERT_TRUE(store().set_string(plugins + "\\empty", "library", ""));
    ASSERT_TRUE(store().set_dword(plugins + "\\number", "library", 1));
    add_plugin("real", kTestPlugin);
    MainApp.load_plugins();
    EXPECT_EQ(messages(), (std::vector<std::string>{"plug-in empty: the \"library\" value names no file"}));
    EXPECT_EQ(kv2test::last_message_icon(), kv2::MessageIcon::Information);
    EXPECT_EQ(MainApp.m_libraries.size(), 1u);
    EXPECT_EQ(kept_names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(PluginLoadTest, ALibraryWithoutBothEntryPointsGivesNoComponentButStaysLoadedUntilExit) {
    add_plugin("a", kNoExports);
    add_plugin("b", kEmptyPlugin);
    MainApp.load_plugins();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Invalid plugin file : GetProcAddress failed"}));
    EXPECT_TRUE(MainApp.m_components.empty());
    EXPECT_EQ(MainApp.m_libraries.size(), 2u);
    EXPECT_TRUE(loaded(kNoExports));
    EXPECT_TRUE(loaded(kEmptyPlugin));

    load_driver();  // ExitInstance closes the channel
    MainApp.ExitInstance();
    EXPECT_TRUE(MainApp.m_libraries.empty());
    EXPECT_FALSE(loaded(kNoExports));
    EXPECT_FALSE(loaded(kEmptyPlugin));
}

TEST_F(PluginLoadTest, ExitDestroysComponentsFirstToLastBeforeFreeingTheirLibrary) {
    add_plugin("test", kTestPlugin);
    MainApp.load_plugins();
    load_driver();
    MainApp.ExitInstance();
    std::vector<std::string> lines = trace();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"alpha:destroyed", "beta:destroyed"}));
    EXPECT_TRUE(MainApp.m_components.empty());
    EXPECT_FALSE(loaded(kTestPlugin));
}

TEST_F(PluginLoadTest, ConfigureAllRunsEveryKeptComponentOnceInLoadOrder) {
    add_plugin("1", kTestPlugin);
    add_plugin("2", kEmptyPlugin);
    add_plugin("3", kTestPlugin);
    MainApp.load_plugins();
    std::filesystem::remove(trace_file());
    MainApp.configure_all();
    EXPECT_EQ(trace(), (std::vector<std::string>{"alpha:configure turbo=0 latency=0", "beta:configure",
                                                 "alpha:configure turbo=0 latency=0", "beta:configure"}));
}

TEST(AutomaticMode, IsAPlainCaseSensitiveSubstringTest) {
    const std::pair<const char*, bool> cases[] = {
        {"-auto", true}, {"x-autoy", true}, {"/q -auto /x", true}, {"--autostart", true},
        {"", false}, {"-AUTO", false}, {"/auto", false}, {"- auto", false}, {"auto", false},
    };
    for (const auto& [text, automatic] : cases) {
        MainApp.m_lpCmdLine = text;
        EXPECT_EQ(MainApp.automatic_mode(), automatic) << "'" << text << "'";
    }
    MainApp.m_lpCmdLine.clear();
}

}  // namespace

namespace {

class FakeWindowDirectory : public kv2::WindowDirectory {
public:
    bool window = false;
    std::vector<std::string> raised;
    bool find(const std::string& title) override { return window && title == "Kelvane 2.0"; }
    void raise(const std::string& title) override { raised.push_back(title); }
};

class StartUpTest : public PluginLoadTest {
protected:
    void SetUp() override {
        PluginLoadTest::SetUp();
        previous_ = kv2::set_window_directory(&directory);
        add_plugin("test", kTestPlugin);
        MainApp.m_runMainDialog = [this](CKv2App&) { ++dialogs; };
    }
    void TearDown() override {
        if (needs_exit) MainApp.ExitInstance();  // pairs the start's load_driver
        MainApp.m_runMainDialog = nullptr;
        MainApp.m_lpCmdLine.clear();
        kv2::set_window_directory(previous_);
        PluginLoadTest::TearDown();
    }
    FakeWindowDirectory directory;
    int dialogs = 0;
    bool needs_exit = true;

private:
    kv2::WindowDirectory* previous_ = nullptr;
};

TEST_F(StartUpTest, ASecondCopyOnlyBringsTheRunningWindowForwardWithOrWithoutAuto) {
    directory.window = true;
    for (const char* command_line : {"", "-auto"}) {
        MainApp.m_lpCmdLine = command_line;
        EXPECT_FALSE(MainApp.InitInstance());
        EXPECT_TRUE(MainApp.m_libraries.empty()) << "no plug-in loaded";
        EXPECT_EQ(trace(), std::vector<std::string>{}) << "no component created or configured";
        MainApp.ExitInstance();
    }
    needs_exit = false;
    EXPECT_EQ(directory.raised, (std::vector<std::string>{"Kelvane 2.0", "Kelvane 2.0"}));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(StartUpTest, AutomaticModeConfiguresEverythingAndOpensNoWindow) {
    // Automatic mode tunes nothing without a machine: this process may have
    // chosen its machine before the test program set the search path.
    std::string error;
    ASSERT_TRUE(kv::select_machine("p2-440bx", error)) << error;
    MainApp.m_lpCmdLine = "-auto";
    EXPECT_FALSE(MainApp.InitInstance());
    EXPECT_FALSE(MainApp.m_startFailed) << MainApp.start_problem();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(directory.raised.empty());
    std::vector<std::string> lines = trace();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"alpha:configure turbo=0 latency=0", "beta:configure"}));
    // The machine's own settings file; the defaults file lies in the program directory.
    EXPECT_EQ(MainApp.m_iniFile,
              std::string(std::getenv("KELVANE_STATE_DIR")) + "/" + kv::active_machine().name() + "/kelvan2.ini");
    EXPECT_EQ(MainApp.m_defIniFile, MainApp.m_appDir + "/kv2def.ini");
}

// A window opened where the stores cannot be used says why before it shows
// (nobody may see standard error), and its OK applies nothing: options read
// from a damaged file would all be "Disabled". A sound start says nothing.
TEST_F(StartUpTest, TheWindowSaysWhyItCannotApplyAndThenItsOkAppliesNothing) {
    std::string error;
    ASSERT_TRUE(kv::select_machine("p2-440bx", error)) << error;
    std::vector<std::string> said_before_window;
    MainApp.m_runMainDialog = [&](CKv2App& app) {
        ++dialogs;
        said_before_window = messages();
        app.configure_all();  // as OK and Optimize do
    };
    const std::string sound = read_file(dir.file("kelvane.reg"));
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged store" : "sound store");
        kv::test::write_file(dir.file("kelvane.reg"), damaged ? sound + std::string(1, '\0') + "\n" : sound);
        kv::test::write_file(trace_file(), "");
        dialogs = 0;
        EXPECT_FALSE(MainApp.InitInstance());
        MainApp.ExitInstance();
        EXPECT_EQ(dialogs, 1) << "the window opens either way";
        bool configured = false;
        for (const std::string& line : trace()) configured |= line.find(":configure") != std::string::npos;
        EXPECT_EQ(configured, !damaged);
        EXPECT_EQ(MainApp.m_startFailed, damaged) << "the exit status says so";
        if (!damaged) {
            EXPECT_TRUE(said_before_window.empty());
            continue;
        }
        ASSERT_EQ(said_before_window.size(), 1u);
        EXPECT_EQ(said_before_window[0], "the registry store " + dir.file("kelvane.reg") +
                                             " is damaged: it holds NUL bytes, which no text file does;"
                                             " nothing is applied");
        MainApp.m_startFailed = false;
    }
    needs_exit = false;
}

TEST_F(StartUpTest, WithoutAutoTheMainWindowRunsOnceAndNothingIsConfigured) {
    ASSERT_TRUE(store().set_dword(std::string(kv2::kProductKey) + "\\settings", "presets", 1));
    MainApp.m_lpCmdLine = "/auto";
    EXPECT_FALSE(MainApp.InitInstance());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(MainApp.m_presets, 1u) << "read from settings/presets at start";
    for (const std::string& line : trace()) EXPECT_EQ(line.find("configure"), std::string::npos) << line;
}

}  // namespace
