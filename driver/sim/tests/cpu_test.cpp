#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kelvane/platform/system.h"
#include "profile.h"
#include "sim_test_util.h"

namespace kv::sim::test {
namespace {

std::array<uint32_t, 4> leaf(Machine& m, uint32_t number) {
    std::array<uint32_t, 4> regs{};
    EXPECT_TRUE(m.cpuid(number, regs.data())) << "leaf " << number;
    return regs;
}

std::string vendor(Machine& m) {
    std::array<uint32_t, 4> regs = leaf(m, 0);
    char text[13] = {};
    std::memcpy(text, &regs[1], 4);
    std::memcpy(text + 4, &regs[3], 4);
    std::memcpy(text + 8, &regs[2], 4);
    return text;
}

// Cyrix configuration register access as the processor wants it.
uint8_t rdccr(Machine& m, uint8_t index) {
    m.port_out(0x22, 8, index);
    return static_cast<uint8_t>(m.port_in(0x23, 8));
}
void wrccr(Machine& m, uint8_t index, uint8_t value) {
    m.port_out(0x22, 8, index);
    m.port_out(0x23, 8, value);
}

using Msrs = SimTest;

// Feature bits that follow registers: the Pentium III serial number and the
// local APIC, on the shipped dual Pentium III.
TEST_F(Msrs, SerialNumberAndApicBitsFollowTheirMsrs) {
    auto m = load(std::string(std::getenv("KELVANE_MACHINES_DIR")) + "/dual-p3-440bx.json");
    ASSERT_TRUE(m);
    const auto leaf2 = leaf(*m, 2);
    EXPECT_EQ(leaf(*m, 0)[0], 3u);
    EXPECT_NE(leaf(*m, 1)[3] & (1u << 18), 0u);
    EXPECT_NE(leaf(*m, 1)[3] & (1u << 9), 0u) << "the APIC is enabled on this board";

    uint64_t psn = 0;
    ASSERT_TRUE(m->rdmsr(0x119, psn));
    ASSERT_TRUE(m->wrmsr(0x119, psn | (1u << 21)));
    EXPECT_EQ(leaf(*m, 0)[0], 2u) << "leaf 3 is gone";
    EXPECT_EQ(leaf(*m, 1)[3] & (1u << 18), 0u);
    EXPECT_EQ(leaf(*m, 3), leaf2) << "beyond the highest leaf: the answer of leaf 2";

    uint64_t apic = 0;
    ASSERT_TRUE(m->rdmsr(0x1B, apic));
    ASSERT_TRUE(m->wrmsr(0x1B, apic & ~(uint64_t{1} << 11)));
    EXPECT_EQ(leaf(*m, 1)[3] & (1u << 9), 0u);
}

TEST_F(Msrs, OnlyTheProfilesMsrsExist) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    uint64_t value = 0;
    ASSERT_TRUE(m->rdmsr(0xFE, value));
    EXPECT_EQ(value, 0x508u);
    value = 0xDEAD;
    EXPECT_FALSE(m->rdmsr(0x123, value));
    EXPECT_EQ(value, 0xDEADu) << "a refused read leaves the caller's value alone";
    EXPECT_FALSE(m->wrmsr(0x123, 1));
    EXPECT_FALSE(m->rdmsr(0x123, value)) << "a refused write creates nothing";
}

TEST_F(Msrs, ReadonlyRefusesWritesAndMasksKeepTheOtherBits) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    struct Case {
        uint32_t reg;
        uint64_t written;
        bool accepted;
        uint64_t expected;
    };
    const Case cases[] = {
        {0xFE, 0x0, false, 0x508},
        {0x2FF, 0xFFFFFFFFFFFFFFFF, true, 0xCFF},
        {0x2FF, 0x0, true, 0x0},
        {0x2FF, 0x306, true, 0x006},
        {0x200, 0xFFFFFFFFFFFFFFFF, true, 0xFFFFFFFFF006},
        {0x200, 0x0, true, 0x6},
        {0x10, 0x123456789ABCDEF0, true, 0x123456789ABCDEF0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m->wrmsr(c.reg, c.written), c.accepted) << std::hex << c.reg;
        uint64_t value = 0;
        ASSERT_TRUE(m->rdmsr(c.reg, value));
        EXPECT_EQ(value, c.expected) << std::hex << c.reg << " after " << c.written;
    }
}

