#include <filesystem>

#include "host_fixture.h"

namespace {

using kv2test::FakeComponent;
using kv2test::FakeMachine;
using kv2test::HostTest;
using kv2test::on_off_options;

std::vector<std::string> children(CTreeCtrl& tree, HTREEITEM parent) {
    std::vector<std::string> texts;
    for (HTREEITEM item = tree.GetChildItem(parent); item; item = tree.GetNextSiblingItem(item))
        texts.push_back(tree.GetItemText(item));
    return texts;
}

HTREEITEM child(CTreeCtrl& tree, HTREEITEM parent, int index) {
    HTREEITEM item = tree.GetChildItem(parent);
    while (item && index-- > 0) item = tree.GetNextSiblingItem(item);
    return item;
}

class DialogLogicTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        create_product_key();
    }
    FakeComponent* keep(const char* name, std::vector<kv2test::FakeOption> options = on_off_options()) {
        auto* component = new FakeComponent(name, &events, std::move(options));
        MainApp.m_components.push_back(component);
        return component;
    }
    // The component's first item in the tree.
    HTREEITEM item_of(CComponent* component) {
        for (HTREEITEM item = logic.tree().GetRootItem(); item; item = logic.tree().GetNextItemInOrder(item))
            if (logic.tree().GetItemData(item) == component->item_data()) return item;
        return nullptr;
    }
    unsigned option(const char* section, const char* key) {
        unsigned value = 999;
        ReadOption(section, key, &value);
        return value;
    }
    void choose(int row, unsigned command) {
        ASSERT_NE(logic.open_choice_menu(row, 1), nullptr);
        logic.choose(row, command);
    }

    FakeMachine machine;
    std::vector<std::string> events;
    kv2::MainDialogLogic logic{MainApp, machine};
};

TEST_F(DialogLogicTest, TheTreeShowsTheComputerItsProcessorsAndPciFunctions) {
    machine.processors = 2;
    machine.functions = {
        {{0, 0, 0}, {0x71908086, 0x00}},  // host bridge
        {{0, 7, 0}, {0x71108086, 0x80}},  // multi-function: functions 0-7 are scanned
        {{0, 7, 1}, {0x71118086, 0x00}},
        {{0, 7, 3}, {0x71138086, 0x00}},
        {{0, 3, 0}, {0x00000000, 0x80}},  // a read the driver refused: no device
        {{0, 3, 1}, {0x71118086, 0x00}},
        {{0, 9, 0}, {0x12345678, 0x00}},  // single function: its function 2 is not looked at
        {{0, 9, 2}, {0xDEADBEEF, 0x00}},
        {{1, 0, 0}, {0x00D25333, 0x00}},  // AGP card on bus 1
        {{2, 0, 0}, {0x11111111, 0x00}},  // bus 2 is not scanned
    };
    logic.init();
    CTreeCtrl& tree = logic.tree();

    ASSERT_EQ(tree.GetRootItem(), hSys);
    EXPECT_EQ(tree.GetItemText(hSys), "RETRO");
    EXPECT_TRUE(hSys->expanded);
    EXPECT_EQ(children(tree, hSys), (std::vector<std::string>{"Processor(s)", "PCI/AGP devices"}));
    EXPECT_EQ(tree.GetChildItem(hSys), hCPU);
    EXPECT_EQ(tree.GetNextSiblingItem(hCPU), hDev);
    EXPECT_EQ(children(tree, hCPU), (std::vector<std::string>{"(0) Intel Pentium II", "(1) Intel Pentium II"}));
    EXPECT_EQ(machine.cpu_name_calls, 2) << "one name query per processor item";
    EXPECT_EQ(tree.GetItemData(child(tree, hCPU, 1)), 1u);
    EXPECT_EQ(children(tree, hDev),
              (std::vector<std::string>{"device 71908086", "device 71108086", "device 71118086", "device 71138086",
                                        "device 12345678", "device 00D25333"}));
    EXPECT_EQ(tree.GetItemData(child(tree, hDev, 3)), (0u << 16) | (7u << 8) | 3u);
    EXPECT_EQ(tree.GetItemData(child(tree, hDev, 5)), (1u << 16) | (0u << 8) | 0u);

    int image = -1, selected = -1;
    tree.GetItemImage(hSys, image, selected);
    EXPECT_EQ(image, static_cast<int>(icn_system));
    EXPECT_EQ(icn_system, 12u);
    tree.GetItemImage(child(tree, hDev, 0), image, selected);
    EXPECT_EQ(image, static_cast<int>(icn_card2));
    EXPECT_EQ(selected, static_cast<int>(icn_card));
    EXPECT_EQ(tree.GetItemData(hSys) | tree.GetItemData(hCPU) | tree.GetItemData(hDev), 0u);
    EXPECT_EQ(g_cfgarrow, -1);
}

