#include <sstream>

#include "host_fixture.h"
#include "kelvane/kv2/commands.h"

namespace {

using kv2test::FakeComponent;
using kv2test::FakeMachine;
using kv2test::HostTest;
using kv2test::on_off_options;

TEST(CommandLine, ModesAndTheirArguments) {
    struct Case {
        std::vector<std::string> args;
        bool report, apply;
        std::string machine;
        size_t assignments;
        std::string host_text;
    };
    const Case cases[] = {
        {{}, false, false, "", 0, ""},
        {{"-auto"}, false, false, "", 0, "-auto"},
        {{"/x", "x-autoy"}, false, false, "", 0, "/x x-autoy"},
        {{"--machine", "k6-mvp3", "-auto"}, false, false, "k6-mvp3", 0, "-auto"},
        {{"--machine=/tmp/my-auto.json"}, false, false, "/tmp/my-auto.json", 0, ""},
        {{"--report"}, true, false, "", 0, ""},
        {{"--set", "i440.bank=1", "amd.wa=Enabled", "--apply"}, false, true, "", 2, ""},
        {{"--set", "i440.bank=1", "--set", "amd.wa=0"}, false, false, "", 2, ""},
        {{"--screenshot", "a.png", "--select", "PCI/AGP devices/x"}, false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        kv2::CommandLine cmd;
        std::string error;
        ASSERT_TRUE(kv2::parse_command_line(c.args, cmd, error)) << error;
        EXPECT_EQ(cmd.report, c.report);
        EXPECT_EQ(cmd.apply, c.apply);
        EXPECT_EQ(cmd.machine, c.machine);
        EXPECT_EQ(cmd.assignments.size(), c.assignments);
        EXPECT_EQ(cmd.host_text, c.host_text);
    }
}

TEST(CommandLine, MistakesAreRefusedWithAReason) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--machine"}, "--machine needs a profile name or path"},
        {{"--machine="}, "--machine needs a profile name or path"},
        {{"--set"}, "--set needs at least one NAME.KEY=VALUE"},
        {{"--set", "--apply"}, "--set needs at least one NAME.KEY=VALUE"},
        {{"--set", "bank=1"}, "'bank=1' is not of the form NAME.KEY=VALUE"},
        {{"--apply"}, "--apply only goes with --set"},
        {{"--report", "--set", "a.b=1"}, "--report and --set cannot be combined"},
        {{"--report", "-auto"}, "-auto cannot be combined with --report or --set"},
        {{"--screenshot"}, "--screenshot needs a file name"},
        {{"--screenshot", ""}, "--screenshot needs a file name"},
        {{"--screenshot", "a.png", "--select"}, "--select needs a tree path"},
        {{"--select", "System"}, "--select only goes with --screenshot"},
        {{"--screenshot", "a.png", "-auto"}, "--screenshot cannot be combined with -auto, --report or --set"},
        {{"--screenshot", "a.png", "--report"}, "--screenshot cannot be combined with -auto, --report or --set"},
    };
    for (const auto& [args, message] : cases) {
        kv2::CommandLine cmd;
        std::string error;
        EXPECT_FALSE(kv2::parse_command_line(args, cmd, error)) << args[0];
        EXPECT_EQ(error, message);
    }
    kv2::CommandLine cmd;
    std::string error;
    EXPECT_TRUE(kv2::parse_command_line({"--frobnicate", "--help"}, cmd, error) == false);
    EXPECT_TRUE(kv2::parse_command_line({"--report", "--help"}, cmd, error));
    EXPECT_TRUE(cmd.help);
}

TEST(CommandLine, ScreenshotTakesItsFileAndTheTreePathToSelect) {
    kv2::CommandLine cmd;
    std::string error;
    ASSERT_TRUE(kv2::parse_command_line({"--select", "PCI/AGP devices/Intel 440BX", "--machine", "k6-2-mvp3",
                                         "--screenshot", "/tmp/shot.png"},
                                        cmd, error))
        << error;
    EXPECT_EQ(cmd.screenshot, "/tmp/shot.png");
    EXPECT_EQ(cmd.select, "PCI/AGP devices/Intel 440BX");
    EXPECT_EQ(cmd.machine, "k6-2-mvp3");
}

