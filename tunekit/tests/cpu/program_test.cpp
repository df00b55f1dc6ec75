// The processor components through the real programs on the shipped
// machines: kv2 stores and applies the choices, kvhw reads the registers
// back. Each test runs from a private copy of the program directory.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvane/testsupport.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class CpuProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.file("bin");
        work = dir.file("work");
        fs::create_directories(work);
        kv::test::copy_program_files(program, /*with_registry=*/true);
    }

    std::string env() const {
        return "cd '" + work + "' && env -u DISPLAY -u WAYLAND_DISPLAY -u NUMBER_OF_PROCESSORS KELVANE_REGISTRY='" +
               program + "/kelvane.reg' KELVANE_STATE_DIR='" + dir.file("state") + "' ";
    }

    // kv2 with args; fails the test on a non-zero exit.
    void kv2(const std::string& args) {
        std::string out, err;
        ASSERT_EQ(kv::test::run(env() + "'" + program + "/kv2' " + args, &out, &err), 0) << args << "\n" << err;
        report = out;
    }

    // kvhw with args: what it printed, without the line end.
    std::string kvhw(const std::string& args) {
        std::string out, err;
        EXPECT_EQ(kv::test::run(env() + "'" + program + "/kvhw' " + args, &out, &err), 0) << args << "\n" << err;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The log lines of one component's apply step: from the line `first`
    // up to the next component's opening line.
    Lines log_section(const std::string& first) const {
        std::istringstream in(kv::test::read_file(work + "/kvnlog.txt"));
        Lines lines;
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            const std::string text = line.substr(line.find('-', line.find(',')) + 1);
            if (text == first) inside = true;
            else if (inside && (text.starts_with("Enter: ") || text.starts_with("Starting "))) break;
            if (inside) lines.push_back(text);
        }
        return lines;
    }

    void clear_log() const { fs::remove(work + "/kvnlog.txt"); }

    // A copy of a shipped machine with another memory size.
    std::string machine_with_memory(const std::string& name, unsigned megabytes) {
        const std::string machines = std::getenv("KELVANE_MACHINES_DIR");
        std::ifstream in(machines + "/" + name + ".json");
        nlohmann::json profile = nlohmann::json::parse(in);
        profile["name"] = name + "-" + std::to_string(megabytes);
        profile["system"]["memory"]["total_mb"] = megabytes;
        profile["system"]["memory"]["avail_mb"] = megabytes / 2;
        const std::string dump = profile["pci"]["dump"].get<std::string>();
        fs::copy_file(machines + "/" + dump, dir.file(dump), fs::copy_options::overwrite_existing);
        const std::string path = dir.file(name + "-" + std::to_string(megabytes) + ".json");
        kv::test::write_file(path, profile.dump(2));
        return path;
    }

    kv::test::TempDir dir;
    std::string program, work, report;
};

TEST_F(CpuProgramTest, DualPentiumIIIGetsTheSameRangesOnBothProcessors) {
    const std::string m = "--machine dual-p3-440bx ";
    // No write-back range yet: the BIOS range is switched off on both processors.
    for (const char* p : {"0", "1"}) kvhw(m + "-p " + p + " wrmsr 0x201 0");

    kv2(m + "--set intel2.p2-wclfb=1 intel2.p2-wbmem=1 --apply");

    EXPECT_EQ(log_section("Starting Intel P6 configuration"),
              (Lines{"Starting Intel P6 configuration", "In:LFB Write Combining", "Msg:found free MTRR",
                     "Msg:programming processor 0", "Msg:programming processor 1", "Out:LFB Write Combining",
                     "In:Main memory writeback cache", "Msg:found free MTRR", "Msg:programming processor 0",
                     "Msg:programming processor 1", "Out:Mem Write Back", "In:Configuring ECC",
                     "Msg:programming processor 0", "Msg:programming processor 1", "In:Configuring L2 latency",
                     "In:Configuring PSN", "Msg:programming processor 0", "Msg:programming processor 1",
                     "In:Configuring #lock", "Msg:programming processor 0", "Msg:programming processor 1",
                     "In:Configuring AutoHalt", "Msg:programming processor 0", "Msg:programming processor 1",
                     "In:Configuring VGA Bancked Memory", "Msg:programming processor 0",
                     "Msg:programming processor 1"}));
    // Range 0 holds the framebuffer, range 1 main memory (256 MB), on both processors.
    std::istringstream framebuffer(kvhw(m + "lfb"));
    std::string base, size_mask;
    framebuffer >> base >> size_mask;
    char expected_base[32], expected_mask[32];
    std::snprintf(expected_base, sizeof expected_base, "0x%016lX", std::stoul(base, nullptr, 16) | 1);
    std::snprintf(expected_mask, sizeof expected_mask, "0x0000000F%08lX", std::stoul(size_mask, nullptr, 16) | 0x800);
    for (const char* p : {"0", "1"}) {
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x200"), expected_base) << p;
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x201"), expected_mask) << p;
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x202"), "0x0000000000000006") << p;
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x203"), "0x0000000FF0000800") << p;
    }

    clear_log();
    kv2(m + "-auto");
    const Lines again = log_section("Starting Intel P6 configuration");
    ASSERT_GE(again.size(), 7u);
    EXPECT_EQ(Lines(again.begin(), again.begin() + 7),
              (Lines{"Starting Intel P6 configuration", "In:LFB Write Combining",
                     "Msg:Optimization already programmed: leaving", "Out:LFB Write Combining",
                     "In:Main memory writeback cache", "Msg:Optimization already programmed: leaving",
                     "Out:Mem Write Back"}));
}

