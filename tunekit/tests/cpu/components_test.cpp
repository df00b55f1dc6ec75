// The five processor components as the host uses them: presence, tree item,
// list, choices, tooltips and the apply step with its log.

#include <cstring>

#include "cpu_fixture.h"
#include "modules.h"

namespace {

using namespace cputest;
using Lines = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

MachineSpec one_cpu(const Cpu& cpu, std::vector<Display> displays = {}) {
    MachineSpec spec;
    spec.cpus = {cpu};
    spec.displays = std::move(displays);
    return spec;
}

MachineSpec two_cpus(const Cpu& cpu, std::vector<Display> displays = {}) {
    MachineSpec spec;
    spec.os = "nt4";
    spec.memory_mb = 128;
    spec.cpus = {cpu, cpu};
    spec.displays = std::move(displays);
    return spec;
}

const Display kAgpCard{"01:00.0", {window(0xE0000000, 32)}};

Lines labels(const Rows& rows) {
    Lines result;
    for (const auto& row : rows) result.push_back(row.at(0));
    return result;
}

// Column `column` of the row labelled label.
std::string cell(const Rows& rows, const std::string& label, int column) {
    for (const auto& row : rows)
        if (row.at(0) == label) return row.at(column);
    return "<no row " + label + ">";
}

Lines menu_of(CComponent* component, const char* key) {
    _iteminfo record;
    std::strcpy(record.key, key);
    CMenu menu;
    component->getmenuitems(&record, &menu);
    Lines entries;
    for (const CMenu::Entry& entry : menu.entries()) entries.push_back(std::to_string(entry.id) + " " + entry.text);
    return entries;
}

// ---- Which component serves which processor ------------------------------------------

struct Presence {
    const char* name;
    Cpu cpu;
    const char* present;  // component names present
    const char* items;    // those that hang a "Configuration" item
};

class CpuPresenceTest : public CpuTest {};

TEST_F(CpuPresenceTest, EachProcessorFamilyFindsItsComponent) {
    const Presence cases[] = {
        {"Pentium", intel_p5(0x0525), "intel1", "intel1"},
        {"Pentium MMX", intel_p5(0x0543), "intel1", "intel1"},
        {"Pentium Pro", intel_p6(0x0611), "intel2", ""},
        {"Pentium II model 3", intel_p6(0x0633), "intel2", "intel2"},
        {"Pentium III", intel_p6(0x0683), "intel2", "intel2"},
        {"K6", amd_k6(0x0566), "amd", "amd"},
        {"K6-2", amd_k6(0x0580), "amd", "amd"},
        {"K6-2 CXT", amd_k6(0x058C), "amd", "amd"},
        {"K6-III", amd_k6(0x0591), "amd", "amd"},
        {"Athlon", athlon(), "amd2", "amd2"},
        {"Cyrix MII", cyrix_mii(), "cyrix", "cyrix"},
        // Later period parts with the registers of their family.
        {"Pentium III Xeon (Cascades)", intel_p6(0x06A1), "intel2", "intel2"},
        {"Pentium III (Tualatin)", intel_p6(0x06B1), "intel2", "intel2"},
        {"mobile Pentium without MMX", intel_p5(0x0570), "intel1", "intel1"},
        {"K6-2+ / K6-III+", amd_k6(0x05D4), "amd", "amd"},
        // Later processors that reuse period family and model numbers.
        {"Intel family 6 model 0xA7", intel_p6(0xA0671), "", ""},
        {"Intel family 5 with an extended model", intel_p5(0x10543), "", ""},
        {"AMD family 0xF", [] {
             Cpu cpu = athlon();
             cpu.signature = 0x800F12;  // Zen: base family 0xF
             return cpu;
         }(), "", ""},
    };
    for (const Presence& c : cases) {
        use(one_cpu(c.cpu));
        // As the host does: keep what is present, then build the tree.
        std::string present, items;
        std::vector<CComponent*> kept;
        for (auto factory : {tunekit::make_amd_k6, tunekit::make_cyrix, tunekit::make_intel_p5,
                             tunekit::make_intel_p6, tunekit::make_amd_athlon}) {
            CComponent* component = factory();
            if (component->is_component_present()) {
                kept.push_back(keep(component));
                present += (present.empty() ? "" : " ") + std::string(component->m_name);
            } else {
                delete component;
            }
        }
        for (CComponent* component : kept)
            if (has_item(component)) items += (items.empty() ? "" : " ") + std::string(component->m_name);
        EXPECT_EQ(present, c.present) << c.name;
        EXPECT_EQ(items, c.items) << c.name;
        for (CComponent* component : kept) delete component;
        MainApp.m_components.clear();
    }
}

// The shipped defaults leave every processor register as it is: each option
// the lists show has a value there, and it is the one that writes nothing.
TEST_F(CpuPresenceTest, PredefinedSettingsWriteNothing) {
    const struct {
        const char* name;
        Cpu cpu;
        CComponent* (*factory)();
    } cases[] = {
        {"Pentium III", intel_p6(0x0683), tunekit::make_intel_p6},
        {"K6-III", amd_k6(0x0591), tunekit::make_amd_k6},
        {"Athlon", athlon(), tunekit::make_amd_athlon},
        {"Cyrix MII", cyrix_mii(), tunekit::make_cyrix},
    };
    for (const auto& c : cases) {
        use(one_cpu(c.cpu, {kAgpCard}));
        MainApp.m_presets = 1;
        MainApp.m_defIniFile = KV_CPU_DEFAULTS;
        CComponent* component = keep(c.factory());
        const Rows rows = list_of(component);
        ASSERT_FALSE(rows.empty()) << c.name;
        for (const auto& row : rows) EXPECT_EQ(row.at(1), "Default") << c.name << ": " << row.at(0);
        const std::vector<unsigned> ccrs = {0xC1, 0xC2, 0xC4, 0xC5, 0xC6, 0xDC, 0xE8, 0xE9};
        std::vector<unsigned> before;
        if (c.cpu.vendor == "CyrixInstead")
            for (unsigned index : ccrs) before.push_back(ccr(static_cast<uint8_t>(index)));
        clear_trace();
        component->configure();
        EXPECT_EQ(trace(), Lines{}) << c.name;
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(ccr(static_cast<uint8_t>(ccrs[i])), before[i]) << c.name << std::hex << ccrs[i];
        MainApp.m_presets = 0;
        MainApp.m_components.clear();
        delete component;
    }
}

// ---- Intel P6 ----------------------------------------------------------------------------

const Lines kP6Rows = {"Write Combining for VGA Framebuffer", "Write Combining for VGA banked memory",
                       "Write Back cache for Main Memory", "L2 cache ECC mode", "L2 cache latency",
                       "Processor Serial Number", "Negate LOCK#", "Low Power on Suspend Mode"};

class CpuIntelP6Test : public CpuTest {
protected:
    CComponent* p6() { return keep(tunekit::make_intel_p6()); }
    // Every option at Default, so that a test changes only what it names.
    void defaults() {
        for (const char* key : {"p2-wclfb", "p2-wcvga", "p2-wbmem", "p2-ecc", "p2-psn", "p2-nlock", "p2-hlt"})
            option("intel2", key, 2);
        option("intel2", "p2-l2lat", 0);
    }
};

TEST_F(CpuIntelP6Test, TheEccRowIsShownFromPentiumIIModel5On) {
    Lines without_ecc = kP6Rows;
    without_ecc.erase(without_ecc.begin() + 3);
    const struct {
        uint32_t signature;
        Lines rows;
    } cases[] = {{0x0633, without_ecc}, {0x0652, kP6Rows}, {0x0665, kP6Rows}, {0x0683, kP6Rows}};
    for (const auto& c : cases) {
        use(one_cpu(intel_p6(c.signature)));
        CComponent* component = p6();
        EXPECT_EQ(labels(list_of(component)), c.rows) << std::hex << c.signature;
        EXPECT_EQ(column_count(), 3);
    }
}

TEST_F(CpuIntelP6Test, CurrentColumnsReadTheProcessorOfTheItem) {
    Cpu cpu = intel_p6(0x0683);
    cpu.features |= 1u << 18;  // serial number present
    use(one_cpu(cpu, {kAgpCard}));
    set_msr(0, 0x11E, 0x20 | (5 << 1));
    set_msr(0, 0x33, 0x80000000);
    set_msr(0, 0x2A, 0x04000000);
    set_msr(0, 0x259, 0x0101010101010101ull);
    set_msr(0, 0x200, 0x6);
    set_msr(0, 0x201, 0xFF8000800ull);
    const Rows rows = list_of(p6());
    const Lines current = {"Disabled", "Enabled", "Enabled", "Enabled", "5", "Enabled", "Enabled", "Enabled"};
    for (size_t i = 0; i < kP6Rows.size(); ++i) EXPECT_EQ(cell(rows, kP6Rows[i], 2), current[i]) << kP6Rows[i];

    set_msr(0, 0x11E, 0);
    set_msr(0, 0x33, 0);
    set_msr(0, 0x2A, 0);
    set_msr(0, 0x202, 0xE0000000);  // any type counts for the display
    set_msr(0, 0x203, 0xFFE000800ull);
    const Rows after = list_of(p6());
    EXPECT_EQ(cell(after, "Write Combining for VGA Framebuffer", 2), "Enabled");
    EXPECT_EQ(cell(after, "L2 cache ECC mode", 2), "Disabled");
    EXPECT_EQ(cell(after, "L2 cache latency", 2), "0");
    EXPECT_EQ(cell(after, "Negate LOCK#", 2), "Disabled");
    EXPECT_EQ(cell(after, "Low Power on Suspend Mode", 2), "Disabled");
}

TEST_F(CpuIntelP6Test, LatencyColumnShowsDefaultForZeroAndTheLatencyOtherwise) {
    use(one_cpu(intel_p6(0x0683)));
    CComponent* component = p6();
    const struct {
        unsigned stored;
        const char* text;
    } cases[] = {{0, "Default"}, {1, "0"}, {16, "15"}, {17, "17 (invalid)"}};
    for (const auto& c : cases) {
        option("intel2", "p2-l2lat", c.stored);
        EXPECT_EQ(cell(list_of(component), "L2 cache latency", 1), c.text) << c.stored;
    }
    option("intel2", "p2-ecc", 1);
    EXPECT_EQ(cell(list_of(component), "L2 cache ECC mode", 1), "Enabled");
    EXPECT_EQ(cell(list_of(component), "Negate LOCK#", 1), "Disabled") << "an absent option reads as 0";
}

TEST_F(CpuIntelP6Test, ChoiceMenusOfLatencyAndSerialNumber) {
    CComponent* component = p6();
    Lines latency = {"1 Default"};
    for (int i = 0; i < 16; ++i) latency.push_back(std::to_string(i + 2) + " " + std::to_string(i));
    EXPECT_EQ(menu_of(component, "p2-l2lat"), latency);
    EXPECT_EQ(menu_of(component, "p2-psn"), (Lines{"1 Disabled", "3 Default"}));
    EXPECT_EQ(menu_of(component, "p2-hlt"), (Lines{"1 Disabled", "2 Enabled", "3 Default"}));
}

TEST_F(CpuIntelP6Test, TooltipsByKeyAndAnUnknownKeyLeavesTheBuffer) {
    CComponent* component = p6();
    _iteminfo record;
    char text[1024] = "untouched";
    std::strcpy(record.key, "p2-ecc");
    EXPECT_TRUE(component->get_tooltip(text, sizeof text, &record));
    EXPECT_STREQ(text, "Enables the L2 cache error control\nDisabled is faster, Enabled is safer.");
    std::strcpy(text, "untouched");
    std::strcpy(record.key, "P2-ECC");
    EXPECT_TRUE(component->get_tooltip(text, sizeof text, &record));
    EXPECT_STREQ(text, "untouched");
}

TEST_F(CpuIntelP6Test, L2LatencyAndEccAreWrittenOnEveryProcessorInTheBracket) {
    const struct {
        unsigned stored;
        uint64_t before, after;
    } cases[] = {{1, 0x3F, 0x21}, {16, 0x01, 0x1F}, {9, 0x00, 0x10}, {0, 0x3F, 0x3F}, {17, 0x3F, 0x3F}};
    for (const auto& c : cases) {
        use(two_cpus(intel_p6(0x0683)));
        set_msr(0, 0x11E, c.before);
        set_msr(1, 0x11E, c.before);
        defaults();
        option("intel2", "p2-l2lat", c.stored);
        p6()->configure();
        EXPECT_EQ(msr(0, 0x11E), c.after) << c.stored;
        EXPECT_EQ(msr(1, 0x11E), c.after) << c.stored;
        MainApp.m_components.clear();
    }

    use(two_cpus(intel_p6(0x0683)));
    defaults();
    option("intel2", "p2-ecc", 1);
    p6()->configure();
    EXPECT_EQ(trace(), (Lines{"cpu 0", "begin", "wrmsr 11E 00000020 00000000", "end", "cpu 1", "begin",
                              "wrmsr 11E 00000020 00000000", "end"}));
}

TEST_F(CpuIntelP6Test, PentiumIIModel3AppliesEccWithoutShowingIt) {
    use(one_cpu(intel_p6(0x0633)));
    CComponent* component = p6();
    defaults();
    for (unsigned stored : {1u, 0u}) {
        option("intel2", "p2-ecc", stored);
        component->configure();
        EXPECT_EQ(msr(0, 0x11E), stored ? 0x20u : 0u);
    }
    EXPECT_EQ(cell(list_of(component), "L2 cache ECC mode", 1), "<no row L2 cache ECC mode>");
}

TEST_F(CpuIntelP6Test, SerialNumberZeroSwitchesItOffOnEveryProcessorOfAPentiumIII) {
    use(two_cpus(intel_p6(0x0683)));
    set_msr(0, 0x119, 0x1);
    set_msr(1, 0x119, 0x1);
    defaults();
    option("intel2", "p2-psn", 0);
    p6()->configure();
    EXPECT_EQ(msr(0, 0x119), 0x200001u);
    EXPECT_EQ(msr(1, 0x119), 0x200001u);
    EXPECT_EQ(trace(), (Lines{"cpu 0", "wrmsr 119 00200001 00000000", "cpu 1", "wrmsr 119 00200001 00000000"}));

    use(one_cpu(intel_p6(0x0652)));  // Pentium II: no serial number
    p6()->configure();
    EXPECT_EQ(msr(0, 0x119), 0u);
}

TEST_F(CpuIntelP6Test, PentiumProKeepsTheComponentAndSkipsTheCacheAndSerialOptions) {
    use(one_cpu(intel_p6(0x0611)));
    CComponent* component = p6();
    EXPECT_TRUE(component->is_component_present());
    EXPECT_FALSE(has_item(component));
    for (const char* key : {"p2-ecc", "p2-psn", "p2-nlock", "p2-hlt"}) option("intel2", key, 1);
    option("intel2", "p2-l2lat", 5);
    option("intel2", "p2-wclfb", 2);
    option("intel2", "p2-wbmem", 2);
    option("intel2", "p2-wcvga", 2);
    component->configure();
    EXPECT_EQ(trace(), (Lines{"cpu 0", "wrmsr 33 80000000 00000000", "cpu 0", "wrmsr 2A 04000000 00000000"}));
}

TEST_F(CpuIntelP6Test, ApplyLogOnTwoProcessors) {
    use(two_cpus(intel_p6(0x0683), {kAgpCard}));
    for (const char* key : {"p2-wclfb", "p2-wcvga", "p2-wbmem", "p2-ecc", "p2-nlock", "p2-hlt"}) option("intel2", key, 1);
    option("intel2", "p2-l2lat", 3);
    option("intel2", "p2-psn", 0);
    p6()->configure();
    const Lines both = {"Msg:programming processor 0", "Msg:programming processor 1"};
    Lines expected = {"Starting Intel P6 configuration", "In:LFB Write Combining", "Msg:found free MTRR"};
    auto add = [&](const Lines& lines) { expected.insert(expected.end(), lines.begin(), lines.end()); };
    add(both);
    add({"Out:LFB Write Combining", "In:Main memory writeback cache", "Msg:found free MTRR"});
    add(both);
    add({"Out:Mem Write Back", "In:Configuring ECC"});
    add(both);
    add({"In:Configuring L2 latency"});
    add(both);
    add({"In:Configuring PSN"});
    add(both);
    add({"In:Configuring #lock"});
    add(both);
    add({"In:Configuring AutoHalt"});
    add(both);
    add({"In:Configuring VGA Bancked Memory"});
    add(both);
    EXPECT_EQ(log(), expected);
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        EXPECT_EQ(msr(cpu, 0x200), 0xE0000001u);
        EXPECT_EQ(msr(cpu, 0x202), 0x6u);
        EXPECT_EQ(msr(cpu, 0x203), 0xFF8000800ull);
        EXPECT_EQ(msr(cpu, 0x11E), 0x24u);
        EXPECT_EQ(msr(cpu, 0x119), 0x200000u);
    }

