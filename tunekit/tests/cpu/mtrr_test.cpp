// The P6-style memory type range procedures on simulated machines.

#include "cpu/memory_ranges.h"
#include "cpu_fixture.h"

namespace {

using namespace cputest;
using Lines = std::vector<std::string>;

constexpr uint64_t kWriteBack128M = 0xFF8000800ull;  // 128 MB, valid, mask bits 35-32 set

// Two Pentium IIIs on NT 4 with 128 MB.
MachineSpec dual_p3(std::vector<Display> displays) {
    MachineSpec spec;
    spec.os = "nt4";
    spec.memory_mb = 128;
    spec.cpus = {intel_p6(0x0683), intel_p6(0x0683)};
    spec.displays = std::move(displays);
    return spec;
}

const Display kAgpCard{"01:00.0", {window(0xE0000000, 32)}};
// One card with two prefetchable windows.
const Display kTwoWindowCard{"01:00.0", {window(0xE0000000, 32), window(0xE4000000, 16)}};

class CpuMtrrTest : public CpuTest {
protected:
    // Range n on both processors.
    void set_range(unsigned n, uint32_t base, uint64_t mask) {
        for (unsigned cpu = 0; cpu < 2; ++cpu) {
            set_msr(cpu, tunekit::mtrr_base_msr(n), base);
            set_msr(cpu, tunekit::mtrr_mask_msr(n), mask);
        }
    }
    void expect_range(unsigned n, uint64_t base, uint64_t mask) {
        for (unsigned cpu = 0; cpu < 2; ++cpu) {
            EXPECT_EQ(msr(cpu, tunekit::mtrr_base_msr(n)), base) << "range " << n << " on processor " << cpu;
            EXPECT_EQ(msr(cpu, tunekit::mtrr_mask_msr(n)), mask) << "range " << n << " on processor " << cpu;
        }
    }
};

TEST_F(CpuMtrrTest, TwoFramebuffersTakeTheFirstFreeRangesOnEveryProcessorAndASecondApplyWritesNothing) {
    use(dual_p3({kTwoWindowCard}));
    set_range(0, 0x6, kWriteBack128M);
    clear_trace();

    tunekit::mtrr_apply_lfb(1, 8);

    expect_range(1, 0xE0000001, 0xFFE000800ull);
    expect_range(2, 0xE4000001, 0xFFF000800ull);
    EXPECT_EQ(trace(), (Lines{"cpu 0", "begin", "wrmsr 202 E0000001 00000000", "wrmsr 203 FE000800 0000000F", "end",
                              "cpu 1", "begin", "wrmsr 202 E0000001 00000000", "wrmsr 203 FE000800 0000000F", "end",
                              "cpu 0", "begin", "wrmsr 204 E4000001 00000000", "wrmsr 205 FF000800 0000000F", "end",
                              "cpu 1", "begin", "wrmsr 204 E4000001 00000000", "wrmsr 205 FF000800 0000000F",
                              "end"}));
    EXPECT_EQ(log(), (Lines{"Msg:found free MTRR", "Msg:programming processor 0", "Msg:programming processor 1",
                            "Msg:found free MTRR", "Msg:programming processor 0", "Msg:programming processor 1"}));
    EXPECT_EQ(tunekit::mtrr_lfb_state(8), true);

    clear_log();
    clear_trace();
    tunekit::mtrr_apply_lfb(1, 8);
    EXPECT_EQ(log(), (Lines{"Msg:Optimization already programmed: leaving",
                            "Msg:Optimization already programmed: leaving"}));
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(CpuMtrrTest, DisablingClearsOnlyTheValidBitOfTheWriteCombiningRangeOnEveryProcessor) {
    use(dual_p3({kAgpCard}));
    set_range(3, 0xE0000001, 0xFFE000800ull);
    clear_trace();

    tunekit::mtrr_apply_lfb(0, 8);

    expect_range(3, 0xE0000001, 0xFFE000000ull);
    EXPECT_EQ(trace(), (Lines{"cpu 0", "wrmsr 207 FE000000 0000000F", "cpu 1", "wrmsr 207 FE000000 0000000F"}));
    EXPECT_EQ(log(), (Lines{"Msg:invalidating memory optimization for processor 0",
                            "Msg:invalidating memory optimization for processor 1"}));
    EXPECT_EQ(tunekit::mtrr_lfb_state(8), false);
}

TEST_F(CpuMtrrTest, DisablingWithoutAWriteCombiningRangeWritesNothing) {
    use(dual_p3({kAgpCard}));
    // An uncached range at the framebuffer is not this option's.
    set_range(2, 0xE0000000, 0xFFE000800ull);
    clear_trace();

    tunekit::mtrr_apply_lfb(0, 8);

    EXPECT_EQ(trace(), Lines{});
    EXPECT_EQ(log(), Lines{});
    expect_range(2, 0xE0000000, 0xFFE000800ull);
}

TEST_F(CpuMtrrTest, CurrentStateAcceptsAnyTypeWhileTheApplyStepWantsWriteCombining) {
    use(dual_p3({kAgpCard}));
    EXPECT_EQ(tunekit::mtrr_lfb_state(8), false);
    set_range(0, 0xE0000000, 0xFFE000800ull);  // uncached, valid
    EXPECT_EQ(tunekit::mtrr_lfb_state(8), true);
    EXPECT_EQ(tunekit::mtrr_lfb_state(0), false) << "only ranges below the count are looked at";
    clear_trace();

    tunekit::mtrr_apply_lfb(1, 8);

    EXPECT_EQ(log().front(), "Msg:found free MTRR");
    expect_range(1, 0xE0000001, 0xFFE000800ull);
}

TEST_F(CpuMtrrTest, WithoutAFramebufferTheStateIsOnAndNothingIsWritten) {
    use(dual_p3({}));
    EXPECT_EQ(tunekit::mtrr_lfb_state(8), true);
    tunekit::mtrr_apply_lfb(1, 8);
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(CpuMtrrTest, AllRangesValidMeansNoFreeRangeAndNoWrite) {
    use(dual_p3({kAgpCard}));
    for (unsigned n = 0; n < 8; ++n) set_range(n, 0x10000000 * (n + 1), 0xFF0000800ull);
    clear_trace();

    tunekit::mtrr_apply_lfb(1, 8);
    tunekit::mtrr_apply_wb(1, 8);

    EXPECT_EQ(log(), (Lines{"Msg:no free MTRR", "Msg:no free MTRR"}));
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(CpuMtrrTest, DefaultLeavesTheRangesAlone) {
    use(dual_p3({kAgpCard}));
    for (unsigned v : {2u, 7u}) {
        clear_log();
        tunekit::mtrr_apply_lfb(v, 8);
        tunekit::mtrr_apply_wb(v, 8);
        tunekit::vga_fixed_apply(v);
        EXPECT_EQ(log(), (Lines{"Unchanged:skipping", "Unchanged:skipping"})) << v;
    }
    EXPECT_EQ(trace(), Lines{});
}

// The write-back range covers the memory size rounded up to a power of two,
// but never 4 GB: that would take in the devices mapped below 4 GB.
TEST_F(CpuMtrrTest, WriteBackRangeCoversMemoryRoundedUpWithinTheMaskField) {
    struct Case {
        unsigned memory_mb;
        uint32_t mask_low;
    } cases[] = {{96, 0xF8000800}, {64, 0xFC000800}, {2048, 0x80000800}, {3072, 0x80000800}, {4096, 0x80000800}};
    for (const Case& c : cases) {
        MachineSpec spec = dual_p3({});
        spec.memory_mb = c.memory_mb;
        use(spec);
        set_range(0, 0xE0000001, 0xFFE000800ull);

        tunekit::mtrr_apply_wb(1, 8);

        expect_range(1, 0x6, uint64_t{0xF} << 32 | c.mask_low);
        EXPECT_EQ(tunekit::mtrr_wb_state(8), true) << c.memory_mb;
    }
}

TEST_F(CpuMtrrTest, AnExistingWriteBackRangeIsLeftAndDisabledNeverCreatesOrRemovesOne) {
    use(dual_p3({}));
    tunekit::mtrr_apply_wb(0, 8);
    EXPECT_EQ(log(), Lines{"Msg:main memory cache is never removed: leaving"});
    EXPECT_EQ(trace(), Lines{});
    EXPECT_EQ(tunekit::mtrr_wb_state(8), false);

    set_range(5, 0x6, kWriteBack128M);
    clear_log();
    clear_trace();
    tunekit::mtrr_apply_wb(0, 8);
    tunekit::mtrr_apply_wb(1, 8);
    EXPECT_EQ(log(), (Lines{"Msg:main memory cache is never removed: leaving",
                            "Msg:Optimization already programmed: leaving"}));
    EXPECT_EQ(trace(), Lines{});
    expect_range(5, 0x6, kWriteBack128M);
}

TEST_F(CpuMtrrTest, WriteBackCreatedOnEveryProcessorInsideTheBracket) {
    use(dual_p3({}));
    tunekit::mtrr_apply_wb(1, 8);
    EXPECT_EQ(log(), (Lines{"Msg:found free MTRR", "Msg:programming processor 0", "Msg:programming processor 1"}));
    EXPECT_EQ(trace(), (Lines{"cpu 0", "begin", "wrmsr 200 00000006 00000000", "wrmsr 201 F8000800 0000000F", "end",
                              "cpu 1", "begin", "wrmsr 200 00000006 00000000", "wrmsr 201 F8000800 0000000F",
                              "end"}));
}

TEST_F(CpuMtrrTest, VgaWindowFixedRangeIsWriteCombiningOrUncachedOnEveryProcessor) {
    use(dual_p3({}));
    set_msr(0, 0x259, 0x0606060606060606ull);
    set_msr(1, 0x259, 0x0606060606060606ull);
    EXPECT_EQ(tunekit::vga_fixed_state(), false);

    tunekit::vga_fixed_apply(1);
    EXPECT_EQ(trace(), (Lines{"cpu 0", "begin", "wrmsr 259 01010101 01010101", "end", "cpu 1", "begin",
                              "wrmsr 259 01010101 01010101", "end"}));
    EXPECT_EQ(log(), (Lines{"Msg:programming processor 0", "Msg:programming processor 1"}));
    EXPECT_EQ(msr(1, 0x259), 0x0101010101010101ull);
    EXPECT_EQ(tunekit::vga_fixed_state(), true);

    tunekit::vga_fixed_apply(0);
    EXPECT_EQ(msr(0, 0x259), 0u);
    EXPECT_EQ(msr(1, 0x259), 0u);
    EXPECT_EQ(tunekit::vga_fixed_state(), false);
}

TEST_F(CpuMtrrTest, MemorySizeExponentRoundsUpAndStaysBelow4GB) {
    struct Case {
        unsigned memory_mb, first;
        bool page_aligned;
        unsigned e;
    } cases[] = {{64, 12, false, 26}, {96, 12, false, 27}, {96, 10, true, 27}, {1, 12, false, 20},
                 {1, 22, false, 22},  {2048, 10, true, 31}, {3072, 10, true, 31}, {3072, 12, false, 31}};
    for (const Case& c : cases) {
        MachineSpec spec = dual_p3({});
        spec.memory_mb = c.memory_mb;
        use(spec);
        EXPECT_EQ(tunekit::memory_size_exponent(c.first, c.page_aligned), c.e) << c.memory_mb << " MB";
    }
}

}  // namespace
