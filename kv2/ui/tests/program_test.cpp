// The kv2 program with its window library, as whole processes run from a
// private copy of the program directory: what loads the window toolkit and
// what does not, the single interactive copy, screenshots.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvane/kv2/host.h"
#include "kelvane/kv2ui/window_directory.h"
#include "kelvane/platform/registry.h"
#include "kelvane/testsupport.h"

namespace fs = std::filesystem;

namespace {

using kv::test::read_file;
using kv::test::running;
using kv::test::wait_for;
using kv::test::write_file;
using namespace std::string_literals;

// Width and height from a PNG file's header, or (0, 0).
std::pair<uint32_t, uint32_t> png_size(const std::string& path) {
    std::string data = read_file(path);
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0) return {0, 0};
    auto word = [&](size_t at) {
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
    };
    return {word(16), word(20)};
}

class WindowProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.file("bin");
        work = dir.file("work");
        fs::create_directories(work);
        kv::test::copy_program_files(program);
        fs::copy_file(KV2_TEST_PLUGIN, program + "/libkv2testplugin.so");
        kv::platform::RegistryStore store(program + "/kelvane.reg");
        ASSERT_TRUE(store.set_string(std::string(kv2::kPluginsKey) + "\\test", "library", "libkv2testplugin.so"));
    }

    // The environment of every run: private store, state, windows and
    // configuration; env adds to it (e.g. the platform).
    std::string command(const std::string& env, const std::string& args) const {
        return "cd '" + work + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KELVANE_REGISTRY='" +
               program + "/kelvane.reg' KELVANE_STATE_DIR='" + dir.file("state") + "' KELVANE_WINDOW_DIR='" +
               windows() + "' XDG_CONFIG_HOME='" + dir.file("config") + "' KV2_TEST_TRACE='" + trace_file() + "' " +
               env + " '" + program + "/kv2' " + args;
    }
    int kv2(const std::string& env, const std::string& args) { return kv::test::run(command(env, args), &out, &err); }
    // Starts kv2 in the background; returns its process id.
    pid_t start_kv2(const std::string& env, const std::string& args) {
        const pid_t pid = kv::test::start(command(env, args) + " >'" + dir.file("bg.out") + "' 2>'" +
                                          dir.file("bg.err") + "'");
        started.push_back(pid);
        return pid;
    }
    void TearDown() override {
        for (pid_t pid : started) kv::test::stop(pid);  // a copy a failed test left behind
    }

    std::string windows() const { return dir.file("windows"); }
    std::string window_socket() const { return windows() + "/Kelvane 2.0"; }
    std::string trace_file() const { return dir.file("trace.txt"); }
    std::string trace() const { return read_file(trace_file()); }

    kv::test::TempDir dir;
    std::string program, work, out, err;
    std::vector<pid_t> started;
};

TEST_F(WindowProgramTest, AutomaticModeNeverLoadsTheWindowToolkitEvenWhereADisplayCouldBeOpened) {
    for (const char* platform : {"", "QT_QPA_PLATFORM=offscreen", "DISPLAY=:0"}) {
        EXPECT_EQ(kv2(std::string("LD_DEBUG=libs ") + platform, "-auto"), 0) << platform;
        EXPECT_NE(err.find("libkv2testplugin.so"), std::string::npos) << "LD_DEBUG shows what loads";
        // kv2 carries the host, the core and the C++ runtime: the plug-in
        // finds them there instead of loading a second copy.
        EXPECT_EQ(err.find("libkv2host.so"), std::string::npos) << platform;
        EXPECT_EQ(err.find("libkvcore.so"), std::string::npos) << platform;
        EXPECT_EQ(err.find("libstdc++.so"), std::string::npos) << platform;
        EXPECT_EQ(err.find("libQt6"), std::string::npos) << platform;
        EXPECT_EQ(err.find("libkv2ui.so"), std::string::npos) << platform;
        EXPECT_NE(trace().find("alpha:configure"), std::string::npos);
        fs::remove(trace_file());
    }
}

// A logon run in a session without a real display (the offscreen platform)
// has nobody to press OK: its message goes to standard error and the run
// ends with its status instead of waiting for ever.
TEST_F(WindowProgramTest, AutomaticModeOnAPlatformNobodySeesPrintsItsMessageAndEnds) {
    write_file(program + "/kelvane.reg", "REGEDIT4\n\0\n"s);
    for (const char* platform : {"QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM=minimal", "DISPLAY=:87"}) {
        SCOPED_TRACE(platform);
        EXPECT_EQ(kv::test::run("timeout 60 sh -c \"" + command(platform, "-auto") + "\"", &out, &err), 2);
        EXPECT_NE(err.find("kv2: the registry store " + program + "/kelvane.reg is damaged: it holds NUL bytes, which no text file does; "
                           "nothing is applied\n"),
                  std::string::npos)
            << err;
    }
}