    // Everything at Default: only the headings and the skip lines.
    clear_log();
    clear_trace();
    for (const char* key : {"p2-wclfb", "p2-wcvga", "p2-wbmem", "p2-ecc", "p2-psn", "p2-nlock", "p2-hlt"})
        option("intel2", key, 2);
    option("intel2", "p2-l2lat", 0);
    MainApp.m_components.front()->configure();
    EXPECT_EQ(log(), (Lines{"Starting Intel P6 configuration", "In:LFB Write Combining", "Unchanged:skipping",
                            "Out:LFB Write Combining", "In:Main memory writeback cache", "Unchanged:skipping",
                            "Out:Mem Write Back", "In:Configuring ECC", "In:Configuring L2 latency",
                            "In:Configuring PSN", "In:Configuring #lock", "In:Configuring AutoHalt",
                            "In:Configuring VGA Bancked Memory"}));
    EXPECT_EQ(trace(), Lines{});
}

// ---- Intel P5 ----------------------------------------------------------------------------

TEST_F(CpuPresenceTest, IntelP5ShowsAnEmptyList) {
    use(one_cpu(intel_p5(0x0543)));
    CComponent* component = keep(tunekit::make_intel_p5());
    EXPECT_TRUE(has_item(component));
    EXPECT_EQ(list_of(component), Rows{});
    EXPECT_EQ(column_count(), 0);
    component->configure();
    EXPECT_EQ(log(), Lines{});
}

