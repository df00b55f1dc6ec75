// The module interface: the byte-count format, the exported functions, the
// registry layout of the settings and the memory and disk modules' texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "kelvane/platform/registry.h"
#include "kelvane/sensors.h"
#include "modules.h"
#include "sensors_fixture.h"

namespace {

using kv::sensors::CDiskSensor;
using kv::sensors::CMemorySensor;
using sensors_test::FactsFixture;

// Both units are binary steps of 1024, so kMB is 1,048,576 bytes and kGB is 1,073,741,824 bytes,
// the same steps the expected texts below are worked out with.
constexpr uint64_t kMB = 1024 * 1024;
constexpr uint64_t kGB = 1024 * kMB;

// What a text buffer holds when nothing was written into it.
const std::string kUntouched(63, '#');

// The buffer is filled with '#' and terminated at index 63 before GetInfo runs. A module that
// writes nothing therefore returns kUntouched, and a module that does write returns only what
// comes before its own terminator.
std::string info_of(CSensor& s) {
    char text[64];
    std::memset(text, '#', sizeof text);
    text[63] = '\0';
    s.GetInfo(text);
    return text;
}

// This is the same setup as info_of, for GetTitle, so a title that is never written compares equal
// to kUntouched.
std::string title_of(CSensor& s) {
    char text[64];
    std::memset(text, '#', sizeof text);
    text[63] = '\0';
    s.GetTitle(text);
    return text;
}

// ---- Normalize ---------------------------------------------------------------------

TEST(Normalize, ByteCountsWithTheirUnit) {
    // Each case pairs a float byte count with the exact text: two decimals, a space, then a unit
    // letter. Below 1024 the unit letter is itself a space. For example, 8024 MB / 1024 = 7.836,
    // which gives "7.84 G", and 1610612736 = 1.5 × 1024³, which gives "1.50 G".
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0.00  "},
        {512.0f, "512.00  "},
        {1023.0f, "1023.00  "},
        {1024.0f, "1.00 K"},
        {1610612736.0f, "1.50 G"},
        {static_cast<float>(8024 * kMB), "7.84 G"},
        {1099511627776.0f, "1.00 T"},
        {1125899906842624.0f, "1.00 P"},  // past the units of the period: the SI prefixes go on
        {std::numeric_limits<float>::infinity(), "inf Q"},  // ends instead of dividing for ever
    };
    // The base class alone is enough to format, so no module or fixture is set up here.
    CSensor base;
    for (const Case& c : cases) {
        // The buffer is zeroed again for each case, so the previous case's text cannot pass for
        // this one's.
        char text[64] = {};
        base.Normalize(c.value, text);
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// ---- Exported functions -------------------------------------------------------------

TEST(Exports, CountsAndIdentifiers) {
    // GetModuleNumber reports 2, while GetModuleId maps 0, 1 and 2 to themselves and maps 3, -1
    // and 1000 all to 0.
    EXPECT_EQ(GetModuleNumber(), 2);
    for (auto [i, id] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {1000, 0}}) EXPECT_EQ(GetModuleId(i), id) << i;
}

TEST(Exports, ModuleNamesAreCopiedWithoutATerminatorWhenTheBufferIsShort) {
    // The written field holds the expected bytes. With a 64-byte buffer they include the
    // terminator, for example std::string("Memory Monitor", 15) is 14 letters plus the NUL.
    struct Case {
        int id;
        unsigned len;
        std::string written;  // the bytes written, a terminator included when it fits
    } cases[] = {
        {0, 64, std::string("Memory Monitor", 15)},
        {1, 64, std::string("Disk Monitor", 13)},
        {2, 64, std::string("Temperature Monitor", 20)},
        {1, 5, "Disk "},
        {1, 12, "Disk Monitor"},  // exactly the text: still no room for the terminator
        {1, 0, ""},
        {3, 64, ""},
        {-1, 64, ""},
    };
    for (const Case& c : cases) {
        char dst[64];
        // Prefilling with 'x' lets the second check see that nothing past the copy was touched.
        // For length 5 only "Disk " is written and dst[5] stays 'x'. For an unknown id or length 0
        // the expected copy is empty, so dst[0] must stay 'x'.
        std::memset(dst, 'x', sizeof dst);
        GetModuleName(c.id, dst, c.len);
        EXPECT_EQ(std::string(dst, c.written.size()), c.written) << c.id << "/" << c.len;
        EXPECT_EQ(dst[c.written.size()], 'x') << "wrote past the copy: " << c.id << "/" << c.len;
    }
}

TEST(Exports, LoadSensorModuleMakesTheThreeModules) {
    // One fixture is kept alive across all three loads, so every module is created while its facts
    // exist.
    FactsFixture fixture;
    for (int id : {0, 1, 2}) {
        // The module comes back as a heap object owned by the caller, and unique_ptr deletes it at
        // the end of each pass.
        std::unique_ptr<CSensor> module(LoadSensorModule(id));
        ASSERT_NE(module, nullptr) << id;
        EXPECT_EQ(module->m_Type, id);
        EXPECT_EQ(module->m_Item, 0);
        // The page already points back at its module and has a handler as soon as the module is
        // loaded, with no further call.
        EXPECT_EQ(module->m_Page.m_pOwner, module.get());
        EXPECT_NE(module->m_Page.m_pHandler, nullptr);
    }
    // Ids past the three modules, and negative ids, give null instead of a module.
    EXPECT_EQ(LoadSensorModule(3), nullptr);
    EXPECT_EQ(LoadSensorModule(-1), nullptr);
}

TEST(Exports, TheBaseAnswersItsPlaceholders) {
    // The plain base reports no change from Update and answers with placeholder title and info
    // texts.
    CSensor base;
    EXPECT_FALSE(base.Update());
    EXPECT_EQ(info_of(base), "Replace this");
    EXPECT_EQ(title_of(base), "Base Module");
}

// ---- Registry layout ------------------------------------------------------------------

class Settings : public ::testing::Test {
protected:
    // This reads a binary value under the Settings key named by the module type (0 for memory, 1
    // for disk) in the fixture's registry file. An absent value gives nullopt.
    std::optional<std::vector<uint8_t>> value(int module, const std::string& name) {
        return kv::platform::RegistryStore(fixture.registry_path())
            .get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\" + std::to_string(module), name);
    }
    // ASSERT_TRUE inside a void helper only returns from the helper, so a failed write is reported
    // and the test then goes on.
    void put(int module, const std::string& name, std::vector<uint8_t> bytes) {
        ASSERT_TRUE(kv::platform::RegistryStore(fixture.registry_path())
                        .set_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\" + std::to_string(module), name, bytes));
    }
    FactsFixture fixture;
};

TEST_F(Settings, DiskInstanceSevenKeepsItemAndRootInItsTwoValues) {
    CDiskSensor disk;
    disk.m_InstId = 7;
    // Loading from an empty store first gives the defaults, and the fields set next replace them
    // before the save.
    disk.LoadOptionSet();
    // Only one byte of the item is stored: 0x101 is saved as 0x01 and comes back as 1.
    disk.m_Item = 0x101;  // only the low byte is kept
    std::strcpy(disk.m_Root, "d:\\");
    disk.SaveOptionSet();
    EXPECT_EQ(value(1, "7"), std::vector<uint8_t>{0x01});
    // The root is stored separately under "<instance>-2", with its terminator, as four bytes.
    EXPECT_EQ(value(1, "7-2"), (std::vector<uint8_t>{'d', ':', '\\', 0}));
    // The disk module writes nothing under the memory module's key 0.
    EXPECT_EQ(value(0, "7"), std::nullopt);

    CDiskSensor again;
    again.m_InstId = 7;
    again.LoadOptionSet();
    EXPECT_EQ(again.m_Item, 1);
    EXPECT_STREQ(again.m_Root, "d:\\");
    // After loading, the tab title is the module name followed by the instance number.
    EXPECT_EQ(again.m_Page.TabTitle(), "Disk Monitor 7");
}

TEST_F(Settings, MemoryInstanceKeepsOneByteUnderItsOwnKey) {
    CMemorySensor memory;
    // A negative instance becomes the value name "-3" exactly as its decimal text.
    memory.m_InstId = -3;
    memory.m_Item = 6;
    memory.SaveOptionSet();
    EXPECT_EQ(value(0, "-3"), std::vector<uint8_t>{6});
    CMemorySensor again;
    again.m_InstId = -3;
    again.LoadOptionSet();
    EXPECT_EQ(again.m_Item, 6);
    EXPECT_EQ(again.m_Page.TabTitle(), "Memory Monitor -3");
}

// Every shape other than the exact one written by SaveOptionSet falls back to item 0 and root c:\.
// That includes values one byte too long, empty values, a root with no terminator, and a four-byte
// root whose text ends early.
TEST_F(Settings, MissingOrMisshapenValuesGiveTheDefaults) {
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> item, root;
    } cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"too long", std::vector<uint8_t>{1, 0}, std::vector<uint8_t>{'d', ':', '\\', 0, 0}},
        {"empty", std::vector<uint8_t>{}, std::vector<uint8_t>{}},
        {"root without terminator", std::nullopt, std::vector<uint8_t>{'d', ':', '\\', 'x'}},
        {"short root", std::nullopt, std::vector<uint8_t>{'d', 0, 0, 0}},
    };
    // Each case gets a fresh instance, 21 to 25, so values put by an earlier case are never read
    // by a later one.
    int inst = 20;
    for (const Case& c : cases) {
        ++inst;
        if (c.item) put(1, std::to_string(inst), *c.item);
        if (c.root) put(1, std::to_string(inst) + "-2", *c.root);
        CDiskSensor disk;
        disk.m_InstId = inst;
        // Presetting the item to 5 shows that loading replaces it with 0 instead of leaving it
        // when the stored value is rejected.
        disk.m_Item = 5;
        disk.LoadOptionSet();
        EXPECT_EQ(disk.m_Item, 0) << c.what;
        EXPECT_STREQ(disk.m_Root, "c:\\") << c.what;
    }
}