TEST_F(Msrs, Cr0KeepsWhatIsWritten) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    uint32_t cr0 = 0;
    ASSERT_TRUE(m->rdcr0(cr0));
    EXPECT_EQ(cr0, 0x8000003Bu);
    ASSERT_TRUE(m->wrcr0(0xC000003B));
    ASSERT_TRUE(m->rdcr0(cr0));
    EXPECT_EQ(cr0, 0xC000003Bu);
}

using Processors = SimTest;

TEST_F(Processors, AffinitySelectsWhichProcessorAnswers) {
    auto m = load_fixture("smp-nt4.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->processor_count(), 2u);
    EXPECT_EQ(m->os_facts().processors, 2u);

    uint64_t apic = 0;
    ASSERT_TRUE(m->rdmsr(0x1B, apic));
    EXPECT_EQ(apic, 0xFEE00900u) << "processor 0 serves a thread that chose none";

    uintptr_t previous = 0;
    ASSERT_TRUE(m->set_affinity(2, previous));
    EXPECT_EQ(previous, 3u) << "at first a thread may run on every processor";
    ASSERT_TRUE(m->rdmsr(0x1B, apic));
    EXPECT_EQ(apic, 0xFEE00800u);
    EXPECT_EQ(leaf(*m, 1)[0], 0x673u);
    uint64_t value = 0;
    EXPECT_FALSE(m->rdmsr(0x119, value)) << "MSR 0x119 exists on processor 0 only";

    ASSERT_TRUE(m->wrmsr(0x17, 0x42));
    previous = 0;
    EXPECT_FALSE(m->set_affinity(4, previous)) << "there is no processor 2";
    EXPECT_FALSE(m->set_affinity(0, previous));
    ASSERT_TRUE(m->set_affinity(7, previous));
    EXPECT_EQ(previous, 2u) << "the failed calls changed nothing";
    ASSERT_TRUE(m->rdmsr(0x17, value));
    EXPECT_EQ(value, 0x0010000000000000u) << "the lowest processor of the mask answers: 0";
    EXPECT_EQ(leaf(*m, 1)[0], 0x672u);
    ASSERT_TRUE(m->set_affinity(2, previous));
    EXPECT_EQ(previous, 3u) << "the mask is kept without the processors that do not exist";
    ASSERT_TRUE(m->rdmsr(0x17, value));
    EXPECT_EQ(value, 0x42u);
}

TEST_F(Processors, EachThreadHasItsOwnSelection) {
    auto m = load_fixture("smp-nt4.json");
    ASSERT_TRUE(m);
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    auto worker = [&](uint32_t processor, uint64_t apic, uint32_t signature) {
        uintptr_t previous = 0;
        if (!m->set_affinity(uintptr_t{1} << processor, previous)) ++mismatches;
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < 20000; ++i) {
            uint64_t value = 0;
            uint32_t regs[4] = {};
            if (!m->rdmsr(0x1B, value) || value != apic) ++mismatches;
            if (!m->cpuid(1, regs) || regs[0] != signature) ++mismatches;
        }
    };
    std::thread a(worker, 0, 0xFEE00900, 0x672);
    std::thread b(worker, 1, 0xFEE00800, 0x673);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    uint64_t apic = 0;
    ASSERT_TRUE(m->rdmsr(0x1B, apic));
    EXPECT_EQ(apic, 0xFEE00900u) << "the main thread's selection is untouched";
}

using Cpuid = SimTest;

