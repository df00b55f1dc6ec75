// kvctrl as whole processes, run from a private copy of the program
// directory on the offscreen platform (no notification area, so it runs
// hidden): one instance, the values saved by quit and at the session's end,
// the monitor started and closed, the splash library, the command line.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvane/kvctrl/controller.h"
#include "kelvane/kvctrl/splash_library.h"
#include "kelvane/platform/registry.h"
#include "kelvane/platform/window_directory.h"
#include "kelvane/testsupport.h"
#include "stand_in_window.h"

namespace fs = std::filesystem;

namespace {

using kv::test::read_file;
using kv::test::wait_for;
using kvctrltest::StandInWindow;

// Each test gets its own copy of the program files and runs kvctrl as separate processes. The pids
// of started controllers are kept so TearDown can stop any left running.
class KvctrlProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.file("bin");
        kv::test::copy_program_files(program);
        // Only the splash tests want a splash.
        fs::remove(program + "/" + kvctrl::kSplashLibrary);
        // A stand-in system monitor that notes each start.
        kv::test::write_file(program + "/monview", "#!/bin/sh\necho started >> '" + dir.file("monview.txt") + "'\n");
        // owner_all gives the script its execute bit; without it the controller could not run it.
        fs::permissions(program + "/monview", fs::perms::owner_all);
    }
    void TearDown() override {
        // A controller a failed test left behind.
        for (pid_t pid : started) kv::test::stop(pid);
    }

    std::string environment() const {
        // Unsetting the display variables and choosing the offscreen platform keeps the process
        // off any real screen. The other variables point the registry store, state, window
        // directory and splash record into the test directory and pick the simulated machine.
        return "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen KELVANE_REGISTRY='" + registry() +
               "' KELVANE_STATE_DIR='" + dir.file("state") + "' KELVANE_WINDOW_DIR='" + dir.file("windows") +
               "' KVCTRL_TEST_SPLASH_RECORD='" + dir.file("splash.txt") + "' KELVANE_MACHINE=" + machine;
    }
    // Runs kvctrl to its end (and any monitor it started to its own).
    int kvctrl(const std::string& args) {
        // The quotes keep the program path one shell word. out and err receive the output for the
        // checks.
        return kv::test::run(environment() + " '" + program + "/kvctrl' " + args, &out, &err);
    }
    // Starts the controller as a child of this process and waits until it
    // answers in the window directory.
    pid_t start_controller() {
        // exec lets kvctrl replace the shell, so the returned pid is the controller's own and
        // signals sent to it reach kvctrl.
        const std::string command =
            "exec " + environment() + " '" + program + "/kvctrl' 2>'" + dir.file("controller.err") + "'";
        const pid_t pid = kv::test::start(command);
        started.push_back(pid);
        // A controller that never answers shows its stderr in the failure.
        EXPECT_TRUE(wait_for([&] { return running(); })) << read_file(dir.file("controller.err"));
        return pid;
    }
    bool running() const {
        // Set for the probe so it looks in the same window directory as the child.
        kv::test::ScopedEnv windows("KELVANE_WINDOW_DIR", dir.file("windows"));
        return kv::platform::send_window_message(kvctrl::kControlTitle, "");
    }
    // The controller's exit status once it has ended, or -1.
    static int wait_end(pid_t pid) { return kv::test::wait_end(pid); }
    // The store the child uses through KELVANE_REGISTRY.
    std::string registry() const { return dir.file("kelvane.reg"); }
    std::optional<uint32_t> stored(const char* name) const {
        // A fresh store on each call reads what the child has written since.
        return kv::platform::RegistryStore(registry()).get_dword(kvctrl::kSettingsKey, name);
    }
    int monitor_starts() const {
        std::string text = read_file(dir.file("monview.txt"));
        // Each start appends one line, so counting newlines counts starts.
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    kv::test::TempDir dir;
    std::string program, out, err;
    std::string machine = "p2-440bx";
    std::vector<pid_t> started;
};

