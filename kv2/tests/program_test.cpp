// The kv2 program as a whole process, run from a private copy of the
// program directory with its own registry store, settings files and log.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "kelvane/driver/machine.h"

namespace fs = std::filesystem;

namespace {

using kv::test::read_file;
using kv::test::write_file;
using namespace std::string_literals;

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.file("bin");
        work = dir.file("work");
        fs::create_directories(work);
        kv::test::copy_program_files(program);
        fs::copy_file(KV2_TEST_PLUGIN, program + "/libkv2testplugin.so");
    }

    kv::platform::RegistryStore store() const { return kv::platform::RegistryStore(program + "/kelvane.reg"); }
    void add_plugin(const std::string& subkey, const std::string& library) {
        ASSERT_TRUE(store().set_string(std::string(kv2::kPluginsKey) + "\\" + subkey, "library", library));
    }
    void install_test_plugin() { add_plugin("test", "libkv2testplugin.so"); }

    // The shell command that runs kv2 without a display; env: more
    // VARIABLE=value settings.
    std::string command(const std::string& args, const std::string& env = "") const {
        return "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb KELVANE_REGISTRY='" + program +
               "/kelvane.reg' KELVANE_STATE_DIR='" + dir.file("state") + "' KV2_TEST_TRACE='" + trace_file() +
               "' " + env + " '" + program + "/kv2' " + args;
    }
    // Runs kv2 in the work directory, without a display.
    int kv2(const std::string& args, const std::string& env = "") {
        return kv::test::run("cd '" + work + "' && " + command(args, env), &out, &err);
    }
    std::string trace_file() const { return dir.file("trace.txt"); }
    std::string trace() const { return read_file(trace_file()); }
    // Each machine keeps its own settings file beside its state; the runs use the default machine.
    std::string ini(const std::string& machine = "p2-440bx") const {
        return dir.file("state") + "/" + machine + "/kelvan2.ini";
    }
    std::string settings() const { return read_file(ini()); }
    void write_settings(const std::string& text) const {
        fs::create_directories(fs::path(ini()).parent_path());
        write_file(ini(), text);
    }

    kv::test::TempDir dir;
    std::string program, work;
    std::string out, err;
};

const char* kAutoTrace =
    "alpha:present\nghost:present\nghost:destroyed\nbeta:present\n"
    "alpha:configure turbo=0 latency=0\nbeta:configure\n"
    "alpha:destroyed\nbeta:destroyed\n";

