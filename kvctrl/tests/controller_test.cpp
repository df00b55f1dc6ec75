// The controller's logic without a tray: start-up defaults and stored
// values, the menu, the cooler thread on the simulated machine, and the quit
// routine with and without the system monitor.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/kvctrl/controller.h"
#include "kelvane/testsupport.h"
#include "stand_in_window.h"

namespace {

using namespace std::chrono_literals;
using kv::test::wait_for;
using kvctrl::ControllerLogic;
using kvctrltest::StandInWindow;

// Stands in for the tray: records each program path it is asked to start, counts window
// destructions and returns process as the started program's id.
class RecordingHost : public kvctrl::ControllerHost {
public:
    int64_t start_program(const std::string& path) override {
        started.push_back(path);
        return process;
    }
    int64_t process = 0;  // what a start gives back
    void destroy_window() override { ++destroyed; }
    std::vector<std::string> started;
    int destroyed = 0;
};

class Controller : public ::testing::Test {
protected:
    // Makes name the active machine with the driver channel open; a
    // controller of the machine before goes first.
    void use_machine(const std::string& name) {
        // Reset before the unload, for the same reason as in TearDown.
        logic.reset();
        if (channel_loaded) unload_driver();
        std::string error;
        ASSERT_TRUE(kv::select_machine(name, error)) << error;
        load_driver();
        channel_loaded = true;
    }
    void TearDown() override {
        logic.reset();  // ends the cooler thread before the channel closes
        if (channel_loaded) unload_driver();
    }
    ControllerLogic& start() {
        // Replacing logic destroys any earlier controller and its cooler thread. With the program
        // directory /opt/kelvane the host records paths such as /opt/kelvane/kv2 without starting
        // anything.
        logic = std::make_unique<ControllerLogic>(host, store, "/opt/kelvane");
        logic->set_monitor_close_limit(2s);
        logic->start();
        return *logic;
    }
    std::optional<uint32_t> stored(const char* name) const { return store.get_dword(kvctrl::kSettingsKey, name); }
    // Whether the cooler keeps sending idle requests to the machine.
    static bool cooler_sends() {
        const uint64_t before = kv::active_machine().idle_requests();
        // Three more requests within five seconds show the thread keeps looping, not just that one
        // request got through.
        return wait_for([&] { return kv::active_machine().idle_requests() >= before + 3; }, 5s);
    }
    // Whether the cooler has stopped at its gate: switched off, it sends
    // nothing more until it is switched on.
    bool cooler_quiet() const {
        // Both must hold: the thread parked at its gate and the flag off, so it cannot pass the
        // gate again.
        return wait_for([&] { return logic->cooler()->waiting(); }, 5s) && !logic->cooler()->on();
    }

    kv::test::TempDir dir;
    // Keeps the window directory inside the temporary directory, so the window probes see only
    // this test's windows.
    kv::test::ScopedEnv windows{"KELVANE_WINDOW_DIR", dir.file("windows")};
    kv::platform::RegistryStore store{dir.file("kelvane.reg")};
    RecordingHost host;
    std::unique_ptr<ControllerLogic> logic;
    bool channel_loaded = false;
};

TEST_F(Controller, FirstStartTakesTheCoolerDefaultOfTheSystemFamily) {
    struct Case {
        const char* machine;
        bool cooler;
    };
    // The first two machines expect the cooler on and the last two expect it off, by the system
    // family each machine simulates.
    for (const Case& c : {Case{"pmmx-430tx", true}, Case{"p2-440bx", true}, Case{"dual-p3-440bx", false},
                          Case{"celeron-440lx", false}}) {
        SCOPED_TRACE(c.machine);
        use_machine(c.machine);
        ControllerLogic& controller = start();
        EXPECT_EQ(controller.cooler_on(), c.cooler);
        EXPECT_EQ(controller.cooler()->on(), c.cooler);
        EXPECT_EQ(c.cooler ? cooler_sends() : cooler_quiet(), true);
        // start() reads the store but writes nothing; the value appears only after a toggle or
        // quit.
        EXPECT_FALSE(stored(kvctrl::kCoolerValue)) << "start-up writes nothing";
        EXPECT_TRUE(host.started.empty());
    }
}

TEST_F(Controller, TheRealMachineCountsAsTheNtFamily) {
    use_machine("linux");
    EXPECT_FALSE(start().cooler_on());
}

TEST_F(Controller, AStoredCoolerValueReplacesTheDefault) {
    struct Case {
        const char* machine;
        uint32_t stored;
        bool cooler;
    };
    // The case with 7 shows that any nonzero value means on, not just 1.
    for (const Case& c : {Case{"p2-440bx", 0, false}, Case{"dual-p3-440bx", 1, true}, Case{"dual-p3-440bx", 7, true}}) {
        SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(c.stored));
        use_machine(c.machine);
        ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue, c.stored));
        EXPECT_EQ(start().cooler_on(), c.cooler);
    }
}

