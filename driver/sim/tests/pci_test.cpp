#include <gtest/gtest.h>

#include "profile.h"
#include "sim_test_util.h"

namespace kv::sim::test {
namespace {

class Pci : public SimTest {
protected:
    void SetUp() override { m = load_fixture("bx98.json"); ASSERT_TRUE(m); }

    uint32_t rd(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off) {
        uint32_t value = 0x12345678;
        EXPECT_TRUE(m->rdpci(bus, dev, fn, off, value));
        return value;
    }
    void wr(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) {
        EXPECT_TRUE(m->wrpci(bus, dev, fn, off, value));
    }
    // What a write leaves in the register.
    uint32_t after(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t off, uint32_t value) {
        wr(bus, dev, fn, off, value);
        return rd(bus, dev, fn, off);
    }

    std::unique_ptr<Machine> m;
};

TEST_F(Pci, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
    EXPECT_EQ(rd(0, 2, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(rd(0, 7, 4, 0x40), 0xFFFFFFFFu);
    EXPECT_EQ(rd(2, 0, 0, 0x00), 0xFFFFFFFFu);
    EXPECT_EQ(rd(0, 40, 0, 0x00), 0xFFFFFFFFu) << "device numbers stop at 31";
    EXPECT_EQ(rd(0, 0, 9, 0x00), 0xFFFFFFFFu) << "function numbers stop at 7";
    wr(0, 2, 0, 0x40, 0);
    EXPECT_EQ(rd(0, 2, 0, 0x40), 0xFFFFFFFFu);
}

TEST_F(Pci, ReadsTheDumpByAlignedDwords) {
    EXPECT_EQ(rd(0, 0, 0, 0x00), 0x71908086u);
    EXPECT_EQ(rd(0, 0, 0, 0x02), 0x71908086u) << "offsets are dword-aligned";
    EXPECT_EQ(rd(0, 0, 0, 0x07), 0x22100106u);
    EXPECT_EQ(rd(1, 0, 0, 0x3C), 0xFF04010Bu);
    EXPECT_EQ(rd(0, 0, 0, 0xF0), 0u) << "lines the dump leaves out read as zero";
}

TEST_F(Pci, StandardHeaderKeepsItsReadOnlyBits) {
    struct Case {
        uint8_t bus, dev, fn, off;
        uint32_t written, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0x00, 0x00000000, 0x71908086},  // identifiers
        {0, 0, 0, 0x08, 0xFFFFFFFF, 0x06000003},  // revision and class
        // command bits 0-10 writable; status bit 13 cleared by the one written,
        // bit 9 (DEVSEL timing) and the low status byte fixed
        {0, 0, 0, 0x04, 0xFFFFFFFF, 0x021007FF},
        {0, 0, 0, 0x0C, 0xFFFFFFFF, 0x0000FFFF},  // cache line and latency; header type fixed
        {0, 1, 0, 0x0C, 0x00000000, 0x00010000},  // a bridge keeps its header type 1
        {0, 0, 0, 0x2C, 0xFFFFFFFF, 0x00000000},  // subsystem ids
        {1, 0, 0, 0x2C, 0x00000000, 0x8A225333},
        {1, 0, 0, 0x3C, 0x00000000, 0xFF040100},  // interrupt line only
        {0, 0, 0, 0x3C, 0xFFFFFFFF, 0x000000FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(after(c.bus, c.dev, c.fn, c.off, c.written), c.expected)
            << std::hex << "function " << int(c.bus) << ":" << int(c.dev) << "." << int(c.fn)
            << " offset " << int(c.off);
}

TEST_F(Pci, StatusErrorBitsAreClearedByWritingOnes) {
    // Status 0x2210: bit 13 (received master abort) is set at power-on.
    EXPECT_EQ(after(0, 0, 0, 0x04, 0x00000006), 0x22100006u) << "zeros leave the flags alone";
    EXPECT_EQ(after(0, 0, 0, 0x04, 0x00000006 | 0x02000000), 0x22100006u)
        << "bit 9 is not a flag and cannot be cleared";
    EXPECT_EQ(after(0, 0, 0, 0x04, 0x20000006), 0x02100006u) << "a one clears bit 13";
    EXPECT_EQ(after(0, 0, 0, 0x04, 0xFFFF0006), 0x02100006u) << "writing ones never sets a flag";
}

TEST_F(Pci, ChipsetRegistersFollowTheProfileMasks) {
    EXPECT_EQ(after(0, 0, 0, 0x50, 0x12345678), 0x12345678u) << "0x40 up writable by default";
    EXPECT_EQ(after(0, 0, 0, 0xFC, 0xCAFEF00D), 0xCAFEF00Du);
    // 0x70-0x71 read-only, but 0x71 has its own mask 0x80.
    EXPECT_EQ(after(0, 0, 0, 0x70, 0xFFFFFFFF), 0xFFFF9F20u);
    EXPECT_EQ(after(0, 0, 0, 0x70, 0x00000000), 0x00001F20u);
    // 0x7A has the mask 0x0F.
    EXPECT_EQ(after(0, 0, 0, 0x78, 0xFFFFFFFF), 0xFF0FFFFFu);
    EXPECT_EQ(after(0, 0, 0, 0x78, 0x00000000), 0x00000000u);
}

// Sizing as a framebuffer search does it: save, write all ones, read the
// size mask, put the address back.
TEST_F(Pci, BarsReadBackTheirSizeAfterAllOnes) {
    struct Case {
        uint8_t bus, dev, fn, off;
        uint32_t address, size;
    };
    const Case cases[] = {
        {0, 0, 0, 0x10, 0xE0000008, 0xFC000008},  // aperture, prefetchable memory
        {1, 0, 0, 0x10, 0xE6000000, 0xFFF80000},  // registers
        {1, 0, 0, 0x14, 0xE4000008, 0xFC000008},  // framebuffer
        {1, 0, 0, 0x30, 0x00000000, 0xFFFF0001},  // expansion ROM: the enable bit is writable
        {0, 7, 1, 0x20, 0x0000F001, 0xFFFFFFF1},  // I/O
        {1, 0, 0, 0x18, 0x00000000, 0x00000000},  // unimplemented
        {0, 0, 0, 0x14, 0x00000000, 0x00000000},
        {0, 1, 0, 0x10, 0x00000000, 0x00000000},  // bridge without BARs
        {0, 1, 0, 0x38, 0x00000000, 0x00000000},  // bridge ROM register
    };
    for (const Case& c : cases) {
        uint32_t saved = rd(c.bus, c.dev, c.fn, c.off);
        EXPECT_EQ(saved, c.address) << std::hex << "offset " << int(c.off);
        EXPECT_EQ(after(c.bus, c.dev, c.fn, c.off, 0xFFFFFFFF), c.size) << std::hex << "offset " << int(c.off);
        EXPECT_EQ(after(c.bus, c.dev, c.fn, c.off, saved), c.address) << std::hex << "offset " << int(c.off);
    }
    EXPECT_EQ(after(1, 0, 0, 0x30, 0xFFFFFFFE), 0xFFFF0000u);
    EXPECT_EQ(after(1, 0, 0, 0x14, 0xD8123456), 0xD8000008u) << "bits below the size stay 0";
}

TEST_F(Pci, UpperHalfOfA64BitBarHoldsAddressBits) {
    auto smp = load_fixture("smp-nt4.json");
    ASSERT_TRUE(smp);
    uint32_t value = 0;
    ASSERT_TRUE(smp->wrpci(0, 0x0F, 0, 0x10, 0xFFFFFFFF));
    ASSERT_TRUE(smp->rdpci(0, 0x0F, 0, 0x10, value));
    EXPECT_EQ(value, 0xFFF0000Cu);
    ASSERT_TRUE(smp->wrpci(0, 0x0F, 0, 0x14, 0xFFFFFFFF));
    ASSERT_TRUE(smp->rdpci(0, 0x0F, 0, 0x14, value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    ASSERT_TRUE(smp->wrpci(0, 0x0F, 0, 0x14, 0x00000001));
    ASSERT_TRUE(smp->rdpci(0, 0x0F, 0, 0x14, value));
    EXPECT_EQ(value, 0x00000001u);
}

// ---- dumps taken from real machines ---------------------------------------

using RealDump = SimTest;

uint32_t size_read_back(Machine& m, uint8_t dev, uint8_t fn, uint8_t reg) {
    uint32_t value = 0, mask = 0;
    EXPECT_TRUE(m.rdpci(0, dev, fn, reg, value));
    if (!m.wrpci(0, dev, fn, reg, 0xFFFFFFFF)) return 0;  // refused: no size
    EXPECT_TRUE(m.rdpci(0, dev, fn, reg, mask));
    EXPECT_TRUE(m.wrpci(0, dev, fn, reg, value));
    return mask;
}

// An `lspci -vv -xxx` dump needs no sizes in its profile: the Region lines
// give them, and nothing is left to say.
TEST_F(RealDump, VerboseDumpLoadsWithTheSizesItShows) {
    MachineDescription d;
    std::string error;
    ASSERT_TRUE(load_profile(fixture("notebook-vv.json"), d, error)) << error;
    EXPECT_TRUE(d.notices.empty()) << d.notices.front();
    auto m = load_fixture("notebook-vv.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(size_read_back(*m, 0, 0, 0x10), 0xFC000008u) << "64M prefetchable memory";
    EXPECT_EQ(size_read_back(*m, 2, 0, 0x10), 0xFFFFF000u) << "CardBus socket registers, 4K";
    EXPECT_EQ(size_read_back(*m, 6, 0, 0x10), 0xFFFFFFC1u) << "64 I/O ports";
    EXPECT_EQ(size_read_back(*m, 6, 0, 0x20), 0xFFFFFFFDu) << "4 I/O ports at 0xFFE4";
    uint32_t value = 0;
    ASSERT_TRUE(m->rdpci(0, 6, 0, 0x20, value));
    EXPECT_EQ(value, 0xFFE5u) << "put back after sizing";
}

// `lspci -x`: 64 bytes per function and no sizes. The machine loads; the
// registers the dump lacks are refused, never made up, and one message per
// kind says what is unknown and how to take a full dump.
TEST_F(RealDump, SixtyFourByteDumpLeavesTheRestUnknown) {
    MachineDescription d;
    std::string error;
    ASSERT_TRUE(load_profile(fixture("lspci-x.json"), d, error)) << error;
    ASSERT_EQ(d.notices.size(), 2u);
    EXPECT_NE(d.notices[0].find("lspci-x.lspci: no size for BAR 00:07.1 0x20, 00:07.2 0x20, 00:0b.0 0x10, "
                                "00:0b.0 0x30 (a dump from `lspci -v -xxx` gives them)"),
              std::string::npos)
        << d.notices[0];
    EXPECT_NE(d.notices[1].find("lspci-x.lspci holds only the first 64 bytes of 00:00.0, 00:07.0, 00:07.1, "
                                "00:07.2, 00:07.3, 00:0b.0: the host bridge registers are unknown; take a "
                                "full dump with `lspci -xxx` as root"),
              std::string::npos)
        << d.notices[1];

    auto m = load_fixture("lspci-x.json");
    ASSERT_TRUE(m);
    uint32_t value = 0x12345678;
    EXPECT_TRUE(m->rdpci(0, 0, 0, 0x3C, value));
    EXPECT_FALSE(m->rdpci(0, 0, 0, 0x40, value));
    EXPECT_FALSE(m->rdpci(0, 0, 0, 0xFC, value));
    EXPECT_FALSE(m->wrpci(0, 0, 0, 0x50, 0));
    EXPECT_EQ(size_read_back(*m, 0x0B, 0, 0x10), 0u) << "a BAR of unknown size refuses the sizing write";
    ASSERT_TRUE(m->rdpci(0, 0x0B, 0, 0x10, value));
    EXPECT_EQ(value, 0xE4000000u);
    EXPECT_TRUE(m->wrpci(0, 0, 0, 0x04, 0x6)) << "known registers still take writes";
}

// The profile can give the missing sizes or mark them unknown; either way
// the message about them goes.
TEST_F(RealDump, ProfileGivesOrMarksTheMissingSizes) {
    kv::test::TempDir dir;
    std::string text, why;
    ASSERT_TRUE(read_text_file(fixture("lspci-x.lspci"), text, why)) << why;
    kv::test::write_file(dir.file("x.lspci"), text);
    kv::test::write_file(dir.file("x.json"), R"({"name": "x", "system": {"os": "win98"},
      "processors": [{"clock_mhz": 233}],
      "pci": {"dump": "x.lspci", "functions": {
        "00:07.1": {"bars": {"0x20": "0xFFF1"}}, "00:07.2": {"bars": {"0x20": "unknown"}},
        "00:0b.0": {"bars": {"0x10": "0xFC000000", "0x30": "unknown"}}}}})");
    MachineDescription d;
    std::string error;
    ASSERT_TRUE(load_profile(dir.file("x.json"), d, error)) << error;
    ASSERT_EQ(d.notices.size(), 1u);
    EXPECT_EQ(d.notices[0].find("no size"), std::string::npos) << d.notices[0];
    auto m = load(dir.file("x.json"));
    ASSERT_TRUE(m);
    EXPECT_EQ(size_read_back(*m, 7, 1, 0x20), 0xFFF1u);
    EXPECT_EQ(size_read_back(*m, 7, 2, 0x20), 0u);
}

}  // namespace
}  // namespace kv::sim::test
