// kvhw as a user or a script runs it: whole processes on the shipped machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "kelvane/driver/machine.h"
#include "kelvane/testsupport.h"

using namespace kv::test;

namespace {

class Kvhw : public ::testing::Test {
protected:
    // Runs kvhw with this test's own machine state and registry.
    int kvhw(const std::string& args, std::string* out = nullptr, std::string* err = nullptr,
             const std::string& program = "") {
        const std::string exe = program.empty() ? program_dir() + "/kvhw" : program;
        const std::string env = "KELVANE_STATE_DIR=" + dir.path() + " KELVANE_REGISTRY=" + dir.file("kelvane.reg") +
                                " KELVANE_MACHINE= ";
        return run(env + exe + " " + args, out, err);
    }
    std::string value(const std::string& args) {
        std::string out, err;
        EXPECT_EQ(kvhw(args, &out, &err), 0) << args << ": " << err;
        return out;
    }
    TempDir dir;
};

TEST_F(Kvhw, IdentifiesTheShippedProcessors) {
    EXPECT_EQ(value("--machine k6-2-mvp3 cputype"), "0x2008\n");
    EXPECT_EQ(value("cpuname"), "Intel Pentium II\n");
    EXPECT_EQ(value("--machine mii-430hx cputype"), "0x4004\n");
    const unsigned ccr4 = std::stoul(value("--machine mii-430hx rdccr 0xE8"), nullptr, 16);
    EXPECT_EQ(ccr4 & 0x80, 0u) << "CPUID must be switched off again";
}

TEST_F(Kvhw, FindsTheAgpFramebufferOfTheDefaultMachine) {
    const std::string out = value("--machine p2-440bx lfb");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("0x([0-9A-F]{8}) 0x([0-9A-F]{8})\n"))) << out;
    const unsigned long base = std::stoul(m[1], nullptr, 16), mask = std::stoul(m[2], nullptr, 16);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(base & ~mask, 0u) << "the window is aligned to its size";
    EXPECT_GE((~mask + 1) & 0xFFFFFFFFul, 4ul << 20) << "a framebuffer of at least 4 MB";
}

// lspci -v adds each BAR's sizing read-back, -x the configuration space as
// lspci -xxx prints it; sizing puts every BAR back as it was.
TEST_F(Kvhw, ListsSizesAndConfigurationBytesOnRequest) {
    const std::string plain = value("--machine p2-440bx lspci");
    EXPECT_EQ(plain.rfind("00:00.0 8086:7190 ", 0), 0u) << plain;
    EXPECT_EQ(plain.find("\n "), std::string::npos) << "no detail lines without -v or -x";

    const std::string bar = value("--machine p2-440bx rdpci 0 0 0 0x10");
    const std::string full = value("--machine p2-440bx lspci -v -x");
    const std::string host = full.substr(0, full.find("\n00:01.0"));
    EXPECT_EQ(host.substr(host.find('\n') + 1, 48),
              "  bar 10 FC000008\n"
              "  00: 86 80 90 71 06 00 10 22 ")
        << host;
    EXPECT_NE(host.find("\n  f0: "), std::string::npos) << "all 16 lines of a full dump";
    EXPECT_EQ(value("--machine p2-440bx rdpci 0 0 0 0x10"), bar);

    std::string out, err;
    EXPECT_EQ(kvhw("--machine p2-440bx lspci -q", &out, &err), 2);
    EXPECT_NE(err.find("usage: kvhw lspci [-v] [-x]"), std::string::npos) << err;
}

TEST_F(Kvhw, AWriteIsSeenByTheNextProcessAndResetUndoesIt) {
    const std::string before = value("rdpci 0 0 0 0x50");
    EXPECT_EQ(kvhw("wrpci 0 0 0 0x50 0x12345678"), 0);
    const std::string after = value("rdpci 0 0 0 0x50");
    EXPECT_NE(after, before);
    EXPECT_EQ(value("reset"), "");
    EXPECT_EQ(value("rdpci 0 0 0 0x50"), before);
}

TEST_F(Kvhw, PerProcessorRegistersOnTheDualMachine) {
    EXPECT_EQ(kvhw("--machine dual-p3-440bx -p 1 wrmsr 0x10 0x1234"), 0);
    EXPECT_EQ(value("--machine dual-p3-440bx -p 1 rdmsr 0x10").size(), 19u);
    EXPECT_EQ(value("--machine dual-p3-440bx -p 0 cpuid 1").substr(0, 11), "0x00000683\n");
}