// ---- AMD Athlon ---------------------------------------------------------------------------

class CpuAthlonTest : public CpuTest {
protected:
    CComponent* athlon_component() { return keep(tunekit::make_amd_athlon()); }
};

TEST_F(CpuAthlonTest, TheRangeCountComesFromTheCapabilityRegister) {
    for (unsigned reported : {8u, 2u}) {
        use(one_cpu(athlon(reported), {kAgpCard}));
        set_msr(0, 0x200, 0x6);
        set_msr(0, 0x201, 0xFF8000800ull);
        set_msr(0, 0x202, 0xD0000000);
        set_msr(0, 0x203, 0xFF0000800ull);
        option("amd2", "wclfb", 1);
        option("amd2", "wbmem", 2);
        option("amd2", "wcvga", 2);
        clear_log();
        athlon_component()->configure();
        if (reported == 8) {
            EXPECT_EQ(msr(0, 0x204), 0xE0000001u);
            EXPECT_EQ(msr(0, 0x205), 0xFFE000800ull);
        } else {
            EXPECT_EQ(lines_starting(log(), "Msg:"), Lines{"Msg:no free MTRR"});
            EXPECT_EQ(msr(0, 0x205), 0u);
        }
        MainApp.m_components.clear();
    }
}

TEST_F(CpuAthlonTest, ApplyLogWithEveryOptionOnAndNothingProgrammed) {
    MachineSpec spec = two_cpus(athlon(), {kAgpCard});
    spec.os = "win2000";
    use(spec);
    for (const char* key : {"wclfb", "wcvga", "wbmem"}) option("amd2", key, 1);
    athlon_component()->configure();
    EXPECT_EQ(log(), (Lines{"Starting AMD Athlon configuration", "In:LFB Write Combining", "Msg:found free MTRR",
                            "Msg:programming processor 0", "Msg:programming processor 1", "Out:LFB Write Combining",
                            "In:Main memory writeback cache", "Msg:found free MTRR", "Msg:programming processor 0",
                            "Msg:programming processor 1", "Out:Mem Write Back", "In:Configuring VGA Bancked Memory",
                            "Msg:programming processor 0", "Msg:programming processor 1"}));
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        EXPECT_EQ(msr(cpu, 0x200), 0xE0000001u);
        EXPECT_EQ(msr(cpu, 0x202), 0x6u);
        EXPECT_EQ(msr(cpu, 0x259), 0x0101010101010101ull);
    }
    const Rows rows = list_of(MainApp.m_components.front());
    EXPECT_EQ(labels(rows), (Lines{"Write Combining for VGA Framebuffer", "Write Combining for VGA banked memory",
                                   "Write Back cache for Main Memory"}));
    for (const auto& row : rows) EXPECT_EQ(row.at(2), "Enabled") << row.at(0);
}