TEST_F(Cpuid, AnswersFromTheTableAndLikeIntelBeyondIt) {
    auto m = load_fixture("smp-nt4.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(vendor(*m), "GenuineIntel");
    EXPECT_EQ(leaf(*m, 3), (std::array<uint32_t, 4>{0, 0, 0x1234, 0x5678}));
    const std::array<uint32_t, 4> highest{0, 0, 0x1234, 0x5678};
    EXPECT_EQ(leaf(*m, 4), highest) << "above the highest basic leaf: that leaf's data";
    EXPECT_EQ(leaf(*m, 0x80000000), highest) << "no extended leaves: the same";

    uintptr_t previous = 0;
    ASSERT_TRUE(m->set_affinity(2, previous));
    EXPECT_EQ(leaf(*m, 3), (std::array<uint32_t, 4>{})) << "a leaf the table leaves out reads zeros";
}

// Real dumps hold leaves of other ranges: Centaur's 0xC0000000 range, the
// Transmeta range at 0x80860000 and AMD's lone 0x8FFFFFFF. They answer as
// recorded; a range reaches as far as its first leaf says.
TEST_F(Cpuid, OtherVendorsRangesAnswerAsRecorded) {
    kv::test::TempDir dir;
    auto write = [&](const std::string& extra) {
        kv::test::write_file(dir.file("ranges.json"), R"({"name": "ranges", "system": {"os": "win98"},
          "processors": [{"clock_mhz": 533, "cpuid": {
            "0x0": ["0x1", "0x746E6543", "0x736C7561", "0x48727561"],
            "0x1": ["0x698", "0x0", "0x0", "0x0080B135"],
            "0x80000000": ["0x80000006", "0x0", "0x0", "0x0"],
            "0xC0000000": ["0xC0000002", "0x0", "0x0", "0x0"],
            "0xC0000001": ["0x0", "0x0", "0x0", "0x000000C0"],
            "0x80860000": ["0x80860001", "0x0", "0x0", "0x0"],
            "0x80860001": ["0x543", "0x0", "0x0", "0x1234"],
            "0x8FFFFFFF": ["0x27535449", "0x4D414820", "0x2052454D", "0x454D4954"])" + extra + "}}]}");
        return dir.file("ranges.json");
    };
    auto m = load(write(""));
    ASSERT_TRUE(m);
    EXPECT_EQ(leaf(*m, 0xC0000001), (std::array<uint32_t, 4>{0, 0, 0, 0xC0}));
    EXPECT_EQ(leaf(*m, 0xC0000002), (std::array<uint32_t, 4>{})) << "inside the range: zeros";
    EXPECT_EQ(leaf(*m, 0x80860001), (std::array<uint32_t, 4>{0x543, 0, 0, 0x1234}));
    EXPECT_EQ(leaf(*m, 0x8FFFFFFF), (std::array<uint32_t, 4>{0x27535449, 0x4D414820, 0x2052454D, 0x454D4954}));
    EXPECT_EQ(leaf(*m, 0xC0000003), (std::array<uint32_t, 4>{0x698, 0, 0, 0x0080B135}))
        << "beyond the range: the highest basic leaf";

    MachineDescription d;
    std::string error;
    EXPECT_FALSE(load_profile(write(R"(, "0xC0000005": ["0x0", "0x0", "0x0", "0x0"])"), d, error));
    EXPECT_NE(error.find("cpuid[\"0xC0000005\"]: above the highest leaf 0xC0000002 that leaf 0xC0000000 gives"),
              std::string::npos)
        << error;
}