TEST_F(Controller, TheCoolerRunsAtIdlePriorityAndStopsAndRunsAgainWithTheToggle) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    ASSERT_TRUE(controller.cooler_on());
    EXPECT_TRUE(cooler_sends());
    EXPECT_EQ(controller.cooler()->scheduling_policy(), SCHED_IDLE);

    controller.command(kvctrl::ID_COOLER);
    EXPECT_FALSE(controller.cooler_on());
    EXPECT_TRUE(cooler_quiet());
    controller.message(kvctrl::kToggleCoolerMessage);
    EXPECT_TRUE(controller.cooler_on());
    EXPECT_TRUE(cooler_sends());
}

// Its processor time meanwhile is a benchmark's (kvctrl/bench).
TEST_F(Controller, ACoolerWhoseRequestsFailStillStopsWhenSwitchedOff) {
    use_machine("p2-440bx");
    unload_driver();  // the channel is closed: every idle request fails at once
    channel_loaded = false;
    ControllerLogic& controller = start();
    ASSERT_TRUE(controller.cooler_on());
    // With the channel closed, drv_cmd returns 0. The cooler then sleeps to the next tick instead
    // of waiting at its gate, so waiting() stays false while it is on.
    EXPECT_EQ(drv_cmd(DRV_IDLE, 0, 0, 0, nullptr, 0), 0);
    EXPECT_FALSE(controller.cooler()->waiting());
    controller.command(kvctrl::ID_COOLER);
    // The switch still reaches the thread between ticks.
    EXPECT_TRUE(cooler_quiet());
}

TEST_F(Controller, TheMenuHasTheEntriesInOrderWithTheCoolerChecked) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    auto menu = controller.menu();
    // Command ids as the menu must give them; the two zero entries carry no label and no check.
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {32771, "&System Monitor"}, {32772, "&Kelvane Control Panel"}, {0, ""}, {32773, "&Cooler Active"},
        {0, ""},                    {32774, "&Quit"},
    };
    ASSERT_EQ(menu.size(), expected.size());
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].command, expected[i].first) << i;
        EXPECT_EQ(menu[i].label, expected[i].second) << i;
        EXPECT_EQ(menu[i].checked, menu[i].command == kvctrl::ID_COOLER) << i;
    }
    controller.toggle_cooler();
    // After the toggle the cooler is off, so no entry is checked.
    for (const kvctrl::MenuEntry& entry : controller.menu()) EXPECT_FALSE(entry.checked) << entry.label;
}

TEST_F(Controller, MenuCommandsStartTheProgramsOfTheProgramDirectory) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    controller.command(kvctrl::ID_CONTROL_PANEL);
    controller.command(kvctrl::ID_SYSTEM_MONITOR);
    // An unknown id starts nothing and destroys nothing.
    controller.command(12345);
    EXPECT_EQ(host.started, (std::vector<std::string>{"/opt/kelvane/kv2", "/opt/kelvane/monview"}));
    EXPECT_EQ(host.destroyed, 0);
}

TEST_F(Controller, TheMonitorOpenAtTheLastQuitIsStartedAgain) {
    use_machine("p2-440bx");
    // Each pass calls start() again, so 1 and 2 both reopen the monitor and 0 does not.
    for (uint32_t monitor : {0u, 1u, 2u}) {
        SCOPED_TRACE(monitor);
        host.started.clear();
        ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, monitor));
        start();
        const std::vector<std::string> expected = monitor ? std::vector<std::string>{"/opt/kelvane/monview"}
                                                          : std::vector<std::string>{};
        EXPECT_EQ(host.started, expected);
    }
}

TEST_F(Controller, QuitSavesTheCoolerAndDestroysTheWindowOnce) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    controller.toggle_cooler();
    controller.command(kvctrl::ID_QUIT);
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 0u);
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u);
    EXPECT_EQ(host.destroyed, 1);
    EXPECT_TRUE(controller.window_destroyed());

    // The exit run writes again and destroys nothing more.
    ASSERT_TRUE(store.delete_value(kvctrl::kSettingsKey, kvctrl::kCoolerValue));
    // The value was deleted just before, so finding it again shows that this second quit wrote it.
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 0u);
    EXPECT_EQ(host.destroyed, 1);
}