TEST_F(CpuAthlonTest, AllRangesInUseLogsNoFreeRangeForFramebufferAndMemory) {
    use(one_cpu(athlon(), {kAgpCard}));
    for (unsigned n = 0; n < 8; ++n) {
        set_msr(0, 0x200 + 2 * n, 0x10000000u * (n + 1));
        set_msr(0, 0x201 + 2 * n, 0xFF0000800ull);
    }
    option("amd2", "wclfb", 1);
    option("amd2", "wbmem", 1);
    option("amd2", "wcvga", 2);
    athlon_component()->configure();
    EXPECT_EQ(lines_starting(log(), "Msg:"), (Lines{"Msg:no free MTRR", "Msg:no free MTRR"}));
    EXPECT_EQ(trace(), Lines{});
}

// ---- AMD K6 ---------------------------------------------------------------------------------

class CpuAmdK6Test : public CpuTest {
protected:
    CComponent* k6() { return keep(tunekit::make_amd_k6()); }
};

TEST_F(CpuAmdK6Test, WriteAllocationLimitFromTheMemorySize) {
    const struct {
        uint32_t signature;
        unsigned memory_mb, stored;
        uint32_t written;
        const char* limit_line;
    } cases[] = {
        {0x0580, 64, 1, 0x00000021, "Limit param : 00000010h"},
        {0x0566, 96, 1, 0x00000041, "Limit param : 00000020h"},
        {0x058C, 64, 1, 0x04010000, "Limit param : 04000000h"},
        {0x0591, 96, 1, 0x08010000, "Limit param : 08000000h"},
        {0x058C, 3072, 1, 0x80010000, "Limit param : 80000000h"},
        {0x0566, 1024, 1, 0x000000FF, "Limit param : 0000007Fh"},  // seven bits end at 508 MB
        {0x0566, 2, 1, 0x00000001, "Limit param : 00000000h"},     // no whole 4 MB unit
        {0x058C, 2, 1, 0x00010000, "Limit param : 00000000h"},
        {0x058C, 64, 0, 0x00000000, "Limit param : 04000000h"},
        {0x05D4, 128, 1, 0x08010000, "Limit param : 08000000h"},  // K6-2+/K6-III+: the K6-III's register
    };
    for (const auto& c : cases) {
        MachineSpec spec = one_cpu(amd_k6(c.signature));
        spec.memory_mb = c.memory_mb;
        use(spec);
        set_msr(0, 0xC0000082, 0xFFFF);
        clear_log();
        option("amd", "wa", c.stored);
        k6()->configure();
        EXPECT_EQ(msr(0, 0xC0000082), c.written) << std::hex << c.signature << " " << std::dec << c.memory_mb;
        const Lines lines = log();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.limit_line) << c.memory_mb;
        MainApp.m_components.clear();
    }
}