TEST_F(DialogLogicTest, IconIndicesFollowTheLoadOrder) {
    kv2::assign_icon_indices();
    const uint32_t expected[] = {icn_chip,   icn_card,  icn_card2, icn_cddrv,  icn_disp,   icn_dock,   icn_floppy,
                                 icn_hardw,  icn_hd,    icn_info,  icn_params, icn_screen, icn_system, icn_cfg};
    for (uint32_t i = 0; i < 14; ++i) EXPECT_EQ(expected[i], i);
}

TEST_F(DialogLogicTest, WithoutAComputerNameOrComponentsTheTreeSaysSoAndStillShowsTheMachine) {
    machine.name = "";
    machine.functions = {{{0, 0, 0}, {0x71908086, 0}}};
    logic.init();
    EXPECT_EQ(logic.tree().GetItemText(hSys), "System");
    EXPECT_EQ(messages(), (std::vector<std::string>{"No optimization module could be loaded !\n\nError code : NOPLUGIN"}));
    EXPECT_EQ(children(logic.tree(), hDev).size(), 1u);
}

TEST_F(DialogLogicTest, ComponentsHangTheirItemsInListOrderAfterTheMachineItems) {
    FakeComponent* a = keep("a");
    FakeComponent* b = keep("b");
    b->parent = [](CTreeCtrl& tree) { return tree.GetChildItem(hDev); };  // none on this machine
    FakeComponent* c = keep("c");
    logic.init();
    EXPECT_EQ(events, (std::vector<std::string>{"a:add", "b:add", "c:add"}));
    EXPECT_TRUE(messages().empty());
    HTREEITEM cpu0 = logic.tree().GetChildItem(hCPU);
    EXPECT_EQ(children(logic.tree(), cpu0), (std::vector<std::string>{"Configuration", "Configuration"}));
    EXPECT_EQ(logic.tree().GetItemData(logic.tree().GetChildItem(cpu0)), 0x80000000u);
    EXPECT_EQ(item_of(c), child(logic.tree(), cpu0, 1));
    EXPECT_EQ(a->m_list, &logic.list());
    EXPECT_EQ(b->m_tree, &logic.tree());
}

TEST_F(DialogLogicTest, MovingTheSelectionSavesTheOldComponentsChoicesBeforeTheNewListIsShown) {
    FakeComponent* a = keep("a");
    FakeComponent* b = keep("b");
    logic.init();
    logic.select_item(item_of(a));
    EXPECT_EQ(logic.list().GetItemCount(), 3);
    choose(0, 2);  // turbo: "Enabled"

    // b reads a's stored value while it fills its list: already saved.
    events.clear();
    logic.select_item(item_of(b));
    EXPECT_EQ(events, (std::vector<std::string>{"b:display"}));
    EXPECT_EQ(option("a", "turbo"), 1u);
    EXPECT_EQ(option("a", "latency"), 0u);
    EXPECT_EQ(store().get_dword(std::string(kv2::kProductKey) + "\\a", "c1width"),
              std::optional<uint32_t>(CListCtrl::text_width("Option")));
    EXPECT_EQ(logic.selected_component(), b);

    // A processor item shows nothing, and b's rows are saved on the way.
    choose(1, 3);  // latency: "2 clocks"
    logic.select_item(logic.tree().GetChildItem(hCPU));
    EXPECT_EQ(logic.list().GetItemCount(), 0);
    EXPECT_EQ(logic.list().GetColumnCount(), 0);
    EXPECT_EQ(option("b", "latency"), 2u);
    EXPECT_EQ(logic.selected_component(), nullptr);
}

