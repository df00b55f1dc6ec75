// The K6 write-combining register and the Cyrix address range registers.

#include "cpu/memory_ranges.h"
#include "cpu_fixture.h"

namespace {

using namespace cputest;
using Lines = std::vector<std::string>;

constexpr uint32_t kK6Msr = 0xC0000085;
constexpr uint32_t kFb0Range = 0xE001FC02;  // 32 MB at 0xE0000000, write-combining
constexpr uint32_t kFb1Range = 0xE401FE02;  // 16 MB at 0xE4000000
constexpr uint32_t kVgaRange = 0x000BFFFE;  // 128 KB at 0xA0000

const Display kCard{"00:0d.0", {window(0xE0000000, 32)}, 0x5333};
const Display kSecondCard{"01:00.0", {window(0xE4000000, 16)}};

MachineSpec k6_machine(std::vector<Display> displays) {
    MachineSpec spec;
    spec.cpus = {amd_k6(0x058C)};
    spec.displays = std::move(displays);
    return spec;
}

MachineSpec cyrix_machine(std::vector<Display> displays) {
    MachineSpec spec;
    spec.cpus = {cyrix_mii()};
    spec.displays = std::move(displays);
    return spec;
}

uint64_t k6_value(uint32_t range0, uint32_t range1) { return uint64_t{range1} << 32 | range0; }

using CpuK6RangeTest = CpuTest;

TEST_F(CpuK6RangeTest, OneFramebufferChangesOnlyRangeZero) {
    use(k6_machine({kCard}));
    set_msr(0, kK6Msr, k6_value(0, 0x12340002));

    tunekit::k6_apply_lfb(1);

    EXPECT_EQ(msr(0, kK6Msr), k6_value(kFb0Range, 0x12340002));
    EXPECT_EQ(log(), (Lines{"Framebuffer Configuration", "Current Config for MTRR 0 & 1 : 00000000h, 12340002h",
                            "Framebuffer 0 : E001FC02h"}));
    EXPECT_EQ(trace(), Lines{"wrmsr C0000085 E001FC02 12340002"}) << "no bracket, current processor only";
}

TEST_F(CpuK6RangeTest, TwoFramebuffersFillBothRanges) {
    use(k6_machine({kCard, kSecondCard}));
    EXPECT_EQ(tunekit::k6_lfb_state(), false);

    tunekit::k6_apply_lfb(1);

    EXPECT_EQ(msr(0, kK6Msr), k6_value(kFb0Range, kFb1Range));
    EXPECT_EQ(lines_starting(log(), "Framebuffer "), (Lines{"Framebuffer Configuration", "Framebuffer 0 : E001FC02h",
                                                          "Framebuffer 1 : E401FE02h"}));
    EXPECT_EQ(tunekit::k6_lfb_state(), true);
}

// Every framebuffer must sit in a range: the same one in both does not count twice.
TEST_F(CpuK6RangeTest, StateWantsEveryFramebufferCovered) {
    struct Case {
        std::vector<Display> displays;
        uint32_t range0, range1;
        bool on;
    } cases[] = {
        {{}, 0, 0, true},
        {{kCard}, 0, kFb0Range, true},
        {{kCard}, kFb0Range & ~2u, 0, false},  // same window, not write-combining
        {{kCard, kSecondCard}, kFb0Range, kFb0Range, false},
        {{kCard, kSecondCard}, kFb1Range, kFb0Range, true},
    };
    for (const Case& c : cases) {
        use(k6_machine(c.displays));
        set_msr(0, kK6Msr, k6_value(c.range0, c.range1));
        EXPECT_EQ(tunekit::k6_lfb_state(), c.on) << std::hex << c.range0 << " " << c.range1;
    }
}

TEST_F(CpuK6RangeTest, DisablingClearsTheFramebufferRangesButKeepsTheVgaWindow) {
    use(k6_machine({kCard}));
    set_msr(0, kK6Msr, k6_value(kFb0Range, kVgaRange));
    tunekit::k6_apply_lfb(0);
    EXPECT_EQ(msr(0, kK6Msr), k6_value(0, kVgaRange));

    set_msr(0, kK6Msr, k6_value(kVgaRange, kFb1Range));
    tunekit::k6_apply_lfb(0);
    EXPECT_EQ(msr(0, kK6Msr), k6_value(kVgaRange, 0));
}

TEST_F(CpuK6RangeTest, DefaultAndNoFramebufferWriteNothing) {
    use(k6_machine({}));
    tunekit::k6_apply_lfb(1);
    EXPECT_EQ(log(), (Lines{"Framebuffer Configuration", "Current Config for MTRR 0 & 1 : 00000000h, 00000000h",
                            "No LFB found."}));
    use(k6_machine({kCard}));
    clear_log();
    tunekit::k6_apply_lfb(2);
    EXPECT_EQ(log().back(), "Skipped");
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(CpuK6RangeTest, VgaWindowTakesAFreeRangeOnceAndIsRemovedWithZero) {
    use(k6_machine({kCard}));
    set_msr(0, kK6Msr, k6_value(kFb0Range, 0));
    EXPECT_EQ(tunekit::k6_vga_state(), false);

    tunekit::k6_apply_vga(1);
    EXPECT_EQ(msr(0, kK6Msr), k6_value(kFb0Range, kVgaRange));
    EXPECT_EQ(tunekit::k6_vga_state(), true);
    EXPECT_EQ(log(), (Lines{"VGA Banked Memory Configuration", "VGA window 1 : 000BFFFEh"}));

    clear_log();
    clear_trace();
    tunekit::k6_apply_vga(1);
    tunekit::k6_apply_vga(2);
    EXPECT_EQ(trace(), Lines{});
    EXPECT_EQ(log(), (Lines{"VGA Banked Memory Configuration", "VGA window already programmed.",
                            "VGA Banked Memory Configuration", "Skipped"}));

    tunekit::k6_apply_vga(0);
    EXPECT_EQ(msr(0, kK6Msr), k6_value(kFb0Range, 0));
    EXPECT_EQ(tunekit::k6_vga_state(), false);
}

TEST_F(CpuK6RangeTest, VgaWindowWithoutAFreeRangeChangesNothing) {
    use(k6_machine({kCard, kSecondCard}));
    set_msr(0, kK6Msr, k6_value(kFb0Range, kFb1Range));
    tunekit::k6_apply_vga(1);
    EXPECT_EQ(log().back(), "No free range for the VGA window.");
    EXPECT_EQ(trace(), Lines{});
}

TEST_F(CpuK6RangeTest, VgaStateWantsExactlyOneRange) {
    use(k6_machine({}));
    set_msr(0, kK6Msr, k6_value(kVgaRange, kVgaRange));
    EXPECT_EQ(tunekit::k6_vga_state(), false);
    set_msr(0, kK6Msr, k6_value(0, 0x000A0002));
    EXPECT_EQ(tunekit::k6_vga_state(), true);
}

// ---- Cyrix ------------------------------------------------------------------------

class CpuArrTest : public CpuTest {
protected:
    // Range n's three bytes and its region control register.
    std::vector<unsigned> arr(unsigned n) {
        return {ccr(static_cast<uint8_t>(0xC4 + 3 * n)), ccr(static_cast<uint8_t>(0xC5 + 3 * n)),
                ccr(static_cast<uint8_t>(0xC6 + 3 * n)), ccr(static_cast<uint8_t>(0xDC + n))};
    }
    void set_arr(unsigned n, std::vector<unsigned> bytes) {
        for (unsigned i = 0; i < 3; ++i) set_ccr(static_cast<uint8_t>(0xC4 + 3 * n + i), static_cast<uint8_t>(bytes[i]));
        set_ccr(static_cast<uint8_t>(0xDC + n), static_cast<uint8_t>(bytes[3]));
    }
};

TEST_F(CpuArrTest, A64MegabyteFramebufferGetsThe32MegabyteCodeInTheFirstFreeRange) {
    use(cyrix_machine({{"00:0d.0", {window(0xE0000000, 64)}}}));
    set_arr(0, {0x00, 0x00, 0x0A, 0x01});  // main memory, in use
    EXPECT_FALSE(tunekit::arr_lfb_state());

    tunekit::arr_apply_lfb(1);

    EXPECT_EQ(arr(1), (std::vector<unsigned>{0xE0, 0x00, 0x0E, 0x09}));
    EXPECT_EQ(log(), (Lines{"Msg:found free ARR", "Msg:programming processor"}));
    EXPECT_TRUE(tunekit::arr_lfb_state());

    clear_log();
    tunekit::arr_apply_lfb(1);
    EXPECT_EQ(log(), Lines{"Msg:Optimization already programmed: leaving"});
}

TEST_F(CpuArrTest, DisablingZeroesTheRangeBytes) {
    use(cyrix_machine({kCard}));
    set_arr(2, {0xE0, 0x00, 0x0E, 0x09});
    tunekit::arr_apply_lfb(0);
    EXPECT_EQ(log(), Lines{"Msg:invalidating memory optimization"});
    EXPECT_EQ(arr(2), (std::vector<unsigned>{0, 0, 0, 0x09}));

    clear_log();
    tunekit::arr_apply_lfb(0);
    tunekit::arr_apply_lfb(2);
    EXPECT_EQ(log(), Lines{"Unchanged:skipping"});
}

TEST_F(CpuArrTest, RangeSixCountsForTheApplyStepButNotForTheCurrentColumn) {
    use(cyrix_machine({kCard}));
    set_arr(6, {0xE0, 0x00, 0x0E, 0x09});
    EXPECT_FALSE(tunekit::arr_lfb_state());
    tunekit::arr_apply_lfb(1);
    EXPECT_EQ(log(), Lines{"Msg:Optimization already programmed: leaving"});
}

// Range 7 counts its size in larger units: a code written for the others
// would cover far more than the window, so it is never used.
TEST_F(CpuArrTest, RangeSevenIsNeverProgrammed) {
    use(cyrix_machine({kCard}));
    for (unsigned n = 0; n < 7; ++n) set_arr(n, {0x10 * (n + 1), 0x00, 0x01, 0x01});
    tunekit::arr_apply_lfb(1);
    tunekit::arr_apply_vga(1);
    EXPECT_EQ(log(), (Lines{"Msg:no free MTRR", "Msg:no free MTRR"}));
    EXPECT_EQ(arr(7), (std::vector<unsigned>{0, 0, 0, 0}));
}

TEST_F(CpuArrTest, VgaWindowIsProgrammedAsA128KilobyteRange) {
    use(cyrix_machine({}));
    EXPECT_FALSE(tunekit::arr_vga_state());
    tunekit::arr_apply_vga(1);
    EXPECT_EQ(arr(0), (std::vector<unsigned>{0x00, 0x0A, 0x06, 0x09}));
    EXPECT_TRUE(tunekit::arr_vga_state());

    // A second range at 0xA0000 with the same region control: not exactly one.
    set_arr(3, {0x00, 0x0A, 0x06, 0x09});
    EXPECT_FALSE(tunekit::arr_vga_state());
    set_ccr(0xDC + 3, 0x01);
    EXPECT_TRUE(tunekit::arr_vga_state());
}

TEST(CpuArrSizeCode, FollowsTheFramebufferSizeUpTo32Megabytes) {
    struct Case {
        uint32_t size_mask;
        unsigned code;
    } cases[] = {{0xFFF80000, 9},  {0xFFF00000, 9},  {0xFFE00000, 10}, {0xFFC00000, 11}, {0xFF800000, 12},
                 {0xFF000000, 13}, {0xFE000000, 14}, {0xFC000000, 14}, {0xF0000000, 14}};
    for (const Case& c : cases) EXPECT_EQ(tunekit::arr_size_code(c.size_mask), c.code) << std::hex << c.size_mask;
}

}  // namespace