// For the temperature module, loading and saving leave m_Item alone and create no key at all, not
// even the Monitor parent key. Its tab title carries no instance number.
TEST_F(Settings, TheTemperatureModuleStoresNothing) {
    std::unique_ptr<CSensor> temperature(LoadSensorModule(2));
    temperature->m_InstId = 4;
    temperature->m_Item = 1;
    temperature->LoadOptionSet();
    temperature->SaveOptionSet();
    EXPECT_EQ(temperature->m_Item, 1);
    EXPECT_FALSE(kv::platform::RegistryStore(fixture.registry_path()).key_exists("Software\\Kelvane 2.0\\Monitor"));
    EXPECT_EQ(temperature->m_Page.TabTitle(), "Temperature Monitor");
}

// ---- Memory module -----------------------------------------------------------------------

class Memory : public ::testing::Test {
protected:
    // This sets only the physical figures; the virtual and paging figures keep whatever values the
    // test gave them.
    void set(uint64_t total, uint64_t avail) {
        fixture.facts.total_phys = total;
        fixture.facts.avail_phys = avail;
    }
    FactsFixture fixture;
    CMemorySensor memory;
};

TEST_F(Memory, TextsOfTheEightItems) {
    kv::OsFacts& f = fixture.facts;
    f.total_phys = 64 * kMB;
    f.avail_phys = 16 * kMB;
    f.total_virtual = 2048 * kMB;
    f.avail_virtual = 1900 * kMB;
    f.total_page = 256 * kMB;
    f.avail_page = 190 * kMB;
    // The first Update sees figures it has not taken before, so it reports a change.
    ASSERT_TRUE(memory.Update());
    struct Case {
        int item;
        std::string title;
        std::string info;
    } cases[] = {
        {0, "Free Mem", "25.0 %"},          {1, "Free Mem", "16.00 M"},      {2, "Free Virtual", "92.8 %"},
        {3, "Free Virtual", "1.86 G"},      {4, "Virtual Mem", "2.00 G"},    {5, "Paging Free", "74.2 %"},
        {6, "Paging Free", "190.00 M"},     {7, "Paging Size", "256.00 M"},
        // Items no list offers write nothing.
        {8, kUntouched, kUntouched},
        {-1, kUntouched, kUntouched},
    };
    for (const Case& c : cases) {
        memory.m_Item = c.item;
        EXPECT_EQ(title_of(memory), c.title) << c.item;
        EXPECT_EQ(info_of(memory), c.info) << c.item;
    }
}