TEST_F(Cpuid, NoTableMeansNoCpuidAndNoTsc) {
    kv::test::TempDir dir;
    kv::test::write_file(dir.file("i486.json"),
                         R"({"name": "i486", "system": {"os": "win95"}, "processors": [{"clock_mhz": 66}]})");
    auto m = load(dir.file("i486.json"));
    ASSERT_TRUE(m);
    uint32_t regs[4] = {};
    EXPECT_FALSE(m->cpuid(0, regs));
    uint64_t tsc = 0;
    EXPECT_FALSE(m->rdtsc(tsc));
    uint32_t ticks = 0;
    ASSERT_TRUE(m->measure_clock(ticks));
    EXPECT_EQ(ticks, 3030303u) << "one clock per iteration: 200000 / 66 MHz";
}

TEST_F(Cpuid, CyrixGateFollowsCcr4Bit7AndTheTscKeepsRunning) {
    auto m = load_fixture("cyrix-mii.json");
    ASSERT_TRUE(m);
    uint32_t regs[4] = {};
    EXPECT_FALSE(m->cpuid(0, regs)) << "CPUID is switched off at power-on";
    uint64_t tsc = 0;
    EXPECT_TRUE(m->rdtsc(tsc)) << "the time-stamp counter works regardless";

    // Switch CPUID on the way core does: map, set CCR4 bit 7, unmap.
    uint8_t ccr3 = rdccr(*m, 0xC3);
    wrccr(*m, 0xC3, ccr3 | 0x10);
    wrccr(*m, 0xE8, rdccr(*m, 0xE8) | 0x80);
    wrccr(*m, 0xC3, ccr3 & 0x0F);
    ASSERT_TRUE(m->cpuid(0, regs));
    EXPECT_EQ(vendor(*m), "CyrixInstead");
    EXPECT_EQ(leaf(*m, 1)[0], 0x601u);

    wrccr(*m, 0xC3, ccr3 | 0x10);
    wrccr(*m, 0xE8, rdccr(*m, 0xE8) & 0x7F);
    wrccr(*m, 0xC3, ccr3 & 0x0F);
    EXPECT_FALSE(m->cpuid(0, regs));
}

using CyrixRegisters = SimTest;

TEST_F(CyrixRegisters, UpperIndexesAnswerOnlyWhileCcr3MapsThem) {
    auto m = load_fixture("cyrix-mii.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(rdccr(*m, 0xC2), 0x88) << "below 0xD0 always reachable";
    EXPECT_EQ(rdccr(*m, 0xFE), 0xFF) << "DIR0 not mapped";
    wrccr(*m, 0xE9, 0x01);
    wrccr(*m, 0xC3, 0x30);  // MAPEN 3: not the mapping value
    EXPECT_EQ(rdccr(*m, 0xE9), 0xFF);
    wrccr(*m, 0xC3, 0x10);
    EXPECT_EQ(rdccr(*m, 0xE9), 0x00) << "the write while unmapped was lost";
    EXPECT_EQ(rdccr(*m, 0xFE), 0x51);
    EXPECT_EQ(rdccr(*m, 0xFF), 0x08);
    wrccr(*m, 0xE9, 0x01);
    EXPECT_EQ(rdccr(*m, 0xE9), 0x01);
    wrccr(*m, 0xFE, 0x00);
    EXPECT_EQ(rdccr(*m, 0xFE), 0x51) << "DIR0 is read-only";
    EXPECT_EQ(rdccr(*m, 0xC5), 0xFF) << "an index the processor does not have";
    wrccr(*m, 0xC3, 0x00);
    EXPECT_EQ(rdccr(*m, 0xE9), 0xFF);
    EXPECT_EQ(m->port_in(0x22, 8), 0xFFu) << "the index port cannot be read back";

    m->port_out(0x22, 8, 0xC2);
    EXPECT_EQ(m->port_in(0x23, 8), 0x88u);
    EXPECT_EQ(m->port_in(0x23, 8), 0x88u) << "the data port keeps using the last index";
}

TEST_F(CyrixRegisters, OtherProcessorsHaveNone) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    wrccr(*m, 0xC3, 0x10);
    EXPECT_EQ(rdccr(*m, 0xC3), 0xFF);
}

using Clock = SimTest;

