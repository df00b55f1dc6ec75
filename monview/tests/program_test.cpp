// monview as a whole program: the printout, the start without a display,
// a second start and the "close" message from another process.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvane/driver/machine.h"
#include "kelvane/platform/window_directory.h"
#include "monitor_host.h"
#include "kelvane/testsupport.h"

namespace fs = std::filesystem;

namespace {

using kv::test::running;
using kv::test::wait_for;

// Runs the built monview binary as a child process, with its store, state directory and window
// directory all inside a temporary directory that is owned by the test.
class Program : public ::testing::Test {
protected:
    std::string command(const std::string& env, const std::string& args) const {
        // env -u drops the display and machine variables inherited from the test's environment, so
        // a run sees only what the caller passes in env; the paths are single-quoted for the
        // shell.
        return "cd '" + dir.path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KELVANE_MACHINE "
               "KELVANE_REGISTRY='" + dir.file("kelvane.reg") + "' KELVANE_STATE_DIR='" + dir.file("state") +
               "' KELVANE_WINDOW_DIR='" + windows() + "' " + env + " '" + kv::test::program_dir() + "/monview' " + args;
    }
    // Runs the program to completion, putting its standard output into out and its standard error
    // into err, and returns its exit status.
    int monview(const std::string& env, const std::string& args) { return kv::test::run(command(env, args), &out, &err); }
    // Starts monview in the background; returns its process id.
    pid_t start(const std::string& env, const std::string& args) {
        // A background process's output cannot be captured like run's, so it is sent to bg.out and
        // bg.err in the temporary directory.
        const pid_t pid =
            kv::test::start(command(env, args) + " >'" + dir.file("bg.out") + "' 2>'" + dir.file("bg.err") + "'");
        // Recorded so that TearDown can stop it.
        started.push_back(pid);
        return pid;
    }
    void TearDown() override {
        for (pid_t pid : started) kv::test::stop(pid);  // a copy a failed test left behind
    }
    std::string windows() const { return dir.file("windows"); }
    // A running window creates this entry in the window directory, named after its window title;
    // its presence shows that the window is up.
    std::string socket() const { return windows() + "/Kelvane Monitor"; }