TEST_F(DialogLogicTest, AChoiceSetsTheRecordToCommandMinusOneAndTheCellToTheEntrysText) {
    FakeComponent* a = keep("a");
    logic.init();
    logic.select_item(item_of(a));
    EXPECT_EQ(g_cfgarrow, 1);

    CMenu* menu = logic.open_choice_menu(1, 1);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetMenuItemCount(), 4);
    logic.choose(1, 3);
    EXPECT_EQ(logic.list().GetItemData(1)->value, 2);
    EXPECT_EQ(logic.list().GetItemText(1, 1), "2 clocks");

    logic.open_choice_menu(1, 1);
    logic.choose(1, 0);  // dismissed
    EXPECT_EQ(logic.list().GetItemData(1)->value, 2);
    logic.choose(1, 9);  // not in the menu
    EXPECT_EQ(logic.list().GetItemText(1, 1), "2 clocks");
    EXPECT_EQ(option("a", "latency"), 0u) << "nothing is stored at the moment of the choice";
}

TEST_F(DialogLogicTest, NoMenuOutsideTheChoiceColumnOnRowsWithoutRecordOrWithPredefinedSettings) {
    FakeComponent* a = keep("a");
    logic.init();
    logic.select_item(item_of(a));
    EXPECT_EQ(logic.open_choice_menu(0, 0), nullptr);
    EXPECT_EQ(logic.open_choice_menu(0, 2), nullptr);
    EXPECT_EQ(logic.open_choice_menu(2, 1), nullptr) << "the row has no record";
    MainApp.m_presets = 1;
    EXPECT_FALSE(logic.takes_choices(1));
    EXPECT_EQ(logic.open_choice_menu(0, 1), nullptr);
}

TEST_F(DialogLogicTest, TheFocusedRowFillsTheInfoPane) {
    FakeComponent* a = keep("a");
    logic.init();
    logic.select_item(item_of(a));
    logic.focus_row(1);
    EXPECT_EQ(logic.info_title(), "Latency");
    EXPECT_STREQ(logic.info_body(), "tip for latency");
    logic.focus_row(2);  // no record: the component leaves the text
    EXPECT_EQ(logic.info_title(), "Note");
    EXPECT_STREQ(logic.info_body(), "tip for latency");
}

TEST_F(DialogLogicTest, CancelNeitherAppliesNorSaves) {
    FakeComponent* a = keep("a");
    logic.init();
    logic.select_item(item_of(a));
    choose(0, 2);
    events.clear();
    logic.cancel();
    EXPECT_TRUE(logic.closed());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(option("a", "turbo"), 0u);
    EXPECT_EQ(logic.list().GetItemCount(), 0);
}

TEST_F(DialogLogicTest, OkSavesTheShownChoicesThenAppliesEveryComponentInOrder) {
    FakeComponent* a = keep("a");
    keep("b");
    logic.init();
    logic.select_item(item_of(a));
    choose(0, 2);
    events.clear();
    logic.ok();
    EXPECT_TRUE(logic.closed());
    EXPECT_EQ(events, (std::vector<std::string>{"a:configure turbo=1 latency=0", "b:configure turbo=0 latency=0",
                                                "a:display"}));
    EXPECT_EQ(logic.list().GetItemText(0, 1), "Enabled") << "the list is shown again";
}

TEST_F(DialogLogicTest, OptimizeWithoutAComponentOnDisplayOnlyApplies) {
    keep("a");
    logic.init();
    logic.select_item(logic.tree().GetChildItem(hDev));
    events.clear();
    logic.optimize();
    EXPECT_FALSE(logic.closed());
    EXPECT_EQ(events, (std::vector<std::string>{"a:configure turbo=0 latency=0"}));
}

TEST_F(DialogLogicTest, WithPredefinedSettingsOptimizeAppliesTheDefaultsFileAndSavesNothing) {
    kv::test::write_file(def_ini(), "[a]\nturbo=2\nlatency=3\n");
    FakeComponent* a = keep("a");
    MainApp.m_presets = 1;
    logic.init();
    logic.select_item(item_of(a));
    EXPECT_EQ(logic.list().GetItemText(0, 1), "Default");
    logic.optimize();
    EXPECT_EQ(events.back(), "a:display");
    EXPECT_EQ(events[events.size() - 2], "a:configure turbo=2 latency=3");
    EXPECT_EQ(kv::test::read_file(ini()), "") << "no settings file is written";
}

