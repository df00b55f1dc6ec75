// The monitor program's logic on simulated machines: which modules a first
// start shows, the list and the settings in the registry store, the texts
// and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "fixture.h"
#include "kelvane/platform/registry.h"
#include "monitor_host.h"

namespace {

using monview::MonitorHost;

std::string report_of(const MonitorHost& host) {
    std::ostringstream out;
    monview::write_report(host, out);
    return out.str();
}

std::vector<std::pair<int, int>> shown(const MonitorHost& host) {
    std::vector<std::pair<int, int>> list;
    for (const monview::Instance& i : host.instances()) list.push_back({i.inst_id, i.module_id});
    return list;
}

class Host : public ::testing::Test {
protected:
    kv::platform::RegistryStore store() { return kv::platform::RegistryStore::system(); }
};

TEST_F(Host, TheFirstStartShowsMemoryDiskAndTheLm78Temperature) {
    kv::test::ShippedMachine machine("p2-440bx");
    MonitorHost host;
    host.load();
    EXPECT_EQ(shown(host), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    // 71 of 128 MB free, 2950 of 8024 MB on c:, the LM78 at 35 degrees.
    EXPECT_EQ(report_of(host), "Free Mem: 55.5 %\nDisk Space: c:\\ - 36.8 %\nTemp.: M/B: 35 \u00B0C\n");
    EXPECT_EQ(store().value_names(monview::kShownKey), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(store().get_dword(monview::kShownKey, "2"), 2u);
}

TEST_F(Host, WithoutAnLm78ThereIsNoTemperatureAndAPrintoutStoresNothing) {
    kv::test::FixtureMachine bare("win98");
    bare.activate();
    MonitorHost host;
    host.load(false);
    EXPECT_EQ(shown(host), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(report_of(host), "Free Mem: 50.0 %\nDisk Space: c:\\ - 50.0 %\n");
    EXPECT_FALSE(store().key_exists(monview::kShownKey));
}

TEST_F(Host, AddAndRemoveKeepTheListAndNumberInstancesFromTheSmallestFree) {
    kv::test::ShippedMachine machine("athlon-amd750");
    {
        MonitorHost host;
        host.load();
        ASSERT_EQ(host.instances().size(), 3u);
        ASSERT_TRUE(host.add(1));
        EXPECT_EQ(host.instances().back().inst_id, 3);
        // The new disk module shows d: after its page chose it, and keeps it.
        monview::Instance& disk = *host.instance(3);
        disk.module->m_Page.OnInitDialog();
        CComboBox* drives = disk.module->m_Page.Combo(IDC_DRIVE_LIST);
        ASSERT_EQ(drives->GetCount(), 2);
        drives->SetCurSel(1);
        disk.module->m_Page.OnOK();
        host.settings_confirmed(3);
        EXPECT_EQ(disk.info, "d:\\ - 71.6 %");
        EXPECT_TRUE(store().get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\1", "3-2"));

        EXPECT_TRUE(host.remove(1));
        EXPECT_FALSE(host.remove(9));
        EXPECT_EQ(shown(host), (std::vector<std::pair<int, int>>{{0, 0}, {2, 2}, {3, 1}}));
        ASSERT_TRUE(host.add(0));
        EXPECT_EQ(host.instances().back().inst_id, 1) << "the freed number is used again";
    }
    MonitorHost again;
    again.load();
    // In the order they were shown, the added one last.
    EXPECT_EQ(shown(again), (std::vector<std::pair<int, int>>{{0, 0}, {2, 2}, {3, 1}, {1, 0}}));
    EXPECT_EQ(again.instance(2)->info, "d:\\ - 71.6 %");

    // Removing takes the module's settings with it.
    EXPECT_TRUE(again.remove(2));
    EXPECT_FALSE(store().get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\1", "3-2"));
    EXPECT_FALSE(store().get_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\1", "3"));
}

// A list that would show nothing, or that holds entries this program never
// writes, is mended at start rather than obeyed: an empty list (left by a
// kill, or by removing every monitor) would otherwise show no monitor for good.
TEST_F(Host, AnEmptyOrUnusableListIsMendedAtStart) {
    using List = std::vector<std::pair<int, int>>;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> stored;
        List shown;
    };
    const List first = {{0, 0}, {1, 1}, {2, 2}};
    const Case cases[] = {
        {"an empty key", {}, first},
        {"nothing this library makes", {{"5", 9}, {"x", 0}, {"-1", 1}}, first},
        {"usable and foreign entries", {{"x", 0}, {"-1", 0}, {"07", 0}, {"2000000", 0}, {"", 0}, {"5", 9}, {"4", 1}},
         {{4, 1}}},
        {"a whole list, in the order stored", {{"3", 1}, {"0", 0}}, {{3, 1}, {0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kv::test::ShippedMachine machine("p2-440bx");
        std::vector<std::pair<std::string, kv::platform::RegistryStore::Data>> values;
        for (const auto& [name, module] : c.stored) values.emplace_back(name, module);
        ASSERT_TRUE(store().replace_values(monview::kShownKey, values));
        MonitorHost printout;
        printout.load(false);
        EXPECT_EQ(shown(printout), c.shown);
        ASSERT_TRUE(store().key_exists(monview::kShownKey)) << "a printout writes nothing";
        EXPECT_EQ(store().value_names(monview::kShownKey).size(), c.stored.size());

        MonitorHost host;
        host.load();
        EXPECT_EQ(shown(host), c.shown);
        // What is stored now is what is shown, in its order.
        List stored;
        for (const std::string& name : store().value_names(monview::kShownKey))
            stored.push_back({std::stoi(name), static_cast<int>(*store().get_dword(monview::kShownKey, name))});
        EXPECT_EQ(stored, c.shown);
    }
}

// Each instance is cheap (its page shares the one background picture), and
// their number is bounded: a small store listing thousands costs nothing.
TEST_F(Host, AtMostTheBoundOfMonitorsIsShownAndTheirPagesShareOnePicture) {
    kv::test::ShippedMachine machine("p2-440bx");
    std::vector<std::pair<std::string, kv::platform::RegistryStore::Data>> values;
    for (int i = 0; i < 5000; ++i) values.emplace_back(std::to_string(i), uint32_t(i % 2));
    ASSERT_TRUE(store().replace_values(monview::kShownKey, values));
    const std::string before = kv::test::read_file(store().path());
    MonitorHost host;
    testing::internal::CaptureStderr();
    host.load();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(host.instances().size(), monview::kMaxInstances);
    EXPECT_EQ(host.instances().back().inst_id, static_cast<int>(monview::kMaxInstances) - 1);
    EXPECT_EQ(said, "monview: " + store().path() + " lists 5000 monitors; the first 32 are shown, the others left out\n");
    EXPECT_EQ(kv::test::read_file(store().path()), before) << "left out, not removed";
    EXPECT_EQ(host.add(0), nullptr) << "no more can be added";

    const DIBitmap& first = host.instance(0)->module->m_Page.Background();
    EXPECT_EQ(first.width, 500);
    for (const monview::Instance& instance : host.instances())
        EXPECT_EQ(&instance.module->m_Page.Background(), &first);
}

// A stored item byte that names no item of the module (a store edited by
// hand) shows the module's default item, not an empty text.
TEST_F(Host, AnItemOutOfRangeShowsTheDefaultItem) {
    kv::test::ShippedMachine machine("p2-440bx");
    ASSERT_TRUE(store().replace_values(monview::kShownKey, {{"0", uint32_t{0}}, {"1", uint32_t{1}}}));
    // The memory module has items 0-7, the disk module 0-1.
    ASSERT_TRUE(store().set_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\0", "0", {0xff}));
    ASSERT_TRUE(store().set_binary("Software\\Kelvane 2.0\\Monitor\\Settings\\1", "1", {2}));
    MonitorHost host;
    host.load(false);
    EXPECT_EQ(report_of(host), "Free Mem: 55.5 %\nDisk Space: c:\\ - 36.8 %\n");
}

TEST_F(Host, AChangeOnTheMemoryPageSurvivesARestart) {
    kv::test::ShippedMachine machine("p2-440bx");
    {
        MonitorHost host;
        host.load();
        CSetupPage& page = host.instance(0)->module->m_Page;
        page.OnInitDialog();
        page.Combo(IDC_ITEM_LIST)->SetCurSel(1);
        page.OnOK();
        host.settings_confirmed(0);
        EXPECT_EQ(host.instance(0)->info, "71.00 M");
    }
    MonitorHost again;
    again.load(false);
    EXPECT_EQ(report_of(again).substr(0, 19), "Free Mem: 71.00 M\nD");
}

TEST(Texts, WindowsLatin1BecomesUtf8) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"M/B: 35 \xB0" "C", "M/B: 35 \u00B0C"},
        {"\x80 \x99 \xFF", "\u20AC \u2122 \u00FF"},
        {"plain", "plain"},
        {"\x81", "\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(monview::windows_latin1_to_utf8(c.in), c.out) << c.in;
}

TEST(Texts, TheChartFigureOfAText) {
    struct Case {
        const char* text;
        double figure;
    } cases[] = {
        {"55.5 %", 55.5},
        {"c:\\ - 36.8 %", 36.8},
        {"c:\\\n1.50 G", 1.5 * 1024 * 1024 * 1024},
        {"71.00 M", 71.0 * 1024 * 1024},
        {"512.00  ", 512.0},
        {"M/B: 35 \xB0" "C\n", 35.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(monview::figure_of(c.text), c.figure) << c.text;
    for (const char* none : {"n/a", "No reading\n", "c:\\ - n/a", ""}) EXPECT_TRUE(std::isnan(monview::figure_of(none))) << none;
    EXPECT_TRUE(monview::is_percentage("c:\\ - 36.8 %"));
    EXPECT_FALSE(monview::is_percentage("1.50 G"));
}

TEST(Texts, TheModulesOnOffer) {
    auto choices = MonitorHost::module_choices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].name, "Memory Monitor");
    EXPECT_EQ(choices[1].name, "Disk Monitor");
    EXPECT_EQ(choices[2].id, 2);
    EXPECT_EQ(choices[2].name, "Temperature Monitor");
}

}  // namespace
