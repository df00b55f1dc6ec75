// The plug-in's entry points and the steps every component shares: option
// rows and their records, choice texts, column widths, the standard menu,
// tooltips and the tree items.

#include <climits>
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "modules.h"
#include "tunekit_fixture.h"

extern "C" unsigned get_number_modules();
extern "C" CComponent* get_module_ptr(unsigned index);

namespace {

using tunekit_test::TunekitTest;

// A bare component that owns a list of its own.
class ListComponent : public CComponent {
public:
    ListComponent() {
        std::strcpy(m_name, "frametest");
        m_list = &list;
    }
    CListCtrl list;
};

// ---- Entry points ---------------------------------------------------------------

TEST(ModuleTable, IndicesPastTheTableGiveNothing) {
    EXPECT_EQ(get_number_modules(), 13u);
    for (unsigned index : {13u, 14u, 255u, UINT_MAX}) EXPECT_EQ(get_module_ptr(index), nullptr) << index;
}

TEST(ModuleTable, EveryCallCreatesAnObjectNamedByTheTable) {
    const char* const names[] = {"amd",    "cyrix", "cpuinf", "pciinf", "i440", "intel1", "intel2",
                                 "i440lx", "ali5",  "viapro", "amd2",   "i430", "amd750"};
    ASSERT_EQ(std::size(names), get_number_modules());
    for (unsigned i = 0; i < get_number_modules(); ++i) {
        SCOPED_TRACE(names[i]);
        CComponent* first = get_module_ptr(i);
        CComponent* second = get_module_ptr(i);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first, second);
        EXPECT_STREQ(first->m_name, second->m_name);
        EXPECT_STREQ(first->m_name, names[i]);
        delete first;
        delete second;
    }
}

TEST(ModuleTable, InformationComponentsAreAlwaysPresent) {
    for (unsigned index : {2u, 3u}) {
        CComponent* component = get_module_ptr(index);
        ASSERT_NE(component, nullptr);
        EXPECT_TRUE(component->is_component_present());
        // No options: no menu, no tooltip.
        CMenu menu;
        _iteminfo record;
        component->getmenuitems(&record, &menu);
        EXPECT_EQ(menu.GetMenuItemCount(), 0);
        char text[16] = "unchanged";
        EXPECT_FALSE(component->get_tooltip(text, sizeof text, &record));
        delete component;
    }
}

// ---- Columns ----------------------------------------------------------------------

TEST_F(TunekitTest, OptionAndInformationColumns) {
    ListComponent component;
    tunekit::add_option_columns(component);
    EXPECT_EQ(g_cfgarrow, 1);
    ASSERT_EQ(component.list.GetColumnCount(), 3);
    EXPECT_EQ(component.list.GetColumnText(0), "Option");
    EXPECT_EQ(component.list.GetColumnText(1), "Configuration");
    EXPECT_EQ(component.list.GetColumnText(2), "Current");

    ListComponent info;
    tunekit::add_info_columns(info);
    EXPECT_EQ(g_cfgarrow, -1);
    ASSERT_EQ(info.list.GetColumnCount(), 2);
    EXPECT_EQ(info.list.GetColumnText(0), "Item");
    EXPECT_EQ(info.list.GetColumnText(1), "Value");
}

struct WidthCase {
    const char* name;
    // Stored c1width, c2width, c3width; -2 = not stored.
    long long stored[3];
    // Expected widths; -1 = sized to the column's contents.
    int expected[3];
};

const WidthCase kWidthCases[] = {
    {"nothing stored", {-2, -2, -2}, {-1, -1, -1}},
    {"zero sizes to contents", {0, 0, 0}, {-1, -1, -1}},
    {"each column its own key", {140, -2, 0}, {140, -1, -1}},
    {"last column only", {-2, -2, 75}, {-1, -1, 75}},
    {"stored -1 sizes to contents", {0xFFFFFFFFll, 90, -2}, {-1, 90, -1}},
};

