#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include "fixture.h"
#include "kelvane/core.h"

using namespace kv::test;

namespace {

struct TypeCase {
    const char* vendor;
    uint32_t eax;
    uint32_t code;
    uint32_t edx = 0x0183F9FF;  // leaf 1 features, MMX among them
};

class CpuType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(CpuType, FollowsVendorFamilyModelAndStepping) {
    FixtureMachine m;
    m.cpus[0].vendor = GetParam().vendor;
    m.cpus[0].leaf1_eax = GetParam().eax;
    m.cpus[0].leaf1_edx = GetParam().edx;
    m.activate();
    ASSERT_EQ(load_driver(), 1);
    EXPECT_EQ(cputype(), GetParam().code) << GetParam().vendor << " " << std::hex << GetParam().eax;
    unload_driver();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CpuType,
    ::testing::Values(TypeCase{"GenuineIntel", 0x0633, 0x1008}, TypeCase{"GenuineIntel", 0x0652, 0x1010},
                      TypeCase{"GenuineIntel", 0x0665, 0x1020}, TypeCase{"GenuineIntel", 0x0673, 0x1040},
                      TypeCase{"GenuineIntel", 0x0683, 0x1040}, TypeCase{"GenuineIntel", 0x0611, 0x1004},
                      TypeCase{"GenuineIntel", 0x0525, 0x1001}, TypeCase{"GenuineIntel", 0x0543, 0x1002},
                      TypeCase{"GenuineIntel", 0x0581, 0x1002}, TypeCase{"GenuineIntel", 0x0F12, 0x1000},
                      TypeCase{"AuthenticAMD", 0x058C, 0x2008}, TypeCase{"AuthenticAMD", 0x0588, 0x2008},
                      TypeCase{"AuthenticAMD", 0x0580, 0x2004}, TypeCase{"AuthenticAMD", 0x0587, 0x2004},
                      TypeCase{"AuthenticAMD", 0x0591, 0x2010}, TypeCase{"AuthenticAMD", 0x0566, 0x2002},
                      TypeCase{"AuthenticAMD", 0x0612, 0x2020}, TypeCase{"AuthenticAMD", 0x0501, 0x2000},
                      TypeCase{"AuthenticAMD", 0x0514, 0x2001}, TypeCase{"CyrixInstead", 0x0520, 0x4002},
                      TypeCase{"CyrixInstead", 0x0601, 0x4004}, TypeCase{"CyrixInstead", 0x0490, 0x4001},
                      TypeCase{"CyrixInstead", 0x0540, 0x4008}, TypeCase{"CentaurHauls", 0x0540, 0x8001},
                      TypeCase{"CentaurHauls", 0x0585, 0x8002}, TypeCase{"CentaurHauls", 0x0600, 0x8000},
                      TypeCase{"RiseRiseRise", 0x0500, 0x10001}, TypeCase{"RiseRiseRise", 0x0600, 0x10000},
                      TypeCase{"UMC UMC UMC ", 0x0500, 0x0000},
                      // Period parts beyond the first rules, with their real signatures:
                      // Pentium III Xeon (Cascades), Tualatin, the mobile Pentium
                      // without MMX (P54CS) and the mobile Pentium MMX of the same
                      // model number, K6-2+ and K6-III+.
                      TypeCase{"GenuineIntel", 0x06A1, 0x1040}, TypeCase{"GenuineIntel", 0x06B1, 0x1040},
                      TypeCase{"GenuineIntel", 0x06B4, 0x1040},
                      TypeCase{"GenuineIntel", 0x0570, 0x1001, 0x000003BF},
                      TypeCase{"GenuineIntel", 0x0570, 0x1002, 0x008003BF},
                      TypeCase{"AuthenticAMD", 0x05D4, 0x2040, 0x008021BF},
                      // Later processors keep the vendor bit only: an extended model (Sapphire
                      // Rapids-era 0xA0671, Comet Lake 0xA0655, Alder Lake 0x90672) or family 0xF
                      // (Pentium 4, K8, Zen with its extended family).
                      TypeCase{"GenuineIntel", 0xA0671, 0x1000}, TypeCase{"GenuineIntel", 0xA0655, 0x1000},
                      TypeCase{"GenuineIntel", 0x90672, 0x1000}, TypeCase{"GenuineIntel", 0x10676, 0x1000},
                      TypeCase{"GenuineIntel", 0x0F29, 0x1000}, TypeCase{"AuthenticAMD", 0x0F48, 0x2000},
                      TypeCase{"AuthenticAMD", 0x800F12, 0x2000}, TypeCase{"AuthenticAMD", 0xA20F10, 0x2000}),
    [](const auto& info) {
        std::string vendor = info.param.vendor;
        vendor.erase(std::remove(vendor.begin(), vendor.end(), ' '), vendor.end());
        char eax[8];
        std::snprintf(eax, sizeof eax, "%04X", info.param.eax);
        return vendor + "_" + eax + ((info.param.edx & (1u << 23)) ? "" : "_NoMmx");
    });

struct NameCase {
    uint32_t eax;
    std::vector<uint32_t> leaf2;
    const char* name;
    uint32_t edx = 0x0183F9FF;
};

class CpuName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CpuName, ComesFromTheCacheDescriptors) {
    FixtureMachine m;
    m.cpus[0].leaf1_eax = GetParam().eax;
    m.cpus[0].leaf2 = GetParam().leaf2;
    m.cpus[0].leaf1_edx = GetParam().edx;
    m.activate();
    ASSERT_EQ(load_driver(), 1);
    char name[64];
    std::memset(name, 'x', sizeof name);
    get_cpuname(name);
    EXPECT_STREQ(name, GetParam().name);
    unload_driver();
}