TEST_F(CpuAmdK6Test, SecondGroupLogAndRegisters) {
    use(one_cpu(amd_k6(0x058C), {{"00:0d.0", {window(0xE0000000, 4)}, 0x5333}}));
    for (const char* key : {"wa", "wclfb", "wcvga", "dp", "ewbe"}) option("amd", key, 1);
    k6()->configure();
    EXPECT_EQ(log(), (Lines{"Memory Size evaluated to : 04000000h bytes", "Limit param : 04000000h",
                            "Write Allocation : 04010000h", "Framebuffer Configuration",
                            "Current Config for MTRR 0 & 1 : 00000000h, 00000000h", "Framebuffer 0 : E001FF82h",
                            "VGA Banked Memory Configuration", "VGA window 1 : 000BFFFEh", "Data Prefetch", "EWBE",
                            "AMD K6 configuration done."}));
    EXPECT_EQ(trace(), (Lines{"begin", "wrmsr C0000082 04010000 00000000", "end", "wrmsr C0000085 E001FF82 00000000",
                              "wrmsr C0000085 E001FF82 000BFFFE", "wrmsr C0000080 00000002 00000000",
                              "wrmsr C0000080 0000000E 00000000"}));
    const Rows rows = list_of(MainApp.m_components.front());
    EXPECT_EQ(labels(rows), (Lines{"Write Allocation", "Write Combining for VGA framebuffer",
                                   "Write Combining for VGA banked memory", "Data Prefetch", "Weak Write Ordering"}));
    for (const auto& row : rows) EXPECT_EQ(row.at(2), "Enabled") << row.at(0);
}