    kv::test::TempDir dir;
    // Overwritten by each call to monview.
    std::string out, err;
    std::vector<pid_t> started;
};

TEST_F(Program, PrintShowsTheProfilesFiguresInTheModulesFormats) {
    // Streams stderr into the failure message.
    EXPECT_EQ(monview("", "--print --machine p2-440bx"), 0) << err;
    EXPECT_EQ(out, "Free Mem: 55.5 %\nDisk Space: c:\\ - 36.8 %\nTemp.: M/B: 35 \u00B0C\n");
    EXPECT_EQ(err, "");
    // A printout must not even create the store file.
    EXPECT_FALSE(fs::exists(dir.file("kelvane.reg"))) << "a printout writes nothing";

    // A second machine profile gives other figures.
    EXPECT_EQ(monview("", "--print --machine dual-p3-440bx"), 0) << err;
    EXPECT_EQ(out, "Free Mem: 57.8 %\nDisk Space: c:\\ - 39.7 %\nTemp.: M/B: 33 \u00B0C\n");
}

TEST_F(Program, PrintJsonGivesTheSameValuesAsOneDocument) {
    EXPECT_EQ(monview("", "--print --json --machine p2-440bx"), 0) << err;
    // Invalid JSON makes parse throw, and gtest reports the exception as a failure of the test.
    nlohmann::json report = nlohmann::json::parse(out);
    EXPECT_EQ(report["machine"], "p2-440bx");
    ASSERT_EQ(report["monitors"].size(), 3u);
    const nlohmann::json& memory = report["monitors"][0];
    EXPECT_EQ(memory["instance"], 0);
    EXPECT_EQ(memory["module"], 0);
    EXPECT_EQ(memory["name"], "Memory Monitor");
    EXPECT_EQ(memory["title"], "Free Mem");
    EXPECT_EQ(memory["text"], "55.5 %");
    EXPECT_DOUBLE_EQ(memory["figure"].get<double>(), 55.5);
    EXPECT_EQ(report["monitors"][2]["text"], "M/B: 35 \u00B0C") << "in UTF-8";
    EXPECT_FALSE(fs::exists(dir.file("kelvane.reg"))) << "a printout writes nothing";
    // --json without --print is a usage mistake, which exits with status 2.
    EXPECT_EQ(monview("", "--json"), 2);
    EXPECT_EQ(err, "monview: --json goes with --print (see monview --help)\n");
}

// The memory monitor's page set to bytes in one process; the next start
// prints bytes.
TEST_F(Program, APageChangeChangesThePrintoutAndSurvivesARestart) {
    // Exiting after the first paint makes a window start end by itself.
    ASSERT_EQ(monview("QT_QPA_PLATFORM=offscreen MONVIEW_EXIT_AFTER_FIRST_PAINT=1 KELVANE_MACHINE=p2-440bx", ""), 0)
        << err;  // the first start stores its monitors
    {
        // Points this process at the same store and state directory the child used; both variables
        // are restored when the scope ends.
        kv::test::ScopedEnv registry("KELVANE_REGISTRY", dir.file("kelvane.reg"));
        kv::test::ScopedEnv state("KELVANE_STATE_DIR", dir.file("state"));
        std::string error;
        // Selects the same machine in this process, so that the host reads the same figures.
        ASSERT_TRUE(kv::select_machine("p2-440bx", error)) << error;
        monview::MonitorHost host;
        host.load();
        CSetupPage& page = host.instance(0)->module->m_Page;
        page.OnInitDialog();
        page.Combo(IDC_ITEM_LIST)->SetCurSel(1);
        page.OnOK();
        // Tells the host the page was confirmed, which stores the chosen item.
        host.settings_confirmed(0);
    }
    // A fresh process reads the item stored by the block above.
    EXPECT_EQ(monview("", "--print --machine p2-440bx"), 0) << err;
    EXPECT_EQ(out, "Free Mem: 71.00 M\nDisk Space: c:\\ - 36.8 %\nTemp.: M/B: 35 \u00B0C\n");
}

TEST_F(Program, WithoutADisplayItSaysSoAndPrintsTheSame) {
    // command has unset DISPLAY, so the program has to fall back to text and still exit with 0.
    EXPECT_EQ(monview("KELVANE_MACHINE=p2-440bx", ""), 0);
    EXPECT_EQ(err, "monview: no display (DISPLAY is not set), so the monitor window cannot be shown; its values "
                   "follow as text\n");
    EXPECT_EQ(out, "Free Mem: 55.5 %\nDisk Space: c:\\ - 36.8 %\nTemp.: M/B: 35 \u00B0C\n");
    // A display that cannot be opened gives a different message, followed by the same text output.
    EXPECT_EQ(monview("DISPLAY=:87 QT_QPA_PLATFORM=xcb KELVANE_MACHINE=p2-440bx", ""), 0);
    EXPECT_NE(err.find("monview: cannot open the display ':87', so the monitor window cannot be shown"),
              std::string::npos) << err;
    EXPECT_NE(out.find("Free Mem: 55.5 %"), std::string::npos);
}

// A store that is no 8-bit text, or no file at all, reads as "nothing
// listed": monview says so and shows nothing, in every mode, and writes
// nothing into it. A pipe in the store's place is not waited on.
TEST_F(Program, ADamagedStoreIsRefusedWithStatusTwoAndKeptAsItWas) {
    using namespace std::string_literals;
    const std::string store = dir.file("kelvane.reg");
    const struct {
        const char* what;
        std::string text;  // "": a pipe
        std::string why;
    } cases[] = {
        {"UTF-16", "\xFF\xFER\0E\0"s, "is damaged: it is UTF-16 text"},
        {"zero bytes", "REGEDIT4\n\0\n"s, "is damaged: it holds NUL bytes, which no text file does"},
        {"lone carriage returns", "REGEDIT4\r\r[HKEY_LOCAL_MACHINE\\Software]\r"s,
         "is damaged: its lines end in a lone carriage return"},
        {"a pipe", "", "cannot be read as a file"},
    };
    // Each damaged form is tried both as a printout and as a window start.
    for (const auto& c : cases) {
        for (const char* args : {"--print", ""}) {
            SCOPED_TRACE(std::string(c.what) + ", " + args);
            // Removes the file or pipe left by the previous iteration, because mkfifo fails when
            // the path exists.
            fs::remove(store);
            // An empty text marks the pipe case.
            if (c.text.empty())
                ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
            else
                kv::test::write_file(store, c.text);
            // timeout bounds the run, so a program that blocks on the pipe ends with timeout's own
            // status instead of 2 and fails the test rather than hanging the suite.
            EXPECT_EQ(kv::test::run("timeout 30 sh -c \"" + command("QT_QPA_PLATFORM=offscreen KELVANE_MACHINE=p2-440bx", args) + "\"", &out, &err), 2);
            EXPECT_EQ(err, "monview: the registry store " + store + " " + c.why + "; nothing is shown\n");
            EXPECT_EQ(out, "");
            // Checked only for regular files, because reading a pipe that has no writer would
            // block.
            if (!c.text.empty()) {
                EXPECT_EQ(kv::test::read_file(store), c.text);
            }
        }
    }
}

TEST_F(Program, MistakesExitWithStatusTwo) {
    EXPECT_EQ(monview("", "--frobnicate"), 2);
    EXPECT_EQ(err, "monview: unknown argument '--frobnicate' (see monview --help)\n");
    EXPECT_EQ(monview("", "--print --machine no-such-pc"), 2);
    EXPECT_NE(err.find("monview: unknown machine 'no-such-pc'"), std::string::npos) << err;
    // --machine without a value is a mistake.
    EXPECT_EQ(monview("", "--machine"), 2);
    EXPECT_EQ(monview("", "--help"), 0);
    EXPECT_NE(out.find("usage: monview"), std::string::npos);
}

TEST_F(Program, ASecondStartRaisesTheFirstAndCloseFromAnotherProcessEndsIt) {
    pid_t first = start("QT_QPA_PLATFORM=offscreen", "");
    // Waits until the first start's window entry exists; on a timeout it shows that process's
    // stderr.
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket()); })) << kv::test::read_file(dir.file("bg.err"));
    // The second start exits with 0 while the first keeps running.
    EXPECT_EQ(monview("QT_QPA_PLATFORM=offscreen", ""), 0);
    EXPECT_TRUE(running(first));
    {
        // send_window_message in this process must look in the same window directory as the child.
        kv::test::ScopedEnv folder("KELVANE_WINDOW_DIR", windows());
        EXPECT_TRUE(kv::platform::send_window_message("Kelvane Monitor", "close"));
    }
    EXPECT_TRUE(wait_for([&] { return !running(first); }));
    // The entry is removed when the first start exits.
    EXPECT_FALSE(fs::exists(socket()));
    // The first start stored its list of monitors.
    EXPECT_NE(kv::test::read_file(dir.file("kelvane.reg")).find("Monitor\\Shown"), std::string::npos);
}

