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
                      // The Pentium III Xeon's 1 MB descriptor counts in the low byte of EDX,
                      // where the parts report it, not only in the last byte.
                      NameCase{0x0673, {0x03020101, 0, 0, 0x0C040844}, "Intel Pentium III Xeon"},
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

// Where the L2 descriptor sits among the sixteen bytes of leaf 2 does not
// matter: the low byte of EDX (where the parts put it), the sixteenth byte,
// another register; with several, the last one decides. Bytes 01 01 02 03
// lead, as on every part; D stands for the descriptor.
constexpr uint32_t low(uint32_t d) { return 0x0C040800 | d; }
constexpr uint32_t high(uint32_t d) { return d << 24 | 0x0004080C; }

INSTANTIATE_TEST_SUITE_P(
    ByteOrders, CpuName,
    ::testing::Values(
        // Pentium II models 3 and 5.
        NameCase{0x0652, {0x03020101, 0, 0, low(0x44)}, "Intel Pentium II Xeon"},
        NameCase{0x0652, {0x03020101, 0, 0, high(0x44)}, "Intel Pentium II Xeon"},
        NameCase{0x0633, {0x03020101, 0, 0, high(0x43)}, "Intel Pentium II"},
        NameCase{0x0652, {0x03020101, 0, 0, high(0x40)}, "Intel Celeron"},
        NameCase{0x0652, {0x03020101, 0, 0x44, low(0x43)}, "Intel Pentium II"},
        NameCase{0x0652, {0x03020101, 0x43, 0, low(0x44)}, "Intel Pentium II Xeon"},
        NameCase{0x0652, {0x03020101, 0, 0, low(0x00)}, "Unknown Processor"},
        NameCase{0x0652, {}, "Unknown Processor"},  // no leaf 2 at all
        // Model 6.
        NameCase{0x0665, {0x03020101, 0, 0, high(0x41)}, "Intel Celeron"},
        NameCase{0x0665, {0x03020101, 0, 0, high(0x42)}, "Intel Mobile Pentium II"},
        NameCase{0x0665, {0x03020101, 0, 0, high(0x43)}, "Intel Pentium II"},
        NameCase{0x0665, {0x03020101, 0, 0x43, low(0x41)}, "Intel Celeron"},
        NameCase{0x0665, {0x03020101, 0, 0x41, low(0x43)}, "Intel Pentium II"},
        NameCase{0x0665, {0x03020101, 0, 0, low(0x00)}, "Unknown Processor"},
        // Pentium III: Katmai and its Xeon (model 7), Coppermine and its Celeron (8).
        NameCase{0x0673, {0x03020101, 0, 0, low(0x45)}, "Intel Pentium III Xeon"},
        NameCase{0x0673, {0x03020101, 0, 0, low(0x43)}, "Intel Pentium III"},
        NameCase{0x0673, {0x03020101, 0, 0, high(0x43)}, "Intel Pentium III"},
        NameCase{0x0686, {0x03020101, 0, 0, low(0x41)}, "Intel Celeron"},
        NameCase{0x0686, {0x03020101, 0, 0, high(0x41)}, "Intel Celeron"},
        NameCase{0x0683, {0x03020101, 0, 0, high(0x82)}, "Intel Pentium III"},
        NameCase{0x0683, {0x03020101, 0, 0, high(0x84)}, "Intel Pentium III Xeon"},
        NameCase{0x0673, {0x03020101, 0, 0x44, low(0x43)}, "Intel Pentium III"},
        NameCase{0x0673, {0x03020101, 0, 0x43, low(0x44)}, "Intel Pentium III Xeon"},
        NameCase{0x0683, {0x03020101, 0x41, 0, low(0x82)}, "Intel Pentium III"},
        NameCase{0x0673, {0x03020101, 0, 0, low(0x00)}, "Intel Pentium III"},
        NameCase{0x0673, {}, "Intel Pentium III"},
        // Descriptors above 0x44 that are no L2 of these parts (TLBs, the trace
        // cache, 64-byte-line caches as an emulator reports them) name no Xeon.
        NameCase{0x0683, {0x665B5001, 0, 0, 0x007A7040}, "Intel Pentium III"},
        NameCase{0x0673, {0x00000001, 0, 0, 0x002C307D}, "Intel Pentium III"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The Pentium III from the Coppermine on names its brand in leaf 1 EBX bits
// 0-7; where it does, the brand decides, whatever the cache says. The type
// code stays 0x1040, so the same component attaches.
TEST(CpuNameFixed, Pentium3ByItsBrandIndex) {
    struct Case {
        uint32_t eax;
        uint32_t ebx;
        uint32_t l2;  // leaf 2 EDX
        const char* name;
    } cases[] = {
        {0x0686, 0x00000001, low(0x41), "Intel Celeron"},  // Coppermine Celeron as it reports
        {0x0686, 0x00000001, low(0x82), "Intel Celeron"},
        {0x0686, 0x01000001, low(0x00), "Intel Celeron"},  // APIC ID 1 in the high byte
        {0x0683, 0x00000002, low(0x82), "Intel Pentium III"},
        {0x0683, 0x01000002, low(0x41), "Intel Pentium III"},
        {0x0683, 0x00000003, low(0x82), "Intel Pentium III Xeon"},  // the 256 KB Xeon of model 8
        {0x06B1, 0x00000003, low(0x82), "Intel Celeron"},           // Tualatin Celeron
        {0x06B4, 0x00000003, low(0x82), "Intel Celeron"},           // no Tualatin was a Xeon
        {0x06A1, 0x00000003, low(0x85), "Intel Pentium III Xeon"},  // Cascades
        {0x06B4, 0x00000004, low(0x83), "Intel Pentium III"},
        {0x06B1, 0x00000006, low(0x83), "Intel Pentium III"},
        {0x06B1, 0x00000007, low(0x82), "Intel Celeron"},
        // No brand of these parts: the cache decides.
        {0x0683, 0x00000005, low(0x41), "Intel Celeron"},
        {0x0683, 0x00000008, low(0x82), "Intel Pentium III"},
        {0x0673, 0x00000000, low(0x43), "Intel Pentium III"},
    };
    for (const auto& c : cases) {
        FixtureMachine m;
        m.cpus[0].leaf1_eax = c.eax;
        m.cpus[0].leaf1_ebx = c.ebx;
        m.cpus[0].leaf1_edx = 0x0383FBFF;
        m.cpus[0].leaf2 = {0x03020101, 0, 0, c.l2};
        m.activate();
        ASSERT_EQ(load_driver(), 1);
        EXPECT_EQ(cputype(), 0x1040u);
        char name[64] = "";
        get_cpuname(name);
        EXPECT_STREQ(name, c.name) << std::hex << c.eax << " " << c.ebx << " " << c.l2;
        unload_driver();
    }
}

// The Duron is the Athlon core with 64 KB of L2; it keeps the Athlon's code.
// Spitfire (model 3) was sold only as a Duron, and its first stepping
// misreports the size.
TEST(CpuNameFixed, AthlonOrDuronByItsL2Size) {
    struct Case {
        uint32_t eax;
        uint32_t highest_extended;
        uint32_t l2_ecx;  // leaf 0x80000006 ECX, KB in bits 16-31
        const char* name;
    } cases[] = {
        {0x0631, 0x80000006, 0x00408140, "AMD Duron"},  // Spitfire
        {0x0630, 0x80000006, 0x00018140, "AMD Duron"},  // Spitfire, first stepping
        {0x0671, 0x80000006, 0x00408140, "AMD Duron"},  // Morgan
        {0x0681, 0x80000006, 0x00408140, "AMD Duron"},  // Applebred
        {0x0681, 0x80000006, 0x01008140, "AMD Athlon"},  // Thoroughbred
        {0x0644, 0x80000006, 0x01008140, "AMD Athlon"},  // Thunderbird
        {0x0612, 0x80000006, 0x02002140, "AMD Athlon"},  // the first Athlon, 512 KB on the module
        {0x0621, 0x80000005, 0, "AMD Athlon"},  // no L2 leaf
    };
    for (const auto& c : cases) {
        FixtureMachine m;
        m.cpus[0].vendor = "AuthenticAMD";
        m.cpus[0].leaf1_eax = c.eax;
        m.cpus[0].leaf2.clear();
        m.cpus[0].more_leaves[0x80000000] = {c.highest_extended, 0, 0, 0};
        if (c.highest_extended >= 0x80000006) m.cpus[0].more_leaves[0x80000006] = {0, 0x41004100, c.l2_ecx, 0};
        m.activate();
        ASSERT_EQ(load_driver(), 1);
        EXPECT_EQ(cputype(), 0x2020u);
        char name[64] = "";
        get_cpuname(name);
        EXPECT_STREQ(name, c.name) << std::hex << c.eax << " " << c.l2_ecx;
        unload_driver();
    }
}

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