TEST_F(CpuAmdK6Test, FirstGroupShowsAndTouchesOnlyWriteAllocation) {
    use(one_cpu(amd_k6(0x0580), {{"00:0d.0", {window(0xE0000000, 4)}, 0x5333}}));
    for (const char* key : {"wa", "wclfb", "wcvga", "dp", "ewbe"}) option("amd", key, 1);
    CComponent* component = k6();
    component->configure();
    EXPECT_EQ(trace(), (Lines{"begin", "wrmsr C0000082 00000021 00000000", "end"}));
    EXPECT_EQ(log().back(), "AMD K6 configuration done.");
    EXPECT_EQ(list_of(component), (Rows{{"Write Allocation", "Enabled", "Enabled"}}));
}

TEST_F(CpuAmdK6Test, PrefetchAndWeakOrderingBits) {
    use(one_cpu(amd_k6(0x0591)));
    CComponent* component = k6();
    const struct {
        unsigned dp, ewbe;
        uint64_t before, after;
        const char *dp_current, *ewbe_current;
    } cases[] = {
        {1, 1, 0x1, 0xF, "Enabled", "Enabled"},
        {0, 0, 0xF, 0x1, "Disabled", "Disabled"},
        {2, 2, 0x4, 0x4, "Disabled", "Disabled"},  // one ordering bit alone is not weak ordering
        {2, 2, 0x8, 0x8, "Disabled", "Disabled"},
        {0, 1, 0x2, 0xC, "Disabled", "Enabled"},
    };
    for (const auto& c : cases) {
        set_msr(0, 0xC0000080, c.before);
        option("amd", "wa", 2);
        option("amd", "dp", c.dp);
        option("amd", "ewbe", c.ewbe);
        component->configure();
        EXPECT_EQ(msr(0, 0xC0000080), c.after) << c.dp << c.ewbe;
        const Rows rows = list_of(component);
        EXPECT_EQ(cell(rows, "Data Prefetch", 2), c.dp_current);
        EXPECT_EQ(cell(rows, "Weak Write Ordering", 2), c.ewbe_current);
    }
}