TEST_F(KvctrlProgram, FirstStartTakesTheSystemFamilysCoolerAndQuitSavesIt) {
    // Pairs of a machine and the cooler value its quit should store.
    for (const auto& [profile, cooler] : {std::pair{"p2-440bx", 1u}, std::pair{"dual-p3-440bx", 0u}}) {
        SCOPED_TRACE(profile);
        // Removing the store makes each pass a first start.
        fs::remove(registry());
        machine = profile;
        pid_t controller = start_controller();
        // --quit runs a second kvctrl that asks the running one to quit; both must end with status
        // 0.
        EXPECT_EQ(kvctrl("--quit"), 0) << err;
        EXPECT_EQ(wait_end(controller), 0);
        EXPECT_EQ(stored(kvctrl::kCoolerValue), cooler);
        EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u);
        EXPECT_EQ(monitor_starts(), 0);
    }
}

TEST_F(KvctrlProgram, TheSessionsEndRunsTheQuitRoutineOnceAndTheMonitorReopensNextTime) {
    // Each of these signals must end the session with status 0 after the quit routine has run.
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(registry());
        fs::remove(dir.file("monview.txt"));
        pid_t controller = start_controller();
        {
            kv::test::ScopedEnv windows("KELVANE_WINDOW_DIR", dir.file("windows"));
            // Registered in the controller's window directory, so the controller counts the
            // monitor as open.
            StandInWindow monitor(kvctrl::kMonitorTitle);
            ::kill(controller, signal);
            EXPECT_EQ(wait_end(controller), 0);
            EXPECT_EQ(monitor.messages(), std::vector<std::string>{"close"});
            EXPECT_FALSE(monitor.open());
        }
        // The p2-440bx default, saved by the quit routine.
        EXPECT_EQ(stored(kvctrl::kCoolerValue), 1u);
        // Saved as open, and no exit run writes it over once the monitor has gone.
        EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u);

        controller = start_controller();
        EXPECT_TRUE(wait_for([&] { return monitor_starts() == 1; })) << "the next session's start reopens it";
        EXPECT_EQ(kvctrl("--quit"), 0);
        EXPECT_EQ(wait_end(controller), 0);
    }
}

TEST_F(KvctrlProgram, ASessionEndRightAfterTheWindowIsRegisteredStillSaves) {
    // With the splash the start takes over a second; without, the signal
    // comes before the event loop runs.
    for (bool with_splash : {true, false}) {
        SCOPED_TRACE(with_splash ? "with the splash" : "without a splash");
        fs::remove(registry());
        // Removed first and copied back only in the splash pass.
        fs::remove(program + "/" + kvctrl::kSplashLibrary);
        if (with_splash)
            fs::copy_file(kv::test::program_dir() + "/" + kvctrl::kSplashLibrary,
                          program + "/" + kvctrl::kSplashLibrary);
        kv::test::ScopedEnv windows("KELVANE_WINDOW_DIR", dir.file("windows"));
        // Open before the controller starts, so it is open whenever the signal arrives.
        StandInWindow monitor(kvctrl::kMonitorTitle);
        // start_controller returns only once the controller answers in the window directory, so
        // the SIGTERM that follows lands right after registration.
        pid_t controller = start_controller();
        ::kill(controller, SIGTERM);
        EXPECT_EQ(wait_end(controller), 0) << read_file(dir.file("controller.err"));
        EXPECT_EQ(stored(kvctrl::kCoolerValue), 1u);
        EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u);
        EXPECT_EQ(monitor.messages(), std::vector<std::string>{"close"});
    }
}

TEST_F(KvctrlProgram, QuitWithTheMonitorOpenClosesItAndWaits) {
    pid_t controller = start_controller();
    kv::test::ScopedEnv windows("KELVANE_WINDOW_DIR", dir.file("windows"));
    StandInWindow monitor(kvctrl::kMonitorTitle);
    // The command returns 0 only once the controller has answered, having closed the monitor.
    EXPECT_EQ(kvctrl("--quit"), 0) << err;
    EXPECT_EQ(wait_end(controller), 0);
    EXPECT_FALSE(monitor.open());
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 1u);
    // Saved as open, then as gone by the exit run.
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u);
}