TEST_F(DialogLogicTest, ASaveThatCannotBeMadeIsToldOnceAndNamesTheFile) {
    // /proc takes no new file, not even from root.
    MainApp.m_iniFile = "/proc/kelvan2.ini";
    FakeComponent* a = keep("a");
    FakeComponent* b = keep("b");
    logic.init();
    for (int round = 0; round < 3; ++round) {
        logic.select_item(item_of(a));
        choose(0, 2);
        logic.select_item(item_of(b));
    }
    ASSERT_EQ(kv2test::captured_messages().size(), 1u) << "once, not once per row or per save";
    EXPECT_EQ(kv2test::captured_messages()[0],
              "Your settings could not be saved: " + MainApp.m_iniFile + " cannot be created (No such file or directory).");
    EXPECT_EQ(MainApp.m_unsavedFiles, std::vector<std::string>{MainApp.m_iniFile});
}

TEST_F(DialogLogicTest, ANewSettingsFileReadsAndStartsAsTheDefaultsFile) {
    kv::test::write_file(def_ini(), "; predefined\n[a]\nturbo=2\nlatency=3\n");
    MainApp.m_iniFile = dir.file("state/p2-440bx/kelvan2.ini");
    EXPECT_EQ(option("a", "latency"), 3u) << "a missing settings file reads as the defaults";
    EXPECT_FALSE(std::filesystem::exists(MainApp.m_iniFile)) << "reading writes nothing";
    SaveOption("a", "turbo", 1u);
    EXPECT_EQ(kv::test::read_file(MainApp.m_iniFile), "; predefined\n[a]\nturbo=1\nlatency=3\n");
    EXPECT_TRUE(kv2test::captured_messages().empty());
}

TEST_F(DialogLogicTest, ViewingAnItemDropsTheShownChoicesWithoutSaving) {
    FakeComponent* a = keep("a");
    FakeComponent* b = keep("b");
    logic.init();
    logic.select_item(item_of(a));
    choose(0, 2);
    logic.view_item(item_of(b));
    EXPECT_EQ(option("a", "turbo"), 0u);
    EXPECT_EQ(logic.selected_component(), b);
    EXPECT_EQ(logic.list().GetItemCount(), 3);
}

TEST_F(DialogLogicTest, ASettingsChangeSavesTheShownChoicesUnderTheOldSettingsThenShowsTheListAgain) {
    kv::test::write_file(def_ini(), "[a]\nturbo=2\nlatency=3\n");
    FakeComponent* a = keep("a");
    logic.init();
    logic.select_item(item_of(a));
    choose(0, 2);
    events.clear();
    logic.change_settings([&] {
        events.push_back("change");
        MainApp.m_presets = 1;
    });
    EXPECT_EQ(events, (std::vector<std::string>{"change", "a:display"}));
    EXPECT_EQ(kv::test::read_file(ini()), "[a]\nturbo=1\nlatency=3\n")
        << "the changed row, saved before presets came on, into a settings file that started as the defaults file";
    EXPECT_EQ(a->seen_values, (std::vector<std::string>{"turbo=2", "latency=3"})) << "shown from the defaults file";
    EXPECT_EQ(logic.list().GetItemCount(), 3);

    // Without a component on display only the change runs.
    logic.select_item(logic.tree().GetChildItem(hDev));
    events.clear();
    logic.change_settings([&] { events.push_back("change"); });
    EXPECT_EQ(events, (std::vector<std::string>{"change"}));
    EXPECT_EQ(logic.list().GetColumnCount(), 0);
}

TEST(ShortenToFit, LongTextsEndInDotsAndShortOnesStay) {
    auto ten_per_char = [](const std::string& text) { return static_cast<int>(text.size()) * 10; };
    const std::tuple<const char*, int, const char*> cases[] = {
        {"Bank interleave", 200, "Bank interleave"},  // fits
        {"Bank interleave", 110, "Bank int..."},
        {"Bank interleave", 10, "B..."},              // stops at 4 characters
        {"abcd", 0, "abcd"},                          // 4 characters: never shortened
        {"", 0, ""},
    };
    for (const auto& [text, width, expected] : cases)
        EXPECT_EQ(kv2::shorten_to_fit(text, width, ten_per_char), expected) << text << " in " << width;
}

}  // namespace