// A machine with more memory than 32 bits can count gets its real share,
// never a negative or overflowed one; a total of 0 has no share.
TEST_F(Memory, SharesBeyondFourGigabytesAndOfNothing) {
    // 3 GB is 3,221,225,472 bytes, above INT32_MAX, and gives 1/3 = 33.3 %. 6/16 gives 37.5 %. A
    // total of 0 gives "n/a" instead of a division.
    struct Case {
        uint64_t total, avail;
        const char* info;
    } cases[] = {
        {3 * kGB, kGB, "33.3 %"},  // a signed 32-bit total would be negative
        {16 * kGB, 6 * kGB, "37.5 %"},
        {64 * kGB, 64 * kGB, "100.0 %"},
        {0, 0, "n/a"},
    };
    for (const Case& c : cases) {
        set(c.total, c.avail);
        // The return value is not checked here, because only the texts shown after the update
        // matter.
        memory.Update();
        memory.m_Item = 0;
        EXPECT_EQ(info_of(memory), c.info) << c.total;
        memory.m_Item = 1;
        // The expected text comes from Normalize itself, so item 1 must show the available bytes
        // with exactly that formatting.
        char expected[32];
        memory.Normalize(static_cast<float>(c.avail), expected);
        EXPECT_EQ(info_of(memory), expected);
    }
}