TEST_F(KvctrlProgram, AMonitorOpenAtTheLastQuitIsStartedWithTheController) {
    // A stored 1 stands for a monitor that was open at the last quit.
    ASSERT_TRUE(kv::platform::RegistryStore(registry()).set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, 1));
    pid_t controller = start_controller();
    EXPECT_TRUE(wait_for([&] { return monitor_starts() == 1; }));
    EXPECT_EQ(kvctrl("--quit"), 0);
    EXPECT_EQ(wait_end(controller), 0);
}

TEST_F(KvctrlProgram, TheRealSystemMonitorIsStartedAndClosedWithTheController) {
    const std::string monview = kv::test::program_dir() + "/monview";
    if (!fs::exists(monview)) GTEST_SKIP() << "monview is not built";
    fs::copy_file(monview, program + "/monview", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(kv::platform::RegistryStore(registry()).set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, 1));
    pid_t controller = start_controller();
    kv::test::ScopedEnv windows("KELVANE_WINDOW_DIR", dir.file("windows"));
    // Waits for the real monitor's window, which appears some time after its process starts.
    EXPECT_TRUE(wait_for([] { return kvctrl::window_exists(kvctrl::kMonitorTitle); }));
    EXPECT_EQ(kvctrl("--quit"), 0);
    EXPECT_EQ(wait_end(controller), 0);
    EXPECT_FALSE(kvctrl::window_exists(kvctrl::kMonitorTitle)) << "the quit routine waited until it had gone";
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u);
    // One that outlived the test.
    kv::platform::send_window_message(kvctrl::kMonitorTitle, "close");
}

// The commands wait for the controller's answer: a state it could not save
// is a failure of the command too, and the controller says so once.
TEST_F(KvctrlProgram, CommandsFailWhenTheControllerCannotSaveAndItSaysSoOnce) {
    ASSERT_TRUE(kv::platform::RegistryStore(registry()).set_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue, 1));
    const std::string before = read_file(registry());
    // Read-only for everyone, so every save of this controller fails.
    fs::permissions(registry(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    pid_t controller = start_controller();
    const std::string why = "the controller could not save its state: " + registry() + " cannot be written (it is read-only)";
    // Exit status 1, with one stderr line that carries the controller's reason.
    EXPECT_EQ(kvctrl("--toggle-cooler"), 1);
    EXPECT_EQ(err, "kvctrl: " + why + "\n");
    EXPECT_EQ(kvctrl("--quit"), 1);
    EXPECT_EQ(err, "kvctrl: " + why + "\n");
    // Its exit status is not checked here, only what it printed.
    wait_end(controller);
    const std::string said = read_file(dir.file("controller.err"));
    // find equal to rfind means the line appears at most once across both failed commands and the
    // exit run.
    EXPECT_EQ(said.find("cannot be saved"), said.rfind("cannot be saved")) << said;
    EXPECT_NE(said.find("kvctrl: the cooler and monitor state cannot be saved: " + registry() +
                        " cannot be written (it is read-only)\n"),
              std::string::npos)
        << said;
    // The refused writes left the file byte for byte as it was.
    EXPECT_EQ(read_file(registry()), before);

    // With a store it can write, both succeed.
    fs::permissions(registry(), fs::perms::owner_write, fs::perm_options::add);
    controller = start_controller();
    EXPECT_EQ(kvctrl("--toggle-cooler"), 0) << err;
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 0u) << "saved at the toggle";
    EXPECT_EQ(kvctrl("--quit"), 0) << err;
    EXPECT_EQ(wait_end(controller), 0);
}

TEST_F(KvctrlProgram, ADamagedStoreIsRefusedAndKeptAsItWas) {
    using namespace std::string_literals;
    // Each text is paired with the reason the controller must print for it.
    const std::pair<std::string, std::string> damages[] = {
        {"\xFF\xFER\0E\0"s, "it is UTF-16 text"},
        {"REGEDIT4\n\0\n"s, "it holds NUL bytes, which no text file does"},
        {"REGEDIT4\r\r[HKEY_LOCAL_MACHINE\\Software]\r"s, "its lines end in a lone carriage return"},
    };
    for (const auto& [text, why] : damages) {
        SCOPED_TRACE(why);
        kv::test::write_file(registry(), text);
        // timeout keeps a controller that does not end from holding up the test; a refused store
        // ends with status 2.
        EXPECT_EQ(kv::test::run("timeout 20 " + environment() + " '" + program + "/kvctrl'", &out, &err), 2);
        EXPECT_EQ(err, "kvctrl: the registry store " + registry() + " is damaged: " + why +
                           "; the controller does not start\n");
        EXPECT_EQ(read_file(registry()), text);
    }
}