TEST_F(TunekitTest, ColumnWidthsFromTheRegistry) {
    for (const WidthCase& c : kWidthCases) {
        SCOPED_TRACE(c.name);
        store().delete_key(std::string(kv2::kProductKey) + "\\frametest");
        for (int column = 0; column < 3; ++column)
            if (c.stored[column] != -2)
                SaveRegistryOption("frametest", ("c" + std::to_string(column + 1) + "width").c_str(),
                                   static_cast<unsigned>(c.stored[column]));

        ListComponent component;
        tunekit::add_option_columns(component);
        tunekit::insert_option_row(component, 0, "A rather long option label", "key", 1);
        tunekit::set_current_cell(component, 0, "Some current state text");
        CListCtrl sized = component.list;  // the same contents, sized to them
        for (int column = 0; column < 3; ++column) {
            sized.SetColumnWidth(column, LVSCW_AUTOSIZE);
            component.list.SetColumnWidth(column, 3);
        }

        tunekit::restore_column_widths(component, 3);
        for (int column = 0; column < 3; ++column) {
            const int expected = c.expected[column] == -1 ? sized.GetColumnWidth(column) : c.expected[column];
            EXPECT_EQ(component.list.GetColumnWidth(column), expected) << "column " << column;
        }
    }
}

TEST_F(TunekitTest, InformationListsRestoreTwoColumns) {
    SaveRegistryOption("frametest", "c3width", 99u);
    ListComponent component;
    tunekit::add_option_columns(component);
    component.list.SetColumnWidth(2, 7);
    tunekit::restore_column_widths(component, 2);
    EXPECT_EQ(component.list.GetColumnWidth(2), 7);
}

// ---- Option rows --------------------------------------------------------------------

struct ChoiceCase {
    const char* stored;  // as the settings file holds it; null = absent
    int value;
    const char* shown;
};

// A hand-edited settings file may hold anything; it must never show as a
// valid choice.
const ChoiceCase kChoiceCases[] = {
    {nullptr, 0, "Disabled"}, {"0", 0, "Disabled"},       {"1", 1, "Enabled"},
    {"2", 2, "Default"},      {"7", 7, "7 (invalid)"},    {"-1", -1, "-1 (invalid)"},
    {"abc", 0, "Disabled"},
};

TEST_F(TunekitTest, OptionRowShowsTheStoredValue) {
    for (const ChoiceCase& c : kChoiceCases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        if (c.stored) SaveOption("frametest", "opt", c.stored);
        ListComponent component;
        tunekit::add_option_columns(component);
        const int value = static_cast<int>(tunekit::read_option(component, "opt"));
        EXPECT_EQ(value, c.value);
        tunekit::insert_option_row(component, 0, "Some option", "opt", value);
        ASSERT_EQ(component.list.GetItemCount(), 1);
        EXPECT_EQ(component.list.GetItemText(0, 0), "Some option");
        EXPECT_EQ(component.list.GetItemText(0, 1), c.shown);
        _iteminfo* record = component.list.GetItemData(0);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->value, c.value);
        EXPECT_STREQ(record->key, "opt");
        delete record;
        // The next case starts from an absent key again.
        std::remove(MainApp.m_iniFile.c_str());
    }
}

TEST_F(TunekitTest, RowsKeepInsertionOrderAndLongKeysAreCut) {
    ListComponent component;
    tunekit::add_option_columns(component);
    const std::string long_key(40, 'k');
    tunekit::insert_option_row(component, 0, "first", "a", 0);
    tunekit::insert_option_row(component, 1, "second", long_key.c_str(), 1);
    ASSERT_EQ(component.list.GetItemCount(), 2);
    EXPECT_EQ(component.list.GetItemText(0, 0), "first");
    EXPECT_EQ(component.list.GetItemText(1, 0), "second");
    EXPECT_EQ(std::string(component.list.GetItemData(1)->key), long_key.substr(0, 31));
    for (int row = 0; row < 2; ++row) delete component.list.GetItemData(row);
}