// Only a move of the available memory into another 4096-byte page, or a change of the total,
// counts as a change. 16 MB is page 4096, and +100 and +4000 stay in it. +4096 and +8191 are both
// in page 4097. -1 falls into page 4095. Repeating the same total gives false.
TEST_F(Memory, UpdateTakesOverChangesOfWholeFourKilobytePagesOnly) {
    set(64 * kMB, 16 * kMB + 100);
    ASSERT_TRUE(memory.Update());
    // Update leaves the status structure's length field set to kMemoryStatusLength.
    EXPECT_EQ(memory.m_Status.dwLength, kv::sensors::kMemoryStatusLength);
    struct Case {
        const char* what;
        uint64_t total, avail;
        bool changed;
    } cases[] = {
        {"same page", 64 * kMB, 16 * kMB + 4000, false},
        {"next page", 64 * kMB, 16 * kMB + 4096, true},
        {"end of that page", 64 * kMB, 16 * kMB + 8191, false},
        {"previous page", 64 * kMB, 16 * kMB - 1, true},
        {"total changed", 128 * kMB, 16 * kMB - 1, true},
        {"nothing changed", 128 * kMB, 16 * kMB - 1, false},
    };
    for (const Case& c : cases) {
        set(c.total, c.avail);
        EXPECT_EQ(memory.Update(), c.changed) << c.what;
    }
}

// A change of virtual memory alone makes Update return false, and the text keeps the old 1024/2048
// = 50.0 %. Once a physical change is reported, the new virtual figure is shown as well: 512/2048
// = 25.0 %.
TEST_F(Memory, VirtualAndPagingChangesWaitForAPhysicalOne) {
    set(64 * kMB, 16 * kMB);
    fixture.facts.total_virtual = 2048 * kMB;
    fixture.facts.avail_virtual = 1024 * kMB;
    ASSERT_TRUE(memory.Update());
    fixture.facts.avail_virtual = 512 * kMB;
    EXPECT_FALSE(memory.Update());
    memory.m_Item = 2;
    EXPECT_EQ(info_of(memory), "50.0 %");
    set(64 * kMB, 8 * kMB);
    EXPECT_TRUE(memory.Update());
    EXPECT_EQ(info_of(memory), "25.0 %");
}