TEST_F(WindowProgramTest, WithoutADisplayTheInteractiveStartSaysSoAndPrintsTheTextReport) {
    EXPECT_EQ(kv2("LD_DEBUG=libs", ""), 0);
    EXPECT_NE(err.find("kv2: no display (DISPLAY is not set), so the main window cannot be shown; its contents "
                       "follow as text\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("libQt6"), std::string::npos) << "no display: the toolkit is not even loaded";
    EXPECT_NE(out.find("Processor(s)"), std::string::npos);
    EXPECT_NE(out.find("Turbo mode"), std::string::npos);

    // A display that does not answer: the toolkit finds out, kv2 says so.
    EXPECT_EQ(kv2("DISPLAY=:87 QT_QPA_PLATFORM=xcb", ""), 0);
    EXPECT_NE(err.find("kv2: cannot open the display ':87', so the main window cannot be shown"), std::string::npos)
        << err;
    EXPECT_NE(out.find("Turbo mode"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("state") + "/p2-440bx/kelvan2.ini")) << "closing the text view is a Cancel";
}

TEST_F(WindowProgramTest, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    pid_t first = start_kv2("QT_QPA_PLATFORM=offscreen", "");
    ASSERT_TRUE(wait_for([&] { return fs::exists(window_socket()); })) << read_file(dir.file("bg.err"));
    ASSERT_TRUE(wait_for([&] { return trace().find("beta:add") != std::string::npos; }));
    std::string first_trace = trace();

    // Neither a second interactive copy nor an automatic one loads a plug-in.
    for (const char* args : {"", "-auto"}) {
        EXPECT_EQ(kv2("QT_QPA_PLATFORM=offscreen LD_DEBUG=libs", args), 0) << args;
        EXPECT_EQ(trace(), first_trace) << args;
        EXPECT_EQ(err.find("libQt6"), std::string::npos) << "sent away before the toolkit loads";
    }
    EXPECT_TRUE(running(first));

    // "close" closes it as Cancel does: nothing applied, nothing saved.
    {
        kv::test::ScopedEnv folder("KELVANE_WINDOW_DIR", windows());
        EXPECT_TRUE(kv2ui::send_window_message("Kelvane 2.0", "close"));
    }
    EXPECT_TRUE(wait_for([&] { return !running(first); }));
    EXPECT_FALSE(fs::exists(window_socket()));
    EXPECT_EQ(trace().find("configure"), std::string::npos) << trace();
    EXPECT_FALSE(fs::exists(dir.file("state") + "/p2-440bx/kelvan2.ini"));

    // With the first copy gone the next start opens its own window.
    pid_t next = start_kv2("QT_QPA_PLATFORM=offscreen KV2_EXIT_AFTER_FIRST_PAINT=1", "");
    EXPECT_TRUE(wait_for([&] { return !running(next); }));
    EXPECT_NE(read_file(dir.file("bg.err")).find("kv2: first paint at "), std::string::npos)
        << read_file(dir.file("bg.err"));
}

TEST_F(WindowProgramTest, ScreenshotDrawsTheWindowWithTheChosenItemWithoutADisplay) {
    EXPECT_EQ(kv2("", "--screenshot shot.png --select 'Processor(s)/(0) Intel Pentium II/Configuration'"), 0) << err;
    // The skin's 666 x 343 pixels at the period's font; a wider or taller
    // dialog font makes the window larger.
    const auto [width, height] = png_size(work + "/shot.png");
    EXPECT_GE(width, 666u);
    EXPECT_GE(height, 343u);
    EXPECT_EQ(trace().find("configure"), std::string::npos);
    EXPECT_NE(trace().find("alpha:display"), std::string::npos) << "the item's list was shown";
    EXPECT_FALSE(fs::exists(dir.file("state") + "/p2-440bx/kelvan2.ini")) << "nothing is saved";
    EXPECT_FALSE(fs::exists(window_socket())) << "a screenshot is no window to find";

    EXPECT_EQ(kv2("", "--screenshot plain.png"), 0) << err;
    EXPECT_EQ(png_size(work + "/plain.png"), std::make_pair(width, height));
}

TEST_F(WindowProgramTest, ScreenshotMistakesExitWithStatusTwoAndAReason) {
    EXPECT_EQ(kv2("", "--screenshot shot.png --select 'Processor(s)/(7) Nothing'"), 2);
    EXPECT_NE(err.find("kv2: no tree item 'Processor(s)/(7) Nothing' (kv2 --report shows the tree)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(work + "/shot.png"));
    EXPECT_EQ(kv2("", "--screenshot no-such-folder/shot.png"), 2);
    EXPECT_NE(err.find("kv2: cannot write the picture no-such-folder/shot.png"), std::string::npos) << err;
}

}  // namespace
