// The settings pages: what the memory and disk modules put in their lists,
// what OK takes back, the list model, the templates and the background
// palette.
#include <gtest/gtest.h>

#include <cstring>

#include "background.h"
#include "kelvane/sensors.h"
#include "modules.h"
#include "sensors_fixture.h"

namespace {

using kv::sensors::CDiskSensor;
using kv::sensors::CMemorySensor;
using sensors_test::FactsFixture;

// Collects the entry texts in list order, by index from 0 to GetCount.
std::vector<std::string> entries(CComboBox& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.GetCount(); ++i) texts.push_back(list.GetLBText(i));
    return texts;
}

// OnInitDialog fills the list, selects the stored item 5 and leaves the page marked modified. OnOK
// then copies the chosen index 7 back into m_Item.
TEST(MemoryPage, ListsTheEightItemsAndTakesTheChoiceOnOk) {
    FactsFixture fixture;
    CMemorySensor module;
    module.m_Item = 5;
    // The page is a member of the module, so this reference lives exactly as long as module does.
    CSetupPage& page = module.m_Page;
    EXPECT_TRUE(page.OnInitDialog());
    CComboBox* list = page.Combo(IDC_ITEM_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries(*list), (std::vector<std::string>{
                                  "Free RAM (in %)", "Free RAM (in bytes)", "Free Virtual Memory (in %)",
                                  "Free Virtual Memory (in bytes)", "Virtual Memory Size", "Free Paging File (in %)",
                                  "Free Paging File (in bytes)", "Paging File Size"}));
    EXPECT_EQ(list->GetCurSel(), 5);
    EXPECT_TRUE(page.IsModified());
    list->SetCurSel(7);
    page.OnOK();
    EXPECT_EQ(module.m_Item, 7);
}

// A stored item 200 matches no entry, so nothing is selected (CB_ERR). OnOK then leaves m_Item at
// 200 instead of writing CB_ERR into it.
TEST(MemoryPage, AStoredItemNoListHasSelectsNothingAndOkKeepsIt) {
    FactsFixture fixture;
    CMemorySensor module;
    module.m_Item = 200;
    module.m_Page.OnInitDialog();
    EXPECT_EQ(module.m_Page.Combo(IDC_ITEM_LIST)->GetCurSel(), CComboBox::CB_ERR);
    module.m_Page.OnOK();
    EXPECT_EQ(module.m_Item, 200);
}

TEST(DiskPage, ListsOnlyFixedLetterDrivesInLetterOrder) {
    FactsFixture fixture;
    fixture.add_drive("f:\\", 100, 50);
    fixture.add_drive("C:\\", 100, 50);  // letter case of the system's answer does not matter
    fixture.add_drive("d:\\", 100, 50);
    fixture.add_drive("/mnt", 100, 50);  // not a drive root: never listed
    CDiskSensor module;
    module.LoadOptionSet();  // root c:\ when nothing is stored
    module.m_Item = 1;
    CSetupPage& page = module.m_Page;
    page.OnInitDialog();
    CComboBox* drives = page.Combo(IDC_DRIVE_LIST);
    CComboBox* items = page.Combo(IDC_DISK_ITEMS);
    ASSERT_TRUE(drives && items);
    EXPECT_EQ(entries(*drives), (std::vector<std::string>{"c:\\", "d:\\", "f:\\"}));
    EXPECT_EQ(drives->GetCurSel(), 0);
    EXPECT_EQ(entries(*items), (std::vector<std::string>{"Free Disk (in %)", "Free Disk (in bytes)"}));
    EXPECT_EQ(items->GetCurSel(), 1);
    EXPECT_TRUE(page.IsModified());

    // Index 2 is f:\, and OnOK writes both the root and the item back to the module.
    drives->SetCurSel(2);
    items->SetCurSel(0);
    page.OnOK();
    EXPECT_STREQ(module.m_Root, "f:\\");
    EXPECT_EQ(module.m_Item, 0);
}

TEST(DiskPage, ARootThatIsNoLongerThereIsKeptUntilTheUserChooses) {
    FactsFixture fixture;
    fixture.add_drive("c:\\", 100, 50);
    CDiskSensor module;
    std::strcpy(module.m_Root, "e:\\");
    module.m_Page.OnInitDialog();
    EXPECT_EQ(module.m_Page.Combo(IDC_DRIVE_LIST)->GetCurSel(), CComboBox::CB_ERR);
    module.m_Page.OnOK();
    EXPECT_STREQ(module.m_Root, "e:\\");
}

