// Processor components on machines that fail some register reads: an apply
// step never takes a failed read for a value (a "free" range, bits to write
// back); it says which register it could not read and writes nothing.

#include <functional>

#include "cpu_fixture.h"
#include "kelvane/driver/machine.h"
#include "modules.h"

namespace {

using namespace cputest;
using Lines = std::vector<std::string>;

const Display kAgpCard{"01:00.0", {window(0xE0000000, 32)}};

Cpu without(Cpu cpu, std::initializer_list<uint32_t> regs) {
    for (uint32_t reg : regs) {
        cpu.msrs.erase(reg);
        cpu.readonly_msrs.erase(reg);
    }
    return cpu;
}

struct Case {
    const char* name;
    Cpu cpu;
    std::function<CComponent*()> make;
    const char* section;
    std::vector<std::pair<const char*, unsigned>> options;  // every other option stays at Default
    Lines messages;                                        // the log lines that begin with "Msg:"
};

class CpuUnreadableTest : public CpuTest {};

TEST_F(CpuUnreadableTest, AStepWhoseRegisterCannotBeReadSaysSoAndWritesNothing) {
    const char* const p6_keys[] = {"p2-wclfb", "p2-wcvga", "p2-wbmem", "p2-ecc", "p2-psn", "p2-nlock", "p2-hlt"};
    const Case cases[] = {
        // Range 1's mask alone fails: read as zero it would look free.
        {"P6 range mask",
         without(intel_p6(0x0683), {0x203}),
         tunekit::make_intel_p6,
         "intel2",
         {{"p2-wclfb", 1}, {"p2-wbmem", 1}},
         {"Msg:MSR 203h could not be read: skipping", "Msg:MSR 203h could not be read: skipping"}},
        {"P6 option bits",
         without(intel_p6(0x0683), {0x33, 0x259}),
         tunekit::make_intel_p6,
         "intel2",
         {{"p2-nlock", 1}, {"p2-wcvga", 1}},
         {"Msg:MSR 33h could not be read: skipping", "Msg:MSR 259h could not be read: skipping"}},
        {"Athlon range count",
         without(athlon(), {0xFE}),
         tunekit::make_amd_athlon,
         "amd2",
         {{"wclfb", 1}, {"wbmem", 1}},
         {"Msg:MSR FEh could not be read: skipping"}},
        {"K6 write combining and features",
         without(amd_k6(0x058C), {0xC0000085, 0xC0000080}),
         tunekit::make_amd_k6,
         "amd",
         {{"wclfb", 0}, {"wcvga", 1}, {"dp", 1}, {"ewbe", 0}},
         {"Msg:MSR C0000085h could not be read: skipping", "Msg:MSR C0000085h could not be read: skipping",
          "Msg:MSR C0000080h could not be read: skipping", "Msg:MSR C0000080h could not be read: skipping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineSpec spec;
        spec.os = "nt4";
        spec.cpus = {c.cpu, c.cpu};
        spec.displays = {kAgpCard};
        use(spec);
        for (const char* key : p6_keys) option("intel2", key, 2);
        for (const char* key : {"wclfb", "wcvga", "wbmem"}) option("amd2", key, 2);
        for (const char* key : {"wa", "wclfb", "wcvga", "dp", "ewbe"}) option("amd", key, 2);
        for (const auto& [key, value] : c.options) option(c.section, key, value);
        clear_log();
        clear_trace();

        keep(c.make())->configure();

        EXPECT_EQ(lines_starting(log(), "Msg:"), c.messages);
        EXPECT_EQ(trace(), Lines{});
        MainApp.m_components.clear();
    }
}

// The Current column shows no state where the register could not be read,
// rather than the "Disabled" of an all-zero answer.
TEST_F(CpuUnreadableTest, TheCurrentColumnStaysEmptyForARegisterThatCannotBeRead) {
    MachineSpec spec;
    spec.cpus = {without(intel_p6(0x0683), {0x203, 0x33, 0x11E})};
    spec.displays = {kAgpCard};
    use(spec);
    using Rows = std::vector<std::vector<std::string>>;
    Rows current;
    for (const auto& row : list_of(keep(tunekit::make_intel_p6()))) current.push_back({row.at(0), row.at(2)});
    EXPECT_EQ(current, (Rows{{"Write Combining for VGA Framebuffer", ""},
                             {"Write Combining for VGA banked memory", "Disabled"},
                             {"Write Back cache for Main Memory", ""},
                             {"L2 cache ECC mode", ""},
                             {"L2 cache latency", ""},
                             {"Processor Serial Number", "Disabled"},
                             {"Negate LOCK#", ""},
                             {"Low Power on Suspend Mode", "Disabled"}}));
}

// This computer, when its processor is no Cyrix, refuses the Cyrix
// configuration ports: the Cyrix steps then read nothing, so they neither
// find a free range nor write a register.
TEST_F(CpuUnreadableTest, CyrixStepsOnRefusedConfigurationPortsWriteNothing) {
    kv::test::ScopedEnv no_kernel("KELVANE_LINUX_ROOT", dir.file("no-kernel-files"));
    std::string error;
    ASSERT_TRUE(kv::select_machine("linux", error)) << error;
    if (cputype() & CPU_CYRIX) GTEST_SKIP() << "a Cyrix processor answers its ports";
    kv::active_machine().hold_refusals();
    for (const char* key : {"wclfb", "susphlt", "cpuid", "wa"}) option("cyrix", key, 2);
    option("cyrix", "wcvga", 1);
    option("cyrix", "nolock", 1);
    clear_log();

    keep(tunekit::make_cyrix())->configure();

    const Lines messages = lines_starting(log(), "Msg:");
    ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(log());
    EXPECT_EQ(messages[0], "Msg:Cyrix register C4h could not be read: skipping");
    EXPECT_TRUE(messages[1].ends_with("could not be read: skipping")) << messages[1];
    // The two reads (each an index written to port 0x22) were all the
    // machine was asked: no register was written after them.
    const kv::Refusals refused = kv::active_machine().refusals();
    EXPECT_EQ(refused.reads + refused.writes, 2u) << refused.last;
}

}  // namespace