TEST_F(TunekitTest, ChoiceTextsOfAnOptionWithItsOwnValues) {
    const char* const texts[] = {"1x", "2x", "2x/1x"};
    const std::pair<int, const char*> cases[] = {
        {0, "1x"}, {2, "2x/1x"}, {3, "Default"}, {4, "4 (invalid)"}, {-3, "-3 (invalid)"}};
    ListComponent component;
    tunekit::add_option_columns(component);
    const int row = tunekit::insert_option_record(component, 0, "AGP rate", "agptr", 0);
    ASSERT_EQ(row, 0);
    EXPECT_EQ(component.list.GetItemText(0, 1), "");
    for (const auto& [value, shown] : cases) {
        tunekit::set_choice_cell(component, row, value, texts, std::size(texts));
        EXPECT_EQ(component.list.GetItemText(row, 1), shown) << value;
    }
    delete component.list.GetItemData(0);
}

TEST_F(TunekitTest, CurrentCell) {
    ListComponent component;
    tunekit::add_option_columns(component);
    tunekit::insert_option_row(component, 0, "x", "x", 2);
    tunekit::set_current_onoff(component, 0, true);
    EXPECT_EQ(component.list.GetItemText(0, 2), "Enabled");
    tunekit::set_current_onoff(component, 0, false);
    EXPECT_EQ(component.list.GetItemText(0, 2), "Disabled");
    tunekit::set_current_cell(component, 0, "2x");
    EXPECT_EQ(component.list.GetItemText(0, 2), "2x");
    delete component.list.GetItemData(0);
}

// ---- Menu and tooltips ---------------------------------------------------------------

TEST(StandardChoices, DisabledEnabledDefaultWithCommandsOneToThree) {
    CMenu menu;
    tunekit::append_standard_choices(&menu);
    ASSERT_EQ(menu.GetMenuItemCount(), 3);
    const std::pair<unsigned, const char*> expected[] = {{1, "Disabled"}, {2, "Enabled"}, {3, "Default"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu.entries()[i].id, expected[i].first);
        EXPECT_EQ(menu.entries()[i].text, expected[i].second);
        EXPECT_TRUE(CMenu::IsChoice(menu.entries()[i]));
    }
}

const tunekit::Tooltip kTooltips[] = {
    {"alpha", "first alpha"},
    {"beta", "about beta"},
    {"alpha", "second alpha"},
};

struct TooltipCase {
    const char* key;
    const char* shown;  // null: the buffer stays as it was
};

TEST(TooltipForKey, FirstExactMatchOrBufferUntouched) {
    const TooltipCase cases[] = {
        {"beta", "about beta"}, {"alpha", "first alpha"}, {"ALPHA", nullptr}, {"gamma", nullptr}, {"", nullptr},
        {"alph", nullptr},
    };
    for (const TooltipCase& c : cases) {
        SCOPED_TRACE(c.key);
        _iteminfo record;
        std::strcpy(record.key, c.key);
        char buffer[1024];
        std::strcpy(buffer, "as the host passed it");
        EXPECT_TRUE(tunekit::tooltip_for_key(buffer, sizeof buffer, &record, kTooltips, std::size(kTooltips)));
        EXPECT_STREQ(buffer, c.shown ? c.shown : "as the host passed it");
    }
}

TEST(TooltipForKey, NoRecordLeavesTheBuffer) {
    char buffer[32] = "kept";
    EXPECT_TRUE(tunekit::tooltip_for_key(buffer, sizeof buffer, nullptr, kTooltips, std::size(kTooltips)));
    EXPECT_STREQ(buffer, "kept");
}