TEST_F(Kvhw, ErrorsExitWithTwoAndAMessage) {
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"rdpci 0 0 0 0xZZ", "bad offset"},
        {"rdpci 0 32 0 0", "out of range"},
        {"rdpci 0 0 0 2", "multiple of 4"},
        {"frobnicate", "unknown command"},
        {"", "no command"},
        {"rdmsr", "usage: kvhw rdmsr MSR"},
        {"-p 3 cputype", "processor 3 does not exist"},
        {"rdmsr 0xDEADBEEF", "refused"},
        {"--machine no-such-machine cputype", "unknown machine 'no-such-machine'"},
        {"--machine linux reset", "reset refused"},
        {"snapshot", "usage: kvhw snapshot NAME"},
        {"snapshot 'my pc'", "'my pc' is no machine name"},
        {"--machine p2-440bx snapshot mypc", "--machine does not apply"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(kvhw(c.args, &out, &err), 2) << c.args;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << " said: " << err;
        EXPECT_EQ(out, "") << c.args;
    }
}

// What the real machine refuses is never printed as a value: kvhw exits 2
// with the reason, whatever root or the kernel allow here.
TEST_F(Kvhw, RefusalsOfTheRealMachineExitWithTwoAndTheReason) {
    std::string vendor;
    if (kvhw("--machine linux cpuid 0", &vendor) != 0) GTEST_SKIP() << "no CPUID here";
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"wrpci 0 0 0 0x50 0", "KELVANE_ALLOW_WRITES=1"},
        {"outb 0x80 0", "KELVANE_ALLOW_WRITES=1"},
        {"wrmsr 0x2FF 0x6", "KELVANE_ALLOW_WRITES=1"},
    };
    for (const auto& c : cases) {
        std::string out, err;
        EXPECT_EQ(kvhw("--machine linux " + std::string(c.args), &out, &err), 2) << c.args;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.args << " said: " << err;
        EXPECT_EQ(out, "") << c.args;
    }
    // Ports 0x22-0x23 belong to the board unless the processor is a Cyrix.
    if (vendor.find("0x69727943") == std::string::npos) {
        std::string out, err;
        EXPECT_EQ(kvhw("--machine linux rdccr 0xC0", &out, &err), 2);
        EXPECT_NE(err.find("only on a Cyrix processor"), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
}

TEST_F(Kvhw, CpuidTakesASubleafAndStatusSaysWhatTheKernelAllows) {
    std::string out, err;
    ASSERT_EQ(kvhw("--machine linux status", &out, &err), 0) << err;
    for (const char* line : {"msr driver:", "lockdown:", "port access:", "root:", "writes:"})
        EXPECT_NE(out.find(line), std::string::npos) << out;
    if (kvhw("--machine linux cpuid 0", &out) != 0) GTEST_SKIP() << "no CPUID here";
    EXPECT_EQ(kvhw("--machine linux cpuid 4 1", &out, &err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
    EXPECT_EQ(kvhw("cpuid 1 2 3", &out, &err), 2);
    EXPECT_NE(err.find("usage: kvhw cpuid LEAF [SUBLEAF]"), std::string::npos) << err;
    // A period processor ignores ECX.
    EXPECT_EQ(value("--machine dual-p3-440bx cpuid 1 7"), value("--machine dual-p3-440bx cpuid 1"));
}

TEST_F(Kvhw, ABrokenProfileIsNamedAndRefused) {
    write_file(dir.file("broken.json"), "{ \"name\": \"broken\", ");
    std::string err;
    EXPECT_EQ(kvhw("--machine " + dir.file("broken.json") + " cputype", nullptr, &err), 2);
    EXPECT_NE(err.find("broken.json"), std::string::npos) << err;
}

TEST_F(Kvhw, WithoutTheDriverFileTheChannelDoesNotOpen) {
    // A copy of kvhw in a directory that lacks kelvan.vxd (Windows 98 machine).
    const std::string copy = dir.file("kvhw");
    std::filesystem::copy_file(program_dir() + "/kvhw", copy);
    std::string err;
    EXPECT_EQ(run("LD_LIBRARY_PATH=" + program_dir() + " KELVANE_STATE_DIR=" + dir.path() + " KELVANE_MACHINE= " +
                      copy + " cputype",
                  nullptr, &err),
              2);
    EXPECT_NE(err.find("could not be opened"), std::string::npos) << err;
}

// kvhw snapshot on this computer: the profile it writes loads as a machine
// whose CPUID and PCI configuration answer as this computer does, register by
// register, processor by processor, refusals included.
TEST_F(Kvhw, SnapshotOfThisComputerAnswersAsTheComputerDoes) {
    std::error_code none;
    if (std::filesystem::is_empty("/sys/bus/pci/devices", none) || none)
        GTEST_SKIP() << "sysfs shows no PCI functions here";
    std::string out, err;
    if (kvhw("--machine linux cpuid 0", &out, &err) != 0) GTEST_SKIP() << "no CPUID here: " << err;

    const std::string stem = dir.file("this-pc");
    ASSERT_EQ(kvhw("snapshot " + stem, &out, &err), 0) << err;
    EXPECT_NE(err.find("wrote " + stem + ".json"), std::string::npos) << err;
    EXPECT_NE(kvhw("snapshot " + stem, &out, &err), 0) << "an earlier snapshot is never overwritten";
    EXPECT_NE(err.find("File exists"), std::string::npos) << err;

    // Whole programs: the same lines from the profile as from the computer.
    for (const char* args : {"-p 0 cpuid 0", "-p 0 cpuid 1", "rdpci 0 0 0 0", "rdpci 0 0 0 8"}) {
        std::string real_out, snap_out;
        const int real = kvhw(std::string("--machine linux ") + args, &real_out);
        EXPECT_EQ(kvhw("--machine " + stem + ".json " + args, &snap_out), real) << args;
        EXPECT_EQ(snap_out, real_out) << args;
    }

    // Every leaf and every configuration register through the machines themselves.
    std::string error;
    std::unique_ptr<kv::Machine> real = kv::make_machine("linux", error);
    ASSERT_TRUE(real) << error;
    std::unique_ptr<kv::Machine> snap = kv::make_machine(stem + ".json", error);
    ASSERT_TRUE(snap) << error;
    const nlohmann::json profile = nlohmann::json::parse(std::ifstream(stem + ".json"));
    const auto& processors = profile.at("processors");
    ASSERT_EQ(processors.size(), std::min<size_t>(real->processor_count(), 32));
    uintptr_t previous = 0, ignored = 0;
    for (size_t cpu = 0; cpu < processors.size(); ++cpu) {
        ASSERT_TRUE(real->set_affinity(uintptr_t{1} << cpu, cpu == 0 ? previous : ignored));
        ASSERT_TRUE(snap->set_affinity(uintptr_t{1} << cpu, ignored));
        for (const auto& [key, regs] : processors[cpu].at("cpuid").items()) {
            const uint32_t leaf = static_cast<uint32_t>(std::stoul(key, nullptr, 16));
            uint32_t a[4] = {}, b[4] = {};
            ASSERT_TRUE(real->cpuid(leaf, a));
            ASSERT_TRUE(snap->cpuid(leaf, b));
            // Leaf 0's EAX is the one value a snapshot may lower (a processor
            // claiming more than 0xFF leaves).
            for (int r = (leaf == 0 && a[0] > 0xFF) ? 1 : 0; r < 4; ++r)
                EXPECT_EQ(a[r], b[r]) << "processor " << cpu << " leaf " << key << " register " << r;
        }
    }
    real->set_affinity(previous, ignored);

    for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/pci/devices")) {
        unsigned domain = 0, bus = 0, device = 0, function = 0;
        const std::string name = entry.path().filename();
        if (std::sscanf(name.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4 || domain != 0) continue;
        for (unsigned offset = 0; offset < 256; offset += 4) {
            uint32_t a = 0x12345678, b = 0x12345678;
            const bool real_read = real->rdpci(static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                                               static_cast<uint8_t>(function), static_cast<uint8_t>(offset), a);
            const bool snap_read = snap->rdpci(static_cast<uint8_t>(bus), static_cast<uint8_t>(device),
                                               static_cast<uint8_t>(function), static_cast<uint8_t>(offset), b);
            EXPECT_EQ(snap_read, real_read) << name << " offset " << offset;
            // The status word's error bits are set by the device's traffic,
            // between the snapshot and this read as well; so are the status
            // and link registers of capabilities above the standard header,
            // which differ from machine to machine: there only readability counts.
            const uint32_t volatile_bits = offset == 0x04 ? 0xFFFF0000u : 0;
            if (real_read && snap_read && offset < 0x40) {
                EXPECT_EQ(a & ~volatile_bits, b & ~volatile_bits) << name << " offset " << offset;
            }
        }
    }
}

}  // namespace