// Bytes 01 01 02 03, eight zeros, then the last word's bytes low first.
INSTANTIATE_TEST_SUITE_P(
    Scans, CpuName,
    ::testing::Values(NameCase{0x0633, {0x03020101, 0, 0, 0x0C040843}, "Intel Pentium II"},
                      NameCase{0x0652, {0x03020101, 0, 0, 0x0C040844}, "Intel Pentium II Xeon"},
                      NameCase{0x0652, {0x03020101, 0, 0, 0x0C040840}, "Intel Celeron"},
                      NameCase{0x0665, {0x03020101, 0, 0, 0x0C040841}, "Intel Celeron"},
                      NameCase{0x0665, {0x03020101, 0, 0, 0x0C040842}, "Intel Mobile Pentium II"},
                      NameCase{0x0665, {0x03020101, 0, 0, 0x0C040843}, "Intel Pentium II"},
                      NameCase{0x0683, {0x03020101, 0, 0, 0x0C040843}, "Intel Pentium III"},
                      NameCase{0x0673, {0x03020101, 0, 0, 0x0C040844}, "Intel Pentium III"},
                      NameCase{0x0673, {0x03020101, 0, 0, 0x4404080C}, "Intel Pentium III Xeon"},
                      NameCase{0x0652, {0x03020101, 0, 0, 0x0C040801}, "Unknown Processor"},
                      NameCase{0x0543, {}, "Intel Pentium MMX"}, NameCase{0x0F12, {}, "Unknown Processor"},
                      // Coppermine (0x82, 256 KB), Tualatin (0x83, 512 KB): Pentium III by
                      // the last byte; Cascades (0x85, 2 MB) was only sold as a Xeon.
                      NameCase{0x0683, {0x03020101, 0, 0, 0x0C040882}, "Intel Pentium III"},
                      NameCase{0x06B1, {0x03020101, 0, 0, 0x0C040883}, "Intel Pentium III"},
                      NameCase{0x06A1, {0x03020101, 0, 0, 0x0C040885}, "Intel Pentium III Xeon"},
                      // The mobile Pentium of model 7 is named by its MMX bit.
                      NameCase{0x0570, {}, "Intel Pentium Classic", 0x000003BF},
                      NameCase{0x0570, {}, "Intel Pentium MMX", 0x008003BF},
                      // Family 6 model 7 with an extended model: not a Pentium III, whatever leaf 2 says.
                      NameCase{0xA0671, {0x03020101, 0, 0, 0x0C040844}, "Unknown Processor"},
                      NameCase{0x90672, {0x03020101, 0, 0, 0x0C040843}, "Unknown Processor"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CpuNameFixed, AmdAndCyrixNames) {
    struct Case {
        const char* vendor;
        uint32_t eax;
        const char* name;
    } cases[] = {{"AuthenticAMD", 0x058C, "AMD K6-2 with CXT core"},
                 {"AuthenticAMD", 0x0591, "AMD K6-III"},
                 {"AuthenticAMD", 0x0612, "AMD Athlon"},
                 {"CyrixInstead", 0x0601, "Cyrix 6x86MX or MII"},
                 {"CentaurHauls", 0x0585, "IDT Winchip 2"}};
    for (const auto& c : cases) {
        FixtureMachine m;
        m.cpus[0].vendor = c.vendor;
        m.cpus[0].leaf1_eax = c.eax;
        m.cpus[0].leaf2.clear();
        m.activate();
        ASSERT_EQ(load_driver(), 1);
        char name[64] = "";
        get_cpuname(name);
        EXPECT_STREQ(name, c.name);
        unload_driver();
    }
}

// The K6-2+ and K6-III+ share their signature; the L2 size on the die tells
// them apart. Without the L2 leaf the smaller part is assumed.
TEST(CpuNameFixed, K6PlusByItsL2Size) {
    struct Case {
        uint32_t highest_extended;
        uint32_t l2_ecx;
        const char* name;
    } cases[] = {{0x80000006, 0x00804220, "AMD K6-2+"},
                 {0x80000006, 0x01004220, "AMD K6-III+"},
                 {0x80000005, 0, "AMD K6-2+"}};
    for (const auto& c : cases) {
        FixtureMachine m;
        m.cpus[0].vendor = "AuthenticAMD";
        m.cpus[0].leaf1_eax = 0x05D4;
        m.cpus[0].leaf1_edx = 0x008021BF;
        m.cpus[0].leaf2.clear();
        m.cpus[0].more_leaves[0x80000000] = {c.highest_extended, 0, 0, 0};
        if (c.l2_ecx) m.cpus[0].more_leaves[0x80000006] = {0, 0, c.l2_ecx, 0};
        m.activate();
        ASSERT_EQ(load_driver(), 1);
        EXPECT_EQ(cputype(), 0x2040u);
        char name[64] = "";
        get_cpuname(name);
        EXPECT_STREQ(name, c.name) << std::hex << c.l2_ecx;
        unload_driver();
    }
}

// A Cyrix processor with CPUID switched off (CCR4 bit 7 clear) is identified
// all the same, and CPUID is off again afterwards.
TEST(CyrixWithoutCpuid, IsIdentifiedAndLeftAsFound) {
    FixtureMachine m;
    m.cpus[0].vendor = "CyrixInstead";
    m.cpus[0].leaf1_eax = 0x0601;
    m.cpus[0].leaf2.clear();
    m.cpus[0].cyrix_cpuid_gate = true;
    m.cpus[0].ccr = {{0xC0, 0x02}, {0xC3, 0x00}, {0xE8, 0x01}, {0xFE, 0x51}, {0xFF, 0x08}};
    m.activate();
    ASSERT_EQ(load_driver(), 1);
    cpuid_regs r{1, 1, 1, 1};
    EXPECT_EQ(cpuid(1, &r), 0u);
    EXPECT_EQ(r.eax, 0u);
    EXPECT_EQ(cputype(), 0x4004u);
    EXPECT_EQ(rdccr(0xE8), 0x01) << "CCR4 bit 7 must be clear again";
    EXPECT_EQ(cpuid(1, &r), 0u);
    unload_driver();
}

TEST(NoCpuid, GivesCodeZeroAndTheUnknownName) {
    FixtureMachine m;
    m.cpus[0].has_cpuid = false;
    m.activate();
    ASSERT_EQ(load_driver(), 1);
    EXPECT_EQ(cputype(), 0u);
    char name[64];
    get_cpuname(name);
    EXPECT_STREQ(name, "Unknown Processor");
    unload_driver();
}

TEST(ProcessorCount, ComesFromTheEnvironmentOrTheMachine) {
    FixtureMachine m;
    m.cpus.push_back(m.cpus[0]);
    m.activate();
    {
        ScopedEnv unset("NUMBER_OF_PROCESSORS", std::nullopt);
        EXPECT_EQ(cpunb(), 2u);
    }
    struct Case {
        const char* text;
        uint32_t n;
    } cases[] = {{"2", 2}, {"4abc", 4}, {"abc", 0}, {"1", 1}};
    for (const auto& c : cases) {
        ScopedEnv env("NUMBER_OF_PROCESSORS", c.text);
        EXPECT_EQ(cpunb(), c.n) << c.text;
    }
}

TEST(Affinity, SelectsTheProcessorOnTheNtFamilyOnly) {
    for (const char* os : {"nt4", "win98"}) {
        FixtureMachine m(os);
        m.cpus.push_back(m.cpus[0]);
        m.cpus[1].leaf1_eax = 0x0683;
        m.activate();
        ASSERT_EQ(load_driver(), 1) << os;
        const bool nt = std::string(os) == "nt4";
        EXPECT_EQ(set_affinity(2) != 0, nt) << os;
        cpuid_regs r{};
        cpuid(1, &r);
        EXPECT_EQ(r.eax, nt ? 0x0683u : 0x0652u) << os;
        set_affinity(1);
        unload_driver();
    }
}

}  // namespace