TEST(TooltipForKey, ShortBufferGetsATerminatedPrefix) {
    _iteminfo record;
    std::strcpy(record.key, "beta");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_TRUE(tunekit::tooltip_for_key(buffer, 5, &record, kTooltips, std::size(kTooltips)));
    EXPECT_STREQ(buffer, "abou");
    EXPECT_EQ(buffer[5], 'x');  // nothing written past len
}

// ---- Tree items ---------------------------------------------------------------------------

class TreeTest : public TunekitTest {
protected:
    void SetUp() override {
        TunekitTest::SetUp();
        component = keep(new ListComponent());
        root = tree.InsertItem("System", 0, 0);
        hCPU = tree.InsertItem("Processor(s)", 0, 0, root);
        hDev = tree.InsertItem("PCI/AGP devices", 0, 0, root);
    }
    void TearDown() override {
        hCPU = hDev = nullptr;
        TunekitTest::TearDown();
    }
    std::vector<std::string> child_texts(HTREEITEM parent) const {
        std::vector<std::string> texts;
        for (HTREEITEM c = tree.GetChildItem(parent); c; c = tree.GetNextSiblingItem(c)) texts.push_back(tree.GetItemText(c));
        return texts;
    }
    void expect_component_item(HTREEITEM item, const char* text, uint32_t icon) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(tree.GetItemText(item), text);
        EXPECT_EQ(tree.GetItemData(item), component->item_data());
        EXPECT_NE(tree.GetItemData(item) & kComponentItemBit, 0u);
        EXPECT_EQ(CComponent::from_item_data(tree.GetItemData(item)), component);
        int image = -1, selected = -1;
        tree.GetItemImage(item, image, selected);
        EXPECT_EQ(image, static_cast<int>(icon));
        EXPECT_EQ(selected, static_cast<int>(icon));
    }

    CTreeCtrl tree;
    HTREEITEM root = nullptr;
    ListComponent* component = nullptr;
};

TEST_F(TreeTest, ConfigurationItemGoesLastUnderTheFirstProcessorOnly) {
    icn_cfg = 13;
    HTREEITEM cpu0 = tree.InsertItem("(0) cpu", 0, 0, hCPU, 0);
    HTREEITEM cpu1 = tree.InsertItem("(1) cpu", 0, 0, hCPU, 1);
    tree.InsertItem("Information", 0, 0, cpu0, 0);
    EXPECT_TRUE(tunekit::insert_config_item(*component, &tree));
    EXPECT_EQ(child_texts(cpu0), (std::vector<std::string>{"Information", "Configuration"}));
    EXPECT_TRUE(child_texts(cpu1).empty());
    expect_component_item(tree.GetChildItem(cpu0)->next_sibling, "Configuration", icn_cfg);
}

TEST_F(TreeTest, NoProcessorItemNoConfigurationItem) {
    const int before = tree.GetCount();
    EXPECT_FALSE(tunekit::insert_config_item(*component, &tree));
    EXPECT_EQ(tree.GetCount(), before);
    hCPU = nullptr;
    EXPECT_FALSE(tunekit::insert_config_item(*component, &tree));
}

TEST_F(TreeTest, InformationItemUnderEveryChild) {
    icn_info = 9;
    HTREEITEM devices[3];
    for (int i = 0; i < 3; ++i) devices[i] = tree.InsertItem("device", 0, 0, hDev, static_cast<uint32_t>(i << 8));
    EXPECT_TRUE(tunekit::insert_info_items(*component, &tree, hDev));
    for (HTREEITEM device : devices) {
        EXPECT_EQ(child_texts(device), std::vector<std::string>{"Information"});
        expect_component_item(tree.GetChildItem(device), "Information", icn_info);
    }
    // An empty branch gets nothing and is no failure.
    const int before = tree.GetCount();
    EXPECT_TRUE(tunekit::insert_info_items(*component, &tree, hCPU));
    EXPECT_EQ(tree.GetCount(), before);
}

}  // namespace