// Each counter read is bracketed by two readings of the monotonic clock, so
// the rate is pinned between two bounds however the test is scheduled.
TEST_F(Clock, TimeStampCounterRunsAtTheProfilesClock) {
    struct Case {
        const char* profile;
        double mhz;
    };
    const Case cases[] = {{"bx98.json", 350.0}, {"smp-nt4.json", 500.0}, {"cyrix-mii.json", 233.33}};
    for (const Case& c : cases) {
        auto m = load_fixture(c.profile);
        ASSERT_TRUE(m);
        uint64_t t0 = 0, t1 = 0;
        int64_t before0 = platform::performance_counter();
        ASSERT_TRUE(m->rdtsc(t0));
        int64_t after0 = platform::performance_counter();
        platform::sleep_ms(5);
        int64_t before1 = platform::performance_counter();
        ASSERT_TRUE(m->rdtsc(t1));
        int64_t after1 = platform::performance_counter();
        double clocks = static_cast<double>(t1 - t0);
        double lowest = clocks / static_cast<double>(after1 - before0) * 1000.0;
        double highest = clocks / static_cast<double>(before1 - after0) * 1000.0;
        EXPECT_LE(lowest, c.mhz * 1.0001) << c.profile;
        EXPECT_GE(highest, c.mhz * 0.9999) << c.profile;
    }
}

// The driver's loop count turned into MHz the way the clock measurement does:
// factor x 200000 x frequency / ticks.
TEST_F(Clock, ReferenceLoopMeasuresTheClockWithTheMatchingFactor) {
    struct Case {
        const char* profile;
        double factor, mhz;
    };
    const Case cases[] = {{"bx98.json", 2, 350.0}, {"cyrix-mii.json", 2, 233.33}, {"smp-nt4.json", 2, 500.0}};
    for (const Case& c : cases) {
        auto m = load_fixture(c.profile);
        ASSERT_TRUE(m);
        uint32_t ticks = 0;
        ASSERT_TRUE(m->measure_clock(ticks));
        EXPECT_NEAR(c.factor * 0.000001 * 200000 * 1e9 / ticks, c.mhz, 0.001) << c.profile;
    }
    kv::test::TempDir dir;
    kv::test::write_file(dir.file("p5.json"), R"({"name": "p5", "system": {"os": "win95"},
        "processors": [{"clock_mhz": "166", "loop_clocks": 5}]})");
    auto m = load(dir.file("p5.json"));
    ASSERT_TRUE(m);
    uint32_t ticks = 0;
    ASSERT_TRUE(m->measure_clock(ticks));
    EXPECT_EQ(ticks, 6024096u);
}

using Requests = SimTest;

TEST_F(Requests, MtrrGroupsMustBeOpenedBeforeTheyAreClosed) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->end_mtrr_update());
    EXPECT_TRUE(m->begin_mtrr_update());
    EXPECT_TRUE(m->begin_mtrr_update());
    EXPECT_TRUE(m->end_mtrr_update());
    bool other_thread = true;
    std::thread([&] { other_thread = m->end_mtrr_update(); }).join();
    EXPECT_FALSE(other_thread) << "another thread has no group open";
    EXPECT_TRUE(m->end_mtrr_update());
    EXPECT_FALSE(m->end_mtrr_update());
}

TEST_F(Requests, IdleHaltsUntilTheNextTimerTickAndIsCounted) {
    auto m = load_fixture("bx98.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->idle_requests(), 0u);
    for (uint64_t request = 1; request <= 3; ++request) {
        int64_t asked = platform::performance_counter();
        EXPECT_TRUE(m->idle());
        int64_t next_tick = (asked / platform::kTimerTickNs + 1) * platform::kTimerTickNs;
        EXPECT_GE(platform::performance_counter(), next_tick) << "back before the tick";
        EXPECT_EQ(m->idle_requests(), request);
    }
}

}  // namespace
}  // namespace kv::sim::test