// ---- Disk module -----------------------------------------------------------------------

class Disk : public ::testing::Test {
protected:
    FactsFixture fixture;
};

// Worked figures: d: is 1/4 = 25.0 %, and c: is 1.5/8 = 18.75, which shows as 18.8 %. e: has total
// 0, so its share is n/a. Item 1 puts the root, a newline and the free bytes.
TEST_F(Disk, TextsOfBothItems) {
    fixture.add_drive("c:\\", 8 * kGB, 1610612736);
    fixture.add_drive("d:\\", 4 * kGB, kGB);
    fixture.add_drive("e:\\", 0, 0);
    struct Case {
        const char* root;
        int item;
        const char* info;
    } cases[] = {
        {"d:\\", 0, "d:\\ - 25.0 %"},
        {"c:\\", 1, "c:\\\n1.50 G"},
        {"c:\\", 0, "c:\\ - 18.8 %"},
        {"e:\\", 0, "e:\\ - n/a"},  // no size: no share
        {"e:\\", 1, "e:\\\n0.00  "},
    };
    for (const Case& c : cases) {
        CDiskSensor disk;
        std::strcpy(disk.m_Root, c.root);
        disk.m_Item = c.item;
        EXPECT_TRUE(disk.Update());
        EXPECT_EQ(info_of(disk), c.info) << c.root << " " << c.item;
        EXPECT_EQ(title_of(disk), "Disk Space");
        // Every expected info text is checked to stay within 13 characters.
        EXPECT_LE(std::strlen(c.info), 13u);
    }
}

// With the extended call each Update returns true even when nothing changed. A root naming no
// drive still returns true and leaves m_Free and m_Total at the last figures.
TEST_F(Disk, WithTheExtendedCallEveryUpdateCounts) {
    fixture.add_drive("c:\\", 8 * kGB, kGB);
    CDiskSensor disk;
    std::strcpy(disk.m_Root, "c:\\");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(disk.Update());
    // A root that names no drive keeps the last figures.
    std::strcpy(disk.m_Root, "q:\\");
    EXPECT_TRUE(disk.Update());
    EXPECT_EQ(disk.m_Free, static_cast<float>(kGB));
    EXPECT_EQ(disk.m_Total, static_cast<float>(8 * kGB));
}

// The first Windows 95 lacks the extended call: the old one counts in 32
// bits, so figures above 4 GB wrap, and an unchanged drive is no update.
TEST_F(Disk, TheOldCallComparesItsThirtyTwoBitFigures) {
    // The "win95" system takes the old call. 5 GB wraps modulo 4 GB to 1 GB, while 2 GB free still
    // fits in 32 bits. An unchanged second read returns false, a changed free figure returns true,
    // and an unknown root returns false and keeps the figures.
    fixture.facts.system = "win95";
    fixture.add_drive("c:\\", 5 * kGB, 2 * kGB);
    CDiskSensor disk;
    std::strcpy(disk.m_Root, "c:\\");
    EXPECT_TRUE(disk.Update());
    EXPECT_EQ(disk.m_Total, static_cast<float>(kGB));  // 5 GB wrapped round 4 GB
    EXPECT_EQ(disk.m_Free, static_cast<float>(2 * kGB));
    EXPECT_FALSE(disk.Update());
    fixture.facts.fixed_drives[0].free_to_caller = kGB;
    EXPECT_TRUE(disk.Update());
    std::strcpy(disk.m_Root, "q:\\");
    EXPECT_FALSE(disk.Update());
    EXPECT_EQ(disk.m_Free, static_cast<float>(kGB));
}

}  // namespace