TEST(CommandLine, TheHelpNamesEveryMode) {
    std::string help = kv2::usage_text();
    for (const char* word : {"-auto", "--report", "--set NAME.KEY=VALUE", "--apply", "--machine NAME|PATH", "--help",
                             "--screenshot FILE", "--select TREE/PATH"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(Assignment, SplitsAtTheFirstDotAndTheFirstEqualsSign) {
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"i440.bank=1", "i440", "bank", "1"},
        {"amd.wa=Write Allocate=on", "amd", "wa", "Write Allocate=on"},
        {"c.k.sub=2", "c", "k.sub", "2"},
    };
    for (const auto& [text, component, key, value] : cases) {
        kv2::Assignment a;
        std::string error;
        ASSERT_TRUE(kv2::parse_assignment(text, a, error)) << text;
        EXPECT_EQ(a.component, component);
        EXPECT_EQ(a.key, key);
        EXPECT_EQ(a.value, value);
    }
    for (const char* bad : {"", "i440", "i440.bank", ".bank=1", "i440.=1", "i440.bank=", "a=b.c"}) {
        kv2::Assignment a;
        std::string error;
        EXPECT_FALSE(kv2::parse_assignment(bad, a, error)) << bad;
    }
}

class SetOptionsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        create_product_key();
        keep("alpha");
        keep("info", {});  // a list without choices
        logic.init();
    }
    void keep(const char* name, std::vector<kv2test::FakeOption> options = on_off_options()) {
        MainApp.m_components.push_back(new FakeComponent(name, &events, std::move(options)));
    }
    bool set(const std::vector<std::string>& texts) {
        std::vector<kv2::Assignment> assignments;
        for (const std::string& text : texts) {
            kv2::Assignment a;
            std::string error;
            EXPECT_TRUE(kv2::parse_assignment(text, a, error)) << error;
            assignments.push_back(a);
        }
        out.clear();
        err.clear();
        return kv2::set_options(logic, assignments, out, err);
    }
    unsigned option(const char* key) {
        unsigned value = 999;
        ReadOption("alpha", key, &value);
        return value;
    }

    FakeMachine machine;
    std::vector<std::string> events;
    kv2::MainDialogLogic logic{MainApp, machine};
    std::string out, err;
};

TEST_F(SetOptionsTest, StoresAValueGivenByNumberOrByTheMenusText) {
    ASSERT_TRUE(set({"alpha.turbo=1", "ALPHA.Latency=2 clocks"})) << err;
    EXPECT_EQ(option("turbo"), 1u);
    EXPECT_EQ(option("latency"), 2u);
    EXPECT_EQ(out, "alpha.turbo = 1 (Enabled)\nalpha.latency = 2 (2 clocks)\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(logic.list().GetItemCount(), 0) << "nothing is left on display";

    ASSERT_TRUE(set({"alpha.turbo=default"}));
    EXPECT_EQ(option("turbo"), 2u);
    EXPECT_EQ(option("latency"), 2u) << "other options keep their values";
}

TEST_F(SetOptionsTest, AValueTheMenuDoesNotOfferIsRefusedWithTheValidOnes) {
    EXPECT_FALSE(set({"alpha.turbo=7"}));
    EXPECT_EQ(err, "kv2: alpha.turbo cannot be set to '7'; valid values: 0 (Disabled), 1 (Enabled), 2 (Default)\n");
    EXPECT_FALSE(set({"alpha.turbo=-1"}));
    EXPECT_FALSE(set({"alpha.turbo=on"}));
    EXPECT_EQ(kv::test::read_file(ini()), "");
}

TEST_F(SetOptionsTest, UnknownComponentsOptionsAndListsWithoutChoicesAreNamed) {
    EXPECT_FALSE(set({"gamma.turbo=1"}));
    EXPECT_EQ(err, "kv2: no component 'gamma' on this machine (components: alpha, info)\n");
    EXPECT_FALSE(set({"alpha.speed=1"}));
    EXPECT_EQ(err, "kv2: component 'alpha' has no option 'speed' (options: turbo, latency)\n");
    EXPECT_FALSE(set({"info.x=1"}));
    EXPECT_EQ(err, "kv2: component 'info' has no option 'x' (options: none)\n");
}

TEST_F(SetOptionsTest, OneBadAssignmentStoresNothingAtAll) {
    EXPECT_FALSE(set({"alpha.turbo=1", "alpha.latency=9", "beta.x=1"}));
    EXPECT_NE(err.find("alpha.latency cannot be set to '9'"), std::string::npos) << err;
    EXPECT_NE(err.find("no component 'beta'"), std::string::npos) << err;
    EXPECT_EQ(kv::test::read_file(ini()), "");
}

TEST_F(SetOptionsTest, RefusedWhilePredefinedSettingsAreInUse) {
    MainApp.m_presets = 1;
    EXPECT_FALSE(set({"alpha.turbo=1"}));
    EXPECT_NE(err.find("predefined settings are in use"), std::string::npos) << err;
    MainApp.m_presets = 0;
    EXPECT_EQ(option("turbo"), 0u);
}

class ReportTest : public HostTest {};

TEST_F(ReportTest, PrintsTheTreeAndEveryComponentListWithoutSavingAnything) {
    create_product_key();
    MainApp.m_components.push_back(new FakeComponent("alpha", nullptr, on_off_options()));
    SaveOption("alpha", "latency", 1u);
    const std::string settings = kv::test::read_file(ini());
    FakeMachine machine;
    machine.functions = {{{0, 0, 0}, {0x71908086, 0}}};
    kv2::MainDialogLogic logic(MainApp, machine);
    logic.init();

    std::string out;
    kv2::write_report(logic, out);
    EXPECT_EQ(out,
              "RETRO\n"
              "  Processor(s)\n"
              "    (0) Intel Pentium II\n"
              "      Configuration\n"
              "          Option      Configuration  Current\n"
              "          Turbo mode  Disabled       hw\n"
              "          Latency     1 clock        hw\n"
              "          Note\n"
              "  PCI/AGP devices\n"
              "    device 71908086\n");
    EXPECT_EQ(kv::test::read_file(ini()), settings);
    EXPECT_FALSE(store().key_exists(std::string(kv2::kProductKey) + "\\alpha")) << "no column widths saved";
    EXPECT_EQ(logic.list().GetItemCount(), 0);
}

}  // namespace