// ---- Cyrix -----------------------------------------------------------------------------------

class CpuCyrixTest : public CpuTest {
protected:
    CComponent* cyrix() { return keep(tunekit::make_cyrix()); }
    void all_options(unsigned value) {
        for (const char* key : {"wclfb", "nolock", "wcvga", "susphlt", "cpuid", "wa"}) option("cyrix", key, value);
    }
};

TEST_F(CpuCyrixTest, EachBitOptionChangesItsBitOnly) {
    const struct {
        const char* key;
        uint8_t index, bit;
    } cases[] = {{"nolock", 0xC1, 0x10}, {"susphlt", 0xC2, 0x08}, {"cpuid", 0xE8, 0x80}, {"wa", 0xE9, 0x01}};
    for (const auto& c : cases) {
        for (uint8_t before : {uint8_t{0x00}, uint8_t{0xFF}}) {
            use(one_cpu(cyrix_mii()));
            CComponent* component = cyrix();
            all_options(2);
            for (const auto& other : cases) set_ccr(other.index, before);
            const unsigned value = before ? 0 : 1;
            option("cyrix", c.key, value);
            component->configure();
            for (const auto& other : cases) {
                const uint8_t expected = other.index == c.index ? static_cast<uint8_t>(before ^ c.bit) : before;
                EXPECT_EQ(ccr(other.index), expected) << c.key << "=" << value << ", register " << std::hex
                                                      << int(other.index);
            }
            MainApp.m_components.clear();
        }
    }
}