TEST_F(CpuProgramTest, K6WriteAllocationFollowsTheMemorySize) {
    const struct {
        std::string machine;
        const char* written;
    } cases[] = {{"k6-2-mvp3", "0x0000000004010000"},
                 {"k6-3-ali5", "0x0000000008010000"},
                 {machine_with_memory("k6-2-mvp3", 3072), "0x0000000080010000"},
                 {machine_with_memory("k6-2-mvp3", 2), "0x0000000000010000"}};
    for (const auto& c : cases) {
        kv2("--machine '" + c.machine + "' --set amd.wa=1 --apply");
        EXPECT_EQ(kvhw("--machine '" + c.machine + "' rdmsr 0xC0000082"), c.written) << c.machine;
    }
}

TEST_F(CpuProgramTest, ThreeGigabytePentiumIIIGetsA2GigabyteWriteBackRange) {
    const std::string m = "--machine '" + machine_with_memory("dual-p3-440bx", 3072) + "' ";
    for (const char* p : {"0", "1"}) kvhw(m + "-p " + p + " wrmsr 0x201 0");
    kv2(m + "--set intel2.p2-wbmem=1 intel2.p2-wclfb=2 --apply");
    for (const char* p : {"0", "1"}) {
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x200"), "0x0000000000000006");
        EXPECT_EQ(kvhw(m + "-p " + p + " rdmsr 0x201"), "0x0000000F80000800");
    }
}

TEST_F(CpuProgramTest, CyrixWithCpuidOffKeepsItOffAndNoLockSetsOneBit) {
    const std::string m = "--machine mii-430hx ";
    const std::string ccr4 = kvhw(m + "rdccr 0xE8");
    ASSERT_EQ(std::stoul(ccr4, nullptr, 16) & 0x80, 0u) << "the machine starts with CPUID off";
    const Lines registers = {"0xC1", "0xC2", "0xC3", "0xE8", "0xE9"};
    Lines before;
    for (const std::string& reg : registers) before.push_back(kvhw(m + "rdccr " + reg));

    kv2(m + "--report");
    EXPECT_NE(report.find("Cyrix 6x86MX or MII"), std::string::npos) << report;
    EXPECT_NE(report.find("CPUID instruction                      Disabled       Disabled"), std::string::npos)
        << report;
    EXPECT_EQ(kvhw(m + "rdccr 0xE8"), ccr4) << "the lists leave CPUID switched off";

    kv2(m + "--set cyrix.nolock=1 cyrix.wclfb=2 cyrix.wcvga=2 cyrix.susphlt=2 cyrix.cpuid=2 cyrix.wa=2 --apply");
    for (size_t i = 0; i < registers.size(); ++i) {
        const unsigned was = std::stoul(before[i], nullptr, 16);
        const unsigned expected = registers[i] == "0xC1" ? (was | 0x10) : was;
        EXPECT_EQ(std::stoul(kvhw(m + "rdccr " + registers[i]), nullptr, 16), expected) << registers[i];
    }
}

TEST_F(CpuProgramTest, AthlonApplyLogWithNothingProgrammed) {
    const std::string m = "--machine athlon-amd750 ";
    kvhw(m + "wrmsr 0x201 0");  // the BIOS write-back range switched off
    kv2(m + "--set amd2.wclfb=1 amd2.wbmem=1 amd2.wcvga=1 --apply");
    EXPECT_EQ(log_section("Starting AMD Athlon configuration"),
              (Lines{"Starting AMD Athlon configuration", "In:LFB Write Combining", "Msg:found free MTRR",
                     "Msg:programming processor 0", "Out:LFB Write Combining", "In:Main memory writeback cache",
                     "Msg:found free MTRR", "Msg:programming processor 0", "Out:Mem Write Back",
                     "In:Configuring VGA Bancked Memory", "Msg:programming processor 0"}));
    EXPECT_EQ(kvhw(m + "rdmsr 0x202"), "0x0000000000000006");
    EXPECT_EQ(kvhw(m + "rdmsr 0x259"), "0x0101010101010101");
}

// Machines made from CPUID dumps of period parts that the first naming rules
// named wrongly: the name shows in the tree and in the information list, and
// the component of the processor's family still attaches.
TEST_F(CpuProgramTest, PeriodProcessorsAreNamedAsTheyWereSold) {
    const struct {
        const char* profile;
        const char* name;
        const char* component_row;  // an option only that family's component lists
    } cases[] = {
        {"celeron-coppermine", "Intel Celeron", "L2 cache ECC mode"},
        {"p3-xeon-tanner", "Intel Pentium III Xeon", "L2 cache ECC mode"},
        {"duron-spitfire", "AMD Duron", "Write Back cache for Main Memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        kv2("--report --machine '" KV_CPU_FIXTURES "/" + std::string(c.profile) + ".json'");
        EXPECT_NE(report.find("\n  Processor(s)\n    (0) " + std::string(c.name) + "\n      Information\n"),
                  std::string::npos)
            << report;
        EXPECT_TRUE(std::regex_search(report, std::regex("\n +Processor Type +" + std::string(c.name) + "\n")))
            << report;
        EXPECT_NE(report.find(c.component_row), std::string::npos) << report;
    }
}

}  // namespace