TEST_F(KvctrlProgram, ASecondStartEndsAtOnceWithoutSideEffects) {
    ASSERT_TRUE(kv::platform::RegistryStore(registry()).set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, 1));
    // The recorder is installed so that a splash shown by the second start would show up in
    // splash.txt.
    fs::copy_file(KVCTRL_TEST_SPLASH_RECORDER, program + "/" + kvctrl::kSplashLibrary);
    pid_t controller = start_controller();
    // Waits until the first controller has reopened the monitor, so nothing from its start-up
    // lands after the snapshots.
    ASSERT_TRUE(wait_for([&] { return monitor_starts() == 1; }));
    const std::string registry_before = read_file(registry());
    const std::string splash_before = read_file(dir.file("splash.txt"));

    EXPECT_EQ(kvctrl(""), 0);  // returns once a monitor it started has ended too
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // No second monitor start and, below, no store write: the second process changed nothing.
    EXPECT_EQ(monitor_starts(), 1);
    EXPECT_EQ(read_file(registry()), registry_before);
    EXPECT_EQ(read_file(dir.file("splash.txt")), splash_before) << "no splash either";
    EXPECT_TRUE(running()) << "the first one is untouched";

    EXPECT_EQ(kvctrl("--quit"), 0);
    EXPECT_EQ(wait_end(controller), 0);
}

TEST_F(KvctrlProgram, TheSplashLibraryIsOptional) {
    struct Case {
        const char* library;  // null: none
        const char* splash;   // what the recorder saw
    };
    // The library without the Splash export is loaded but shows nothing. Only the recorder leaves
    // a line, holding the number the controller passed it.
    for (const Case& c :
         {Case{nullptr, ""}, Case{KVCTRL_TEST_NO_SPLASH, ""}, Case{KVCTRL_TEST_SPLASH_RECORDER, "1200\n"}}) {
        SCOPED_TRACE(c.library ? c.library : "no library");
        fs::remove(program + "/" + kvctrl::kSplashLibrary);
        fs::remove(dir.file("splash.txt"));
        if (c.library) fs::copy_file(c.library, program + "/" + kvctrl::kSplashLibrary);
        pid_t controller = start_controller();
        EXPECT_EQ(kvctrl("--quit"), 0);
        EXPECT_EQ(wait_end(controller), 0);
        EXPECT_EQ(read_file(dir.file("splash.txt")), c.splash);
        EXPECT_EQ(stored(kvctrl::kCoolerValue), 1u) << "the controller ran all the same";
    }
}

TEST_F(KvctrlProgram, CommandsWithoutARunningControllerAndBadArgumentsSaySo) {
    // Status 1 is for a command with no controller to answer it; status 2 is for unknown or
    // conflicting arguments and an unknown machine.
    EXPECT_EQ(kvctrl("--quit"), 1);
    EXPECT_EQ(err, "kvctrl: no controller is running\n");
    EXPECT_EQ(kvctrl("--toggle-cooler"), 1);
    EXPECT_EQ(kvctrl("--cooler"), 2);
    EXPECT_EQ(err, "kvctrl: unknown argument '--cooler' (see kvctrl --help)\n");
    EXPECT_EQ(kvctrl("--quit --toggle-cooler"), 2);
    EXPECT_EQ(kvctrl("--machine no-such-machine"), 2);
    // --help succeeds and lists the commands on stdout.
    EXPECT_EQ(kvctrl("--help"), 0);
    EXPECT_NE(out.find("--toggle-cooler"), std::string::npos);
    EXPECT_FALSE(fs::exists(registry())) << "none of these wrote anything";
}

}  // namespace