TEST_F(ProgramTest, AutoConfiguresEveryKeptComponentInLoadOrderWithoutADisplayOrAWord) {
    install_test_plugin();
    for (const char* args : {"-auto", "x-autoy", "/s -auto /q"}) {
        fs::remove(trace_file());
        EXPECT_EQ(kv2(args), 0) << args << ": " << err;
        EXPECT_EQ(trace(), kAutoTrace) << args;
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
    }
    EXPECT_NE(read_file(work + "/kvnlog.txt").find("-Enter: alpha\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(ini())) << "automatic mode stores nothing";
}

// kv2 carries the C++ runtime and its own unwinder; a plug-in brings its
// own unwinder. An exception thrown in a plug-in still unwinds through the
// plug-in's frames to its handler there.
TEST_F(ProgramTest, AnExceptionInsideAPluginIsCaughtThereAndStartUpGoesOn) {
    install_test_plugin();
    ASSERT_EQ(kv2("-auto", "KV2_TEST_UNWIND=1"), 0) << err;
    EXPECT_NE(trace().find("unmakeable:destroyed\nunmakeable:caught\n"), std::string::npos) << trace();
    EXPECT_NE(trace().find("alpha:configure"), std::string::npos) << trace();
}

TEST_F(ProgramTest, AutoWithPredefinedSettingsAppliesTheDefaultsFile) {
    install_test_plugin();
    ASSERT_TRUE(store().set_dword(std::string(kv2::kProductKey) + "\\settings", "presets", 1));
    write_file(program + "/kv2def.ini", "[alpha]\nturbo=2\nlatency=4\n");
    write_settings("[alpha]\nturbo=1\nlatency=1\n");
    EXPECT_EQ(kv2("-auto"), 0) << err;
    EXPECT_NE(trace().find("alpha:configure turbo=2 latency=4\n"), std::string::npos) << trace();
}

TEST_F(ProgramTest, PluginFailuresAreToldOnStandardErrorAndStartUpGoesOn) {
    write_file(program + "/libbroken.so", "not a library");
    add_plugin("a", "libmissing.so");
    add_plugin("b", "libbroken.so");
    add_plugin("c", KV2_TEST_NOEXPORTS);
    add_plugin("d", KV2_TEST_EMPTY);
    install_test_plugin();
    EXPECT_EQ(kv2("-auto"), 0);
    EXPECT_NE(err.find("kv2: libmissing.so: cannot open shared object file"), std::string::npos) << err;
    EXPECT_NE(err.find("kv2: " + program + "/libbroken.so: "), std::string::npos) << err;
    EXPECT_NE(err.find("kv2: Invalid plugin file : GetProcAddress failed\n"), std::string::npos) << err;
    EXPECT_NE(trace().find("alpha:configure"), std::string::npos);

    // With a display the messages are boxes; a display that cannot be
    // opened gives the same text on standard error.
    EXPECT_EQ(kv2("-auto", "DISPLAY=:97"), 0);
    EXPECT_NE(err.find("kv2: libmissing.so: cannot open shared object file"), std::string::npos) << err;
    EXPECT_NE(err.find("kv2: Invalid plugin file : GetProcAddress failed\n"), std::string::npos) << err;
}

TEST_F(ProgramTest, AutoLoadsNoWindowLibraryOnItsNormalPathEvenWithADisplay) {
    install_test_plugin();
    EXPECT_EQ(kv2("-auto", "DISPLAY=:97 LD_DEBUG=files"), 0);
    EXPECT_NE(err.find("libkv2testplugin.so"), std::string::npos) << "the loader's log is on";
    EXPECT_EQ(err.find("libkv2ui"), std::string::npos);
    EXPECT_EQ(err.find("libQt6"), std::string::npos);
}

TEST_F(ProgramTest, TunekitIsOpenedFromTheProgramDirectoryAndApplies) {
    add_plugin("tunekit", "libtunekit.so");
    ASSERT_EQ(kv2("-auto", "LD_DEBUG=files"), 0) << err;
    EXPECT_NE(err.find(fs::canonical(program).string() + "/libtunekit.so"), std::string::npos) << "the loader's log is on: " << err;
    EXPECT_NE(read_file(work + "/kvnlog.txt").find("-Enter: Intel 440BX Configuration\n"), std::string::npos)
        << read_file(work + "/kvnlog.txt");
}

TEST_F(ProgramTest, AMissingPluginKeyIsReportedAndNothingIsApplied) {
    ASSERT_TRUE(store().create_key(kv2::kProductKey));
    EXPECT_EQ(kv2("-auto"), 0);
    EXPECT_EQ(err,
              "kv2: Kelvane was not properly installed. A registry key is missing. Please read the manual "
              "'troubleshooting section',\n\n Error code : NOREGKEY\n");
}

TEST_F(ProgramTest, AnEmptyPluginKeyEndsAutomaticModeSilentlyAndTheWindowSaysNoModule) {
    ASSERT_TRUE(store().create_key(kv2::kPluginsKey));
    EXPECT_EQ(kv2("-auto"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(kv2(""), 0);
    EXPECT_NE(err.find("kv2: No optimization module could be loaded !\n\nError code : NOPLUGIN\n"), std::string::npos)
        << err;
    EXPECT_NE(out.find("Processor(s)\n"), std::string::npos) << out;
}

TEST_F(ProgramTest, ARegistryStoreThatIsNotTextStopsTheProgramDamagedLinesDoNot) {
    install_test_plugin();
    std::mt19937 random(4);
    std::string garbage(64 * 1024, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    write_file(program + "/kelvane.reg", garbage);
    for (const char* args : {"-auto", "--report", "--set alpha.turbo=1"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(kv2(args), 2) << err;
        EXPECT_EQ(err, "kv2: the registry store " + program + "/kelvane.reg is damaged: it holds NUL bytes, which no text file does; "
                       "nothing is applied\n");
        EXPECT_EQ(trace(), "") << "no plug-in is loaded";
    }

    // Garbage lines around a valid plug-in entry: the entry still counts.
    std::erase(garbage, '\0');
    std::erase(garbage, '\r');
    write_file(program + "/kelvane.reg", "REGEDIT4\n" + garbage.substr(0, 300) +
                                             "\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvane 2.0\\Plugins\\test]\n"
                                             "\"library\"=\"libkv2testplugin.so\"\n" +
                                             std::string(200000, 'x') + "\n[HKEY_LOCAL_MACH");
    EXPECT_EQ(kv2("-auto"), 0) << err;
    EXPECT_NE(trace().find("alpha:configure"), std::string::npos) << err;
}

// A settings file that is not text would read as "every key missing", and
// -auto would write 0 ("Disabled") into every option's bits.
TEST_F(ProgramTest, ASettingsFileThatIsNotTextStopsAutoReportAndSet) {
    install_test_plugin();
    struct Case {
        const char* what;
        std::string text;
        const char* why;
    };
    const Case cases[] = {
        {"zero bytes", "[alpha]\nturbo=1\n\0\0"s, "it holds NUL bytes, which no text file does"},
        {"UTF-16", "\xFF\xFE[\0a\0]\0\n\0"s, "it is UTF-16 text"},
        {"lone carriage returns", "[alpha]\rturbo=1\rlatency=2\r", "its lines end in a lone carriage return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_settings(c.text);
        for (const char* args : {"-auto", "--report", "--set alpha.turbo=1 --apply"}) {
            SCOPED_TRACE(args);
            fs::remove(trace_file());
            EXPECT_EQ(kv2(args), 2);
            EXPECT_EQ(err, "kv2: the settings file " + ini() + " is damaged: " + c.why +
                               "; nothing is applied\n");
            EXPECT_EQ(trace().find("configure"), std::string::npos) << "nothing is tuned from garbage";
            EXPECT_EQ(read_file(ini()), c.text);
        }
    }
    // Without a settings file the options come from the defaults file: that
    // is the file checked.
    fs::remove(ini());
    write_file(program + "/kv2def.ini", cases[0].text);
    EXPECT_EQ(kv2("-auto"), 2);
    EXPECT_EQ(err, "kv2: the settings file " + program + "/kv2def.ini is damaged: " + cases[0].why +
                       "; nothing is applied\n");
    EXPECT_EQ(trace().find("configure"), std::string::npos) << "nothing is tuned from garbage";
}

TEST_F(ProgramTest, AMachineThatCannotBeSetUpStopsAutoAndReportWithTheReason) {
    install_test_plugin();
    write_file(dir.file("a-file"), "");
    struct Case {
        const char* what;
        std::string env;
        std::string reason;
    };
    const Case cases[] = {
        {"unknown machine", "KELVANE_MACHINE=nosuch", "nosuch"},
        {"a file as the state folder", "KELVANE_STATE_DIR='" + dir.file("a-file") + "/sub'",
         "cannot create the machine state directory"},
        // The reason is the folder's that could not be made, not that the
        // next one had no parent.
        {"a folder where none can be made", "KELVANE_STATE_DIR=/sys/kelvane-test/state",
         "cannot create the machine state directory \"/sys/kelvane-test/state\": Operation not permitted"},
    };
    for (const Case& c : cases) {
        for (const char* args : {"-auto", "--report"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + args);
            EXPECT_EQ(kv2(args, c.env), 2);
            EXPECT_EQ(err.rfind("kv2: ", 0), 0u) << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            EXPECT_EQ(trace(), "") << "no plug-in is loaded";
        }
    }
}

// Each --set saves only the option it changes, so two at once lose nothing.
TEST_F(ProgramTest, TwoSetsAtOnceKeepBothChanges) {
    install_test_plugin();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        write_settings("[alpha]\nturbo=0\nlatency=0\n");
        std::string both = "cd '" + work + "' && (" + command("--set alpha.turbo=1 >/dev/null") + " & " +
                           command("--set alpha.latency=2 >/dev/null") + " & wait)";
        ASSERT_EQ(kv::test::run(both, &out, &err), 0) << err;
        EXPECT_EQ(settings(), "[alpha]\nturbo=1\nlatency=2\n");
    }
}

// The apply step writes options that the list hides (ALi options outside
// advanced mode, the Pentium Pro's P6 options without a tree item); --set
// reaches them, says so, and checks their values the same way.
TEST_F(ProgramTest, SetReachesOptionsTheListHidesAndSaysSo) {
    fs::copy_file(kv::test::program_dir() + "/kelvane.reg", program + "/kelvane.reg",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(kv2("--machine k6-3-ali5 --set ali5.int-mesi=Enabled"), 0) << err;
    EXPECT_EQ(out, "ali5.int-mesi = 1 (Enabled), not shown in the list while advanced mode is off\n");
    EXPECT_EQ(kv2("--machine ppro-440fx --set intel2.p2-nlock=1"), 0) << err;
    EXPECT_EQ(out, "intel2.p2-nlock = 1 (Enabled), not shown in the list: intel2 has no item in the tree on this "
                   "machine\n");
    EXPECT_NE(read_file(ini("k6-3-ali5")).find("[ali5]\nint-mesi=1\n"), std::string::npos);
    EXPECT_NE(read_file(ini("ppro-440fx")).find("[intel2]\np2-nlock=1\n"), std::string::npos);

    EXPECT_EQ(kv2("--machine k6-3-ali5 --set ali5.int-mesi=7"), 2);
    EXPECT_EQ(err, "kv2: ali5.int-mesi cannot be set to '7'; valid values: 0 (Disabled), 1 (Enabled), 2 (Default)\n");
    EXPECT_EQ(kv2("--machine k6-3-ali5 --set ali5.no-such-option=1"), 2);
    EXPECT_NE(err.find("kv2: component 'ali5' has no option 'no-such-option' (options: "), std::string::npos) << err;
}

TEST_F(ProgramTest, TheTreeShowsAsManyProcessorsAsTheComponentsLoopOver) {
    install_test_plugin();
    EXPECT_EQ(kv2("--report", "NUMBER_OF_PROCESSORS=2"), 0) << err;
    EXPECT_NE(out.find("\n    (0) "), std::string::npos) << out;
    EXPECT_NE(out.find("\n    (1) "), std::string::npos) << out;
    EXPECT_EQ(out.find("\n    (2) "), std::string::npos) << out;
}

TEST_F(ProgramTest, ReportShowsTheTreeAndEveryComponentsListAndSavesNothing) {
    install_test_plugin();
    write_settings("[alpha]\nlatency=3\n");
    EXPECT_EQ(kv2("--report"), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("\n  Processor(s)\n    (0) "), std::string::npos) << out;
    EXPECT_NE(out.find("\n      Configuration\n          Option      Configuration  Current\n"
                       "          Turbo mode  Disabled       Enabled\n"
                       "          Latency     3 clocks       Enabled\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n  PCI/AGP devices\n"), std::string::npos) << out;
    EXPECT_NE(out.find("      Information\n          Item         Value\n          Device Name"), std::string::npos)
        << out;
    EXPECT_EQ(settings(), "[alpha]\nlatency=3\n");
    EXPECT_EQ(trace().find("configure"), std::string::npos);
}

TEST_F(ProgramTest, TheJsonReportCarriesTheTreeTheOptionsAndThePciFunctions) {
    install_test_plugin();
    write_settings("[alpha]\nlatency=3\n");
    ASSERT_EQ(kv2("--report --json"), 0) << err;
    EXPECT_EQ(err, "");
    nlohmann::json report = nlohmann::json::parse(out);
    EXPECT_EQ(report["machine"], "p2-440bx");
    EXPECT_EQ(report["presets"], false);
    const nlohmann::json& computer = report["tree"].at(0);
    EXPECT_EQ(computer["kind"], "computer");
    const nlohmann::json& processors = computer["items"].at(0);
    EXPECT_EQ(processors["kind"], "processors");
    EXPECT_EQ(processors["items"].at(0)["kind"], "processor");
    EXPECT_EQ(processors["items"].at(0)["number"], 0);
    const nlohmann::json& configuration = processors["items"].at(0)["items"].at(0);
    EXPECT_EQ(configuration["kind"], "component");
    EXPECT_EQ(configuration["component"], "alpha");
    EXPECT_EQ(configuration["columns"], (nlohmann::json{"Option", "Configuration", "Current"}));
    const nlohmann::json& latency = configuration["rows"].at(1);
    EXPECT_EQ(latency["cells"], (nlohmann::json{"Latency", "3 clocks", "Enabled"}));
    EXPECT_EQ(latency["option"]["key"], "latency");
    EXPECT_EQ(latency["option"]["value"], 3);
    EXPECT_EQ(latency["option"]["configuration"], "3 clocks");
    EXPECT_EQ(latency["option"]["current"], "Enabled");
    EXPECT_EQ(latency["option"]["choices"].at(2), (nlohmann::json{{"value", 2}, {"text", "2 clocks"}}));

    const nlohmann::json& devices = computer["items"].at(1);
    EXPECT_EQ(devices["kind"], "devices");
    const nlohmann::json& agp = devices["items"].at(1);
    EXPECT_EQ(agp["kind"], "pci-function");
    EXPECT_EQ(agp["text"], "Intel 440BX/ZX/DX AGP bridge");
    EXPECT_EQ(agp["bus"], 0);
    EXPECT_EQ(agp["device"], 1);
    EXPECT_EQ(agp["function"], 0);
    EXPECT_EQ(agp["items"].at(0)["rows"].at(0)["cells"].at(0), "Device Name");
    EXPECT_EQ(settings(), "[alpha]\nlatency=3\n") << "nothing saved";

    EXPECT_EQ(kv2("--json"), 2);
    EXPECT_EQ(err, "kv2: --json only goes with --report (see kv2 --help)\n");
}

// What scripts get: a document a JSON reader takes, on every machine.
TEST_F(ProgramTest, TheJsonReportIsValidJsonOnEveryShippedMachineAndTheRealOne) {
    if (kv::test::run("python3 -c pass") != 0) GTEST_SKIP() << "no python3";
    std::vector<std::string> machines = kv::list_machines();
    ASSERT_GE(machines.size(), 9u);
    machines.push_back("linux");
    for (const std::string& machine : machines) {
        SCOPED_TRACE(machine);
        int status = kv::test::run("cd '" + work + "' && " + command("--machine " + machine + " --report --json") +
                                       " | python3 -m json.tool > /dev/null && echo valid",
                                   &out, &err);
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(out, "valid\n") << err;
    }
}

TEST_F(ProgramTest, SetStoresChoicesAndApplyRunsEveryComponentAfterwards) {
    install_test_plugin();
    EXPECT_EQ(kv2("--set alpha.turbo=Enabled alpha.latency=2"), 0) << err;
    EXPECT_EQ(out, "alpha.turbo = 1 (Enabled)\nalpha.latency = 2 (2 clocks)\n");
    EXPECT_EQ(settings(), "[alpha]\nturbo=1\nlatency=2\n");
    EXPECT_EQ(trace().find("configure"), std::string::npos) << "nothing applied without --apply";

    EXPECT_EQ(kv2("--set alpha.turbo=0 --apply"), 0) << err;
    EXPECT_NE(trace().find("alpha:configure turbo=0 latency=2\nbeta:configure\n"), std::string::npos) << trace();
    EXPECT_NE(read_file(work + "/kvnlog.txt").find("-Msg: turbo=0 latency=2\n"), std::string::npos);
}

TEST_F(ProgramTest, EachMachineKeepsItsOwnSettings) {
    install_test_plugin();
    ASSERT_EQ(kv2("--set alpha.turbo=1"), 0) << err;
    ASSERT_EQ(kv2("--machine k6-2-mvp3 --set alpha.latency=2"), 0) << err;
    EXPECT_EQ(settings(), "[alpha]\nturbo=1\n");
    EXPECT_EQ(read_file(ini("k6-2-mvp3")), "[alpha]\nlatency=2\n");

    fs::remove(trace_file());
    EXPECT_EQ(kv2("--machine k6-2-mvp3 -auto"), 0) << err;
    EXPECT_NE(trace().find("alpha:configure turbo=0 latency=2\n"), std::string::npos) << trace();
    fs::remove(trace_file());
    EXPECT_EQ(kv2("-auto"), 0) << err;
    EXPECT_NE(trace().find("alpha:configure turbo=1 latency=0\n"), std::string::npos) << trace();
}

// The message names the file that failed and the reason of that very call;
// a store that cannot even be made is a failure too.
TEST_F(ProgramTest, ASaveThatFailsSaysWhichFileAndWhy) {
    install_test_plugin();
    write_file(dir.file("a-file"), "");
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string env;
        std::function<std::string()> why;  // after "Your settings could not be saved: "
    };
    const std::string ro = dir.file("ro.reg");
    const Case cases[] = {
        {"a read-only registry store",
         [&] {
             fs::copy_file(program + "/kelvane.reg", ro, fs::copy_options::overwrite_existing);
             fs::permissions(ro, fs::perms::owner_read);
         },
         "KELVANE_REGISTRY='" + ro + "'", [&] { return ro + " cannot be written (it is read-only)."; }},
        {"a read-only settings file",
         [&] {
             write_settings("[alpha]\nturbo=0\n");
             fs::permissions(ini(), fs::perms::owner_read);
         },
         "", [&] { return ini() + " cannot be written (it is read-only)."; }},
        // An installed copy's store starts as a copy of the installed one:
        // here its folder cannot be made (as a ~/.config of root's would not).
        {"a store whose folder cannot be made",
         [&] { write_file(program + "/installed.ini", "[installation]\nconfig=etc\n"); },
         "KELVANE_REGISTRY= XDG_CONFIG_HOME=/sys/kelvane-test",
         [&] {
             return std::string("/sys/kelvane-test/kelvane/kelvane.reg cannot be created (the folder "
                                "/sys/kelvane-test/kelvane cannot be made: Operation not permitted).");
         }},
        // /proc takes no new file, not even from root.
        {"a settings folder that takes no new file",
         [&] {
             fs::create_directories(dir.file("state"));
             fs::create_directory_symlink("/proc", dir.file("state") + "/p2-440bx");
         },
         "", [&] { return ini() + " cannot be created (No such file or directory)."; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.file("state"));
        fs::remove(program + "/installed.ini");
        c.make();
        EXPECT_EQ(kv2("--set alpha.turbo=1 --apply", c.env), 2);
        EXPECT_EQ(out, "") << "nothing claims to be stored";
        EXPECT_EQ(err, "kv2: Your settings could not be saved: " + c.why() + "\n");
        EXPECT_EQ(trace().find("configure"), std::string::npos) << "nothing applied";
    }
}

// Another user's folder or link must not lead root's writes to a file of
// that user's choosing. Only root can make another user's files: skipped
// otherwise.
TEST_F(ProgramTest, AnotherUsersFolderOrLinkIsRefusedAndTheirTargetIsLeftAlone) {
    const std::optional<unsigned> other = kv::test::second_user();
    if (!other) GTEST_SKIP() << "needs root and the user nobody";
    install_test_plugin();
    const std::string victim = dir.file("victim");
    write_file(victim, "root's own\n");
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    auto give_away = [&](const std::string& path) { ASSERT_EQ(lchown(path.c_str(), *other, *other), 0); };

    // Their state folder, with their link where the settings would go.
    const std::string theirs = dir.file("theirs");
    fs::create_directories(theirs + "/p2-440bx");
    fs::create_symlink(victim, theirs + "/p2-440bx/kelvan2.ini");
    for (const std::string& path : {theirs, theirs + "/p2-440bx", theirs + "/p2-440bx/kelvan2.ini"}) give_away(path);
    EXPECT_EQ(kv2("--set alpha.turbo=1", "KELVANE_STATE_DIR='" + theirs + "'"), 2);
    EXPECT_NE(err.find("the folder " + theirs + " belongs to another user (nobody)"), std::string::npos) << err;

    // A shared folder (sticky, as /tmp): their links at the settings file,
    // its lock and the log are not followed.
    const std::string shared = dir.file("shared");
    const std::string settings = shared + "/p2-440bx/kelvan2.ini";
    fs::create_directories(shared + "/p2-440bx");
    fs::permissions(shared, fs::perms(01777));
    fs::permissions(shared + "/p2-440bx", fs::perms(01777));
    fs::permissions(work, fs::perms(01777));
    auto plant = [&](const std::string& target, const std::string& link) {
        fs::create_symlink(target, link);
        give_away(link);
    };
    const std::string env = "KELVANE_STATE_DIR='" + shared + "'";
    plant(victim, settings);
    EXPECT_EQ(kv2("--set alpha.turbo=1", env), 2);
    EXPECT_EQ(err, "kv2: Your settings could not be saved: " + settings + " cannot be written (" + settings +
                       " is a link of another user, which is not followed).\n");
    fs::remove(settings);
    fs::remove(settings + ".lock");
    plant(dir.file("made"), settings + ".lock");
    EXPECT_EQ(kv2("--set alpha.turbo=1", env), 2);
    EXPECT_EQ(err, "kv2: Your settings could not be saved: " + settings +
                       " cannot be written (a link stands in the place of its lock file " + settings + ".lock).\n");
    plant(victim, work + "/kvnlog.txt");
    EXPECT_EQ(kv2("-auto", env), 0) << err;
    EXPECT_NE(trace().find("alpha:configure"), std::string::npos) << "the run goes on; its log lines are lost";

    EXPECT_EQ(read_file(victim), "root's own\n");
    EXPECT_FALSE(fs::exists(dir.file("made")));

    // The user's own link is the user's choice: the log follows it.
    fs::remove(work + "/kvnlog.txt");
    fs::create_symlink(dir.file("own-log"), work + "/kvnlog.txt");
    EXPECT_EQ(kv2("-auto", "KELVANE_STATE_DIR='" + shared + "'"), 0) << err;
    EXPECT_NE(read_file(dir.file("own-log")).find("-Enter: alpha\n"), std::string::npos);
}

TEST_F(ProgramTest, SetRefusesValuesTheMenuDoesNotOfferAndPredefinedSettings) {
    install_test_plugin();
    EXPECT_EQ(kv2("--set alpha.turbo=5"), 2);
    EXPECT_EQ(err, "kv2: alpha.turbo cannot be set to '5'; valid values: 0 (Disabled), 1 (Enabled), 2 (Default)\n");
    EXPECT_FALSE(fs::exists(ini()));

    ASSERT_TRUE(store().set_dword(std::string(kv2::kProductKey) + "\\settings", "presets", 1));
    EXPECT_EQ(kv2("--set alpha.turbo=1 --apply"), 2);
    EXPECT_NE(err.find("predefined settings are in use"), std::string::npos) << err;
    EXPECT_EQ(trace().find("configure"), std::string::npos) << "refused: nothing applied";
    EXPECT_FALSE(fs::exists(ini()));
}

TEST_F(ProgramTest, CommandLineMistakesAndUnknownMachinesExitWithStatusTwo) {
    install_test_plugin();
    EXPECT_EQ(kv2("--frobnicate"), 2);
    EXPECT_EQ(err, "kv2: unknown option '--frobnicate' (see kv2 --help)\n");
    EXPECT_EQ(kv2("--machine no-such-machine-profile -auto"), 2);
    EXPECT_NE(err.find("kv2: "), std::string::npos);
    EXPECT_NE(err.find("no-such-machine-profile"), std::string::npos) << err;
    EXPECT_EQ(trace(), "") << "no plug-in is loaded";
    EXPECT_EQ(kv2("--help"), 0);
    EXPECT_NE(out.find("Usage: kv2"), std::string::npos);
}

TEST_F(ProgramTest, WithoutAWindowTheInteractiveStartShowsTheWindowsContentsAsText) {
    install_test_plugin();
    EXPECT_EQ(kv2(""), 0);
    EXPECT_NE(err.find("kv2: no display (DISPLAY is not set), so the main window cannot be shown"), std::string::npos)
        << err;
    EXPECT_NE(out.find("Turbo mode"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(ini())) << "closing the text view is a Cancel";
}

}  // namespace