// Combo gives null until OnInitDialog runs. Starting the dialog twice still leaves 8 entries, not
// 16. A control that is not on this page gives null.
TEST(PageModel, ControlsExistFromTheDialogStartAndStartEmpty) {
    FactsFixture fixture;
    CMemorySensor module;
    EXPECT_EQ(module.m_Page.Combo(IDC_ITEM_LIST), nullptr);
    module.m_Page.OnInitDialog();
    module.m_Page.OnInitDialog();  // a second start does not add the entries twice
    EXPECT_EQ(module.m_Page.Combo(IDC_ITEM_LIST)->GetCount(), 8);
    EXPECT_EQ(module.m_Page.Combo(IDC_DRIVE_LIST), nullptr);
}

// A sorted list orders entries without regard to letter case: a byte-wise order would put
// "Motherboard" before "cpu". Inserting "Aardvark" at 0 moves the selected entry from index 1 to
// 2.
TEST(PageModel, ListOperations) {
    CComboBox sorted(true);
    for (const char* t : {"Motherboard Temperature", "cpu Temperature", "Board"}) sorted.AddString(t);
    EXPECT_EQ(entries(sorted), (std::vector<std::string>{"Board", "cpu Temperature", "Motherboard Temperature"}));
    sorted.SetCurSel(1);
    EXPECT_EQ(sorted.AddString("Aardvark"), 0);
    EXPECT_EQ(sorted.GetCurSel(), 2) << "the selection stays on its entry";

    // SelectString looks, ignoring case, for the first entry starting with the text, beginning
    // after the given index and wrapping round. From index 2, "d" wraps to 1; from index 1 it
    // finds "dd" at 2. An empty text matches index 0.
    CComboBox list;
    for (const char* t : {"c:\\", "d:\\", "dd"}) list.AddString(t);
    struct Case {
        int after;
        const char* text;
        int found;
    } cases[] = {
        {-1, "D:\\", 1}, {-1, "d", 1}, {1, "d", 2}, {2, "d", 1}, {-1, "x", CComboBox::CB_ERR}, {-1, "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(list.SelectString(c.after, c.text), c.found) << c.after << c.text;
    // An index past the end is refused and leaves no selection, and reading text past the end
    // gives an empty string.
    EXPECT_EQ(list.SetCurSel(3), CComboBox::CB_ERR);
    EXPECT_EQ(list.GetCurSel(), CComboBox::CB_ERR);
    EXPECT_EQ(list.GetLBText(7), "");
}

// Controls with a negative id have no number and are skipped, so numbered keeps only the real
// control ids in template order. Template 105 does not exist.
TEST(PageModel, TemplatesKeepTheirControlNumbers) {
    struct Case {
        int id;
        const char* caption;
        int width, height;
        std::vector<int> numbered;
    } cases[] = {
        {106, "Disk Monitor", 210, 92, {1000, 1001}},
        {107, "Memory Monitor", 210, 82, {1002}},
        {132, "Temperature Monitor", 210, 82, {1002, 1003, 1004}},
    };
    for (const Case& c : cases) {
        const DialogTemplate* t = FindDialogTemplate(c.id);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t->caption, c.caption);
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
        std::vector<int> numbered;
        for (int i = 0; i < t->control_count; ++i)
            if (t->controls[i].id >= 0) numbered.push_back(t->controls[i].id);
        EXPECT_EQ(numbered, c.numbered) << c.id;
    }
    EXPECT_EQ(FindDialogTemplate(105), nullptr);
}

// ---- Background and palette ---------------------------------------------------------

TEST(Background, IsAnEightBitPictureWithItsOwnColourTable) {
    // The background is 500 × 473 pixels with one byte per pixel, a 256-entry colour table and a
    // palette of the same size.
    CSetupPage page;
    const DIBitmap& b = page.Background();
    EXPECT_EQ(b.width, 500);
    EXPECT_EQ(b.height, 473);
    EXPECT_EQ(b.bits_per_pixel, 8);
    EXPECT_EQ(b.colours.size(), 256u);
    EXPECT_EQ(b.pixels.size(), 500u * 473u);
    EXPECT_EQ(page.Palette().size(), 256u);
}

// A use count of 1 before any page asks shows that no page holds the picture yet. After Background
// is called, the page refers to the same shared object.
TEST(Background, APageHoldsThePictureOnlyOnceItIsAskedFor) {
    CSetupPage page;
    EXPECT_EQ(kv::sensors::shared_background().use_count(), 1) << "no page shown, no picture held";
    const DIBitmap& b = page.Background();
    EXPECT_EQ(kv::sensors::shared_background().get(), &b) << "the page holds the one shared picture";
}

// Entries 0 to 239 are scaled by each face component over 192 and capped at 255, while entries 240
// to 255 are left as they are. The classic face is 192/192 and changes nothing; a green value of
// 100 under 208 becomes 100*208/192 = 108.
TEST(Background, TheTintFollowsTheButtonFace) {
    CSetupPage page;
    const std::vector<PALETTEENTRY> table = kv::sensors::palette_of(page.Background());
    struct Case {
        COLORREF face;
        int red_num, green_num, blue_num;  // factor over 192
    } cases[] = {
        {kClassicButtonFace, 192, 192, 192},
        {RGB(96, 192, 192), 96, 192, 192},
        {RGB(212, 208, 200), 212, 208, 200},
        {RGB(0, 0, 0), 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Each expectation is worked out from the untinted table, so every colour change must tint
        // afresh instead of stacking on the previous tint.
        page.OnSysColorChange(c.face);
        const std::vector<PALETTEENTRY>& p = page.Palette();
        ASSERT_EQ(p.size(), table.size());
        for (size_t i = 0; i < p.size(); ++i) {
            bool tinted = i < 240;
            auto want = [&](uint8_t c0, int num) { return tinted ? std::min(255, c0 * num / 192) : c0; };
            ASSERT_EQ(p[i].peRed, want(table[i].peRed, c.red_num)) << i << " face " << std::hex << c.face;
            ASSERT_EQ(p[i].peGreen, want(table[i].peGreen, c.green_num)) << i;
            ASSERT_EQ(p[i].peBlue, want(table[i].peBlue, c.blue_num)) << i;
        }
    }
}

// A face lighter than the classic grey brightens the picture; the lightest
// entries stop at full strength instead of wrapping round to dark.
TEST(Background, ALightFaceSaturatesInsteadOfWrapping) {
    // Worked figures: 200*255/192 = 265, capped at 255. 100*255/192 = 132. 250 is capped at 255.
    // 10*255/192 = 13.
    std::vector<PALETTEENTRY> palette = {{200, 100, 250, 0}, {10, 20, 30, 0}};
    kv::sensors::tint_palette(palette, RGB(255, 255, 255));
    EXPECT_EQ(palette[0].peRed, 255);
    EXPECT_EQ(palette[0].peGreen, 132);
    EXPECT_EQ(palette[0].peBlue, 255);
    EXPECT_EQ(palette[1].peRed, 13);
}

TEST(Background, BrokenBitmapFilesDecodeToNothing) {
    // The file is a 14-byte file header, a 40-byte info header, a two-colour table at offset 54
    // and one 4-byte pixel row at offset 62. Byte 58 is the blue of colour 1, and 0x80 sets the
    // top bit, so the one pixel is colour 1.
    std::vector<uint8_t> good(14 + 40 + 8 + 4, 0);
    good[0] = 'B';
    good[1] = 'M';
    good[10] = 14 + 40 + 8;  // pixels after a two-colour table
    good[14] = 40;
    good[18] = 1;   // width 1
    good[22] = 1;   // height 1
    good[26] = 1;   // planes
    good[28] = 1;   // 1 bit per pixel
    good[58] = 0xFF;  // second colour: blue 255
    good[62] = 0x80;  // the one pixel: colour 1
    DIBitmap b = kv::sensors::decode_bitmap(good.data(), good.size());
    ASSERT_EQ(b.width, 1);
    EXPECT_EQ(b.pixels, std::vector<uint8_t>{1});
    EXPECT_EQ(b.colours[1], 0x0000FFu);

    // Each case spoils one field: offset 30 is the compression, offset 46 is the colour count (9
    // is more than 1 bit allows), and offset 10 points the pixels to byte 200 in a 66-byte file.
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"not a bitmap", 0, 'X'},       {"compressed", 30, 1},       {"24 bits", 28, 24},
        {"pixels past the end", 10, 200}, {"too many colours", 46, 9}, {"zero width", 18, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        bad[c.at] = c.value;
        EXPECT_EQ(kv::sensors::decode_bitmap(bad.data(), bad.size()).width, 0) << c.what;
    }
    EXPECT_EQ(kv::sensors::decode_bitmap(good.data(), 20).width, 0) << "cut short";
}

}  // namespace