TEST_F(Controller, AStateThatCannotBeSavedIsAnsweredAsAFailureAndSaidOnce) {
    use_machine("p2-440bx");
    ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue, 1));
    // A read-only store file makes every set_dword fail, with the reason checked below.
    ASSERT_EQ(::chmod(store.path().c_str(), 0444), 0);
    ControllerLogic& controller = start();
    const std::string why = store.path() + " cannot be written (it is read-only)";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(controller.toggle_cooler());
    EXPECT_FALSE(controller.cooler_on()) << "the cooler still follows the switch";
    EXPECT_EQ(controller.message(kvctrl::kToggleCoolerMessage), "the controller could not save its state: " + why);
    EXPECT_EQ(controller.message("raise"), "") << "nothing to save";
    // quit fails too, since its cooler save fails.
    EXPECT_FALSE(controller.quit());
    EXPECT_EQ(controller.save_error(), why);
    // Three failed saves, yet stderr holds a single line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kvctrl: the cooler and monitor state cannot be saved: " + why + "\n");

    ASSERT_EQ(::chmod(store.path().c_str(), 0644), 0);
    // Once the file is writable, the same message succeeds and save clears the kept error.
    EXPECT_EQ(controller.message(kvctrl::kToggleCoolerMessage), "");
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 0u) << "a toggle saves at once";
    EXPECT_TRUE(controller.quit());
}

TEST_F(Controller, QuitMessagesFromOtherProgramsRunTheQuitRoutine) {
    use_machine("p2-440bx");
    for (const char* message : {kvctrl::kQuitMessage, kvctrl::kCloseMessage}) {
        SCOPED_TRACE(message);
        host.destroyed = 0;
        ControllerLogic& controller = start();
        // Neither an unknown text nor an empty one runs the quit routine.
        controller.message("raise");
        controller.message("");
        EXPECT_EQ(host.destroyed, 0);
        controller.message(message);
        EXPECT_EQ(host.destroyed, 1);
        // 1 is the p2-440bx default, saved by the quit.
        EXPECT_EQ(stored(kvctrl::kCoolerValue), 1u);
    }
}

TEST_F(Controller, QuitWithTheMonitorOpenClosesItAndTheExitRunSeesItGone) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    StandInWindow monitor(kvctrl::kMonitorTitle);
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u) << "open at quit";
    EXPECT_FALSE(monitor.open()) << "the quit routine waits until the monitor has gone";
    EXPECT_EQ(monitor.messages(), std::vector<std::string>{"close"});
    // The second quit, as at exit, finds no window and stores the monitor as gone.
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u) << "gone at exit";
}

TEST_F(Controller, AMonitorThatStaysOpenIsStillStoredAsOpenAtExit) {
    use_machine("p2-440bx");
    ControllerLogic& controller = start();
    controller.set_monitor_close_limit(100ms);
    // This window stays after the close request, so each quit gives up after 100ms and keeps
    // storing 1.
    StandInWindow monitor(kvctrl::kMonitorTitle, StandInWindow::OnClose::Stay);
    controller.quit();
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u);
    EXPECT_TRUE(monitor.open());
}

// A monitor the controller started counts as open while its process runs,
// even before its window is there; before start() the stored value stands.
TEST_F(Controller, AMonitorStillStartingOrNotYetReopenedIsSavedAsOpen) {
    use_machine("p2-440bx");
    ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, 1));
    // The child waits in pause() until it is killed: a running process with no window.
    pid_t starting = ::fork();
    if (starting == 0) {
        ::pause();
        ::_exit(0);
    }
    // The host hands back the child's pid, so the controller takes the child as the monitor it
    // started from the stored 1.
    host.process = starting;
    ControllerLogic& controller = start();
    controller.set_monitor_close_limit(100ms);
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u) << "its process runs";
    ::kill(starting, SIGKILL);
    ::waitpid(starting, nullptr, 0);
    controller.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 0u) << "it ended without a window";

    // A session that ends before the start has run keeps what it would have reopened.
    ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kMonitorValue, 1));
    ASSERT_TRUE(store.set_dword(kvctrl::kSettingsKey, kvctrl::kCoolerValue, 0));
    // Built without start(): no settings are read, no cooler runs and no monitor is started.
    ControllerLogic early(host, store, "/opt/kelvane");
    // quit reads the settings itself, so the stored cooler 0 is saved rather than the family
    // default of on.
    early.quit();
    EXPECT_EQ(stored(kvctrl::kMonitorValue), 1u);
    EXPECT_EQ(stored(kvctrl::kCoolerValue), 0u) << "the stored flag, not the system's default";
    EXPECT_EQ(early.cooler(), nullptr) << "no cooler started";
}

}  // namespace