// This computer's temperatures are the kernel's sensors: a stand-in hwmon
// tree of a period board (its monitor chip's driver loaded) and its ports
// table. The chip's ports are never asked for, whatever writes allow.
class RealMachineTemperature : public Program {
protected:
    // Builds a tree with proc and sys that KELVANE_LINUX_ROOT points the program at in place of
    // the root directory.
    void make_tree(bool hwmon, bool driver_holds_ports) {
        const std::string root = dir.file("root");
        fs::create_directories(root + "/proc");
        fs::create_directories(root + "/sys/class/hwmon");
        if (hwmon) {
            fs::create_directories(root + "/sys/class/hwmon/hwmon0");
            kv::test::write_file(root + "/sys/class/hwmon/hwmon0/name", "w83781d\n");
            // Sensor inputs are in millidegrees: 35000 reads as 35 °C, the motherboard figure that
            // the test expects.
            kv::test::write_file(root + "/sys/class/hwmon/hwmon0/temp1_input", "35000\n");
            kv::test::write_file(root + "/sys/class/hwmon/hwmon0/temp2_input", "41500\n");
        }
        // The driver's claim on the ports is listed only when driver_holds_ports is set.
        kv::test::write_file(root + "/proc/ioports",
                             std::string("0000-0cf7 : PCI Bus 0000:00\n  0080-008f : dma page reg\n") +
                                 (driver_holds_ports ? "  0290-0297 : w83781d\n" : ""));
    }
    std::string env(const std::string& more = "") const {
        return "KELVANE_LINUX_ROOT='" + dir.file("root") + "' " + more;
    }
};

TEST_F(RealMachineTemperature, TheMotherboardTemperatureIsTheKernelsSensor) {
    make_tree(true, true);
    // With writes both allowed and not, the reading comes from the sensor and stderr stays empty.
    for (const char* writes : {"", "KELVANE_ALLOW_WRITES=1"}) {
        EXPECT_EQ(monview(env(writes), "--print --machine linux"), 0) << err;
        EXPECT_NE(out.find("Temp.: M/B: 35 \u00B0C\n"), std::string::npos) << out;
        EXPECT_EQ(err, "");
    }
    // Without a sensor of the board there is no reading, and no monitor of it
    // is set up by default.
    fs::remove_all(dir.file("root/sys/class/hwmon/hwmon0"));
    EXPECT_EQ(monview(env(), "--print --machine linux"), 0) << err;
    EXPECT_EQ(out.find("Temp."), std::string::npos) << out;
}

TEST_F(RealMachineTemperature, PortsADriverHoldsAreNotAskedFor) {
    // Skips the test where strace cannot run.
    if (kv::test::run("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    // Runs a printout under strace, tracing only ioperm in every process it forks, and returns
    // whether any ioperm call was made.
    auto ioperm_calls = [&](bool driver_holds_ports) {
        make_tree(false, driver_holds_ports);
        const std::string trace = dir.file("trace");
        kv::test::run("strace -f -e trace=ioperm -o '" + trace + "' sh -c \"" +
                      command(env("KELVANE_ALLOW_WRITES=1"), "--print --machine linux") + "\" >/dev/null 2>&1");
        return kv::test::read_file(trace).find("ioperm(") != std::string::npos;
    };
    // With the ports claimed by a driver, no ioperm call is made even though writes are allowed.
    EXPECT_FALSE(ioperm_calls(true)) << kv::test::read_file(dir.file("trace"));
    EXPECT_TRUE(ioperm_calls(false)) << "where no driver holds them, the ports are asked for";
}

TEST_F(Program, FirstPaintIsReported) {
    pid_t one = start("QT_QPA_PLATFORM=offscreen MONVIEW_EXIT_AFTER_FIRST_PAINT=1", "");
    // The run exits by itself after its first paint, so waiting for it ends.
    EXPECT_TRUE(wait_for([&] { return !running(one); }));
    // The report line is read from the background run's stderr file.
    EXPECT_NE(kv::test::read_file(dir.file("bg.err")).find("monview: first paint at "), std::string::npos)
        << kv::test::read_file(dir.file("bg.err"));
}

}  // namespace