TEST_F(CpuCyrixTest, ListRowsAndCurrentColumns) {
    use(one_cpu(cyrix_mii(), {{"00:0d.0", {window(0xE0000000, 4)}, 0x5333}}));
    set_ccr(0xC1, 0x10);
    set_ccr(0xE9, 0x01);
    set_ccr(0xC4, 0xE0);  // the framebuffer in range 0
    set_ccr(0xC6, 0x0B);
    option("cyrix", "cpuid", 1);
    EXPECT_EQ(list_of(cyrix()), (Rows{{"Write Combining for VGA framebuffer", "Disabled", "Enabled"},
                                      {"No lock", "Disabled", "Enabled"},
                                      {"Write Combining for VGA banked memory", "Disabled", "Disabled"},
                                      {"Suspend on HLT", "Disabled", "Disabled"},
                                      {"CPUID instruction", "Enabled", "Disabled"},
                                      {"Write Allocate", "Disabled", "Enabled"}}));
    EXPECT_EQ(ccr(0xE8), 0x00) << "the display leaves CPUID as it was";
}

TEST_F(CpuCyrixTest, ApplyLog) {
    use(one_cpu(cyrix_mii(), {{"00:0d.0", {window(0xE0000000, 4)}, 0x5333}}));
    all_options(1);
    cyrix()->configure();
    EXPECT_EQ(log(), (Lines{"Starting Cyrix configuration", "In:LFB Write Combining", "Msg:found free ARR",
                            "Msg:programming processor", "In:VGA Write Combining", "Msg:found free ARR",
                            "Msg:programming processor", "Out:LFB Write Combining", "In:No lock", "In:Susp on HLT",
                            "In:CPUID", "In:WT_ALLOC"}));
    EXPECT_EQ(ccr(0xC6), 0x0B);  // 4 MB framebuffer
    EXPECT_EQ(ccr(0xC8), 0x0A);
    EXPECT_EQ(ccr(0xE8), 0x80);
    EXPECT_EQ(cyrix()->is_component_present(), true);
}

TEST_F(CpuCyrixTest, NoTooltipsAndStandardChoices) {
    CComponent* component = cyrix();
    _iteminfo record;
    std::strcpy(record.key, "nolock");
    char text[1024] = "untouched";
    EXPECT_FALSE(component->get_tooltip(text, sizeof text, &record));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(menu_of(component, "wa"), (Lines{"1 Disabled", "2 Enabled", "3 Default"}));
}

}  // namespace
