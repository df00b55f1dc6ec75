// The temperature module on simulated machines: its text, its page and the
// exact order of its port accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "fixture.h"
#include "kelvane/core.h"
#include "kelvane/sensors.h"
#include "modules.h"
#include "port_recorder.h"

namespace {

using kv::sensors::CTemperatureSensor;
using sensors_test::port_accesses;
using sensors_test::PortAccess;

std::string info_of(CSensor& s) {
    char text[64] = {};
    s.GetInfo(text);
    return text;
}

class Temperature : public ::testing::Test {
protected:
    void SetUp() override {
        port_accesses().clear();
        sensors_test::g_refuseGrants = false;
    }
    void TearDown() override {
        sensors_test::g_refuseGrants = false;
        sensors_test::g_refusedWritePort = 0x10000;
    }
};

TEST_F(Temperature, ShowsTheMotherboardTemperatureWhateverThePageSays) {
    kv::test::ShippedMachine machine("p2-440bx");  // LM78 register 0x27: 35
    CTemperatureSensor module;
    for (int item : {0, 1})
        for (int celsius : {0, 1}) {
            module.m_Item = item;
            module.m_Celsius = celsius;
            EXPECT_TRUE(module.Update());
            EXPECT_EQ(info_of(module), "M/B: 35 \xB0" "C\n");
        }
    EXPECT_EQ(module.m_CpuTemp, 40);  // the SMBus sensor's first byte
    char title[16] = {};
    module.GetTitle(title);
    EXPECT_STREQ(title, "Temp.");
}

// Windows 98 needs no grants: the accesses alone, in the fixed order, on a
// machine just switched on.
TEST_F(Temperature, PortOrderOfOneReading) {
    kv::test::ShippedMachine machine("p2-440bx");
    CTemperatureSensor module;
    ASSERT_TRUE(module.Update());
    const std::vector<PortAccess>& seen = port_accesses();
    ASSERT_GE(seen.size(), 16u) << describe(seen);
    // The values of the seven discarded reads are the profile's; only their places matter.
    std::vector<std::pair<char, uint16_t>> order;
    for (const PortAccess& a : seen) order.push_back({a.kind, a.port});
    std::vector<std::pair<char, uint16_t>> want = {{'w', 0x295}};
    for (int i = 0; i < 7; ++i) want.push_back({'r', 0x296});
    want.insert(want.end(), {{'w', 0x295}, {'r', 0x296}, {'r', 0xE800}});
    // A fresh machine's host has no flag set, so nothing is cleared first.
    want.insert(want.end(), {{'w', 0xE803}, {'w', 0xE804}, {'r', 0xE802}, {'w', 0xE802}, {'w', 0xE802},
                             {'r', 0xE800}, {'r', 0xE805}, {'r', 0xE806}});
    EXPECT_EQ(order, want) << describe(seen);
    EXPECT_EQ(seen[0].value, 0x60u);
    EXPECT_EQ(seen[8].value, 0x27u);
    EXPECT_EQ(seen[9].value, 35u);
    size_t at = seen.size() - 8;
    EXPECT_EQ(seen[at].value, 0u) << "command";
    EXPECT_EQ(seen[at + 1].value, 0x93u) << "slave 0x49, read";
    EXPECT_EQ(seen[at + 3].value, (seen[at + 2].value & 0xE0) | 0x0C);
    EXPECT_EQ(seen[at + 4].value, seen[at + 3].value | 0x40);
}

TEST_F(Temperature, AStaleStatusIsClearedBeforeTheTransaction) {
    kv::test::ShippedMachine machine("p2-440bx");
    CTemperatureSensor module;
    ASSERT_TRUE(module.Update());  // leaves the done flag set
    port_accesses().clear();
    ASSERT_TRUE(module.Update());
    const std::vector<PortAccess>& seen = port_accesses();
    ASSERT_GT(seen.size(), 11u);
    EXPECT_EQ(seen[10], (PortAccess{'r', 0xE800, 0x02}));
    EXPECT_EQ(seen[11], (PortAccess{'w', 0xE800, 0x02})) << describe(seen);
}

// The NT family: both ranges granted first and withdrawn last.
TEST_F(Temperature, TheNtFamilyGrantsThePortsAroundTheReading) {
    kv::test::ShippedMachine machine("dual-p3-440bx");  // NT 4, LM78 at 33 degrees
    CTemperatureSensor module;
    ASSERT_TRUE(module.Update());
    EXPECT_EQ(info_of(module), "M/B: 33 \xB0" "C\n");
    const std::vector<PortAccess>& seen = port_accesses();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], (PortAccess{'g', 0x295, 0x296}));
    EXPECT_EQ(seen[1], (PortAccess{'g', 0xE800, 0xE806}));
    EXPECT_EQ(seen[seen.size() - 2], (PortAccess{'l', 0x295, 0x296}));
    EXPECT_EQ(seen.back(), (PortAccess{'l', 0xE800, 0xE806}));
}

// Without the grants no port is touched and no number is made up.
TEST_F(Temperature, RefusedGrantsGiveNoReading) {
    kv::test::ShippedMachine machine("dual-p3-440bx");
    CTemperatureSensor module;
    EXPECT_EQ(info_of(module), "No reading\n") << "before the first reading";
    sensors_test::g_refuseGrants = true;
    EXPECT_TRUE(module.Update());
    EXPECT_EQ(info_of(module), "No reading\n");
    for (const PortAccess& a : port_accesses()) EXPECT_TRUE(a.kind == 'g' || a.kind == 'l') << describe(port_accesses());
    sensors_test::g_refuseGrants = false;
    EXPECT_TRUE(module.Update());
    EXPECT_EQ(info_of(module), "M/B: 33 \xB0" "C\n");
}

// A refused access ends the reading there: nothing after it is touched,
// and no number is shown.
TEST_F(Temperature, ARefusedWriteEndsTheReadingWithoutANumber) {
    kv::test::ShippedMachine machine("p2-440bx");
    CTemperatureSensor module;
    ASSERT_TRUE(module.Update());
    ASSERT_EQ(info_of(module), "M/B: 35 \xB0" "C\n");
    for (uint16_t refused : {0x295, 0xE804}) {
        sensors_test::g_refusedWritePort = refused;
        port_accesses().clear();
        EXPECT_TRUE(module.Update());
        EXPECT_EQ(info_of(module), "No reading\n") << std::hex << refused;
        ASSERT_FALSE(port_accesses().empty());
        EXPECT_EQ(port_accesses().back(), (PortAccess{'w', refused, refused == 0x295 ? 0x60u : 0x93u}))
            << describe(port_accesses());
    }
}

TEST_F(Temperature, LM78PresenceReadsTheAddressRegisterOnly) {
    {
        kv::test::ShippedMachine machine("p2-440bx");
        EXPECT_TRUE(LM78Present());
        for (const PortAccess& a : port_accesses()) EXPECT_NE(a.kind, 'w') << describe(port_accesses());
    }
    {
        kv::test::FixtureMachine bare("win98");  // no LM78: the bus floats
        bare.activate();
        EXPECT_FALSE(LM78Present());
    }
    {
        kv::test::ShippedMachine machine("dual-p3-440bx");
        sensors_test::g_refuseGrants = true;
        EXPECT_FALSE(LM78Present());
    }
}

TEST_F(Temperature, ThePageOffersBothTemperaturesAndKeepsTheChoices) {
    kv::test::ShippedMachine machine("p2-440bx");
    CTemperatureSensor module;
    CSetupPage& page = module.m_Page;
    page.OnInitDialog();
    CComboBox* list = page.Combo(IDC_ITEM_LIST);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetLBText(0), "CPU Temperature");
    EXPECT_EQ(list->GetLBText(1), "Motherboard Temperature");
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(page.Button(IDC_CELSIUS)->GetCheck(), 0);
    EXPECT_EQ(page.Button(IDC_FAHRENHEIT)->GetCheck(), 0);

    list->SetCurSel(1);
    page.ClickRadio(IDC_CELSIUS);
    page.OnOK();
    EXPECT_EQ(module.m_Item, 1);
    EXPECT_EQ(module.m_Celsius, 1);

    page.OnInitDialog();
    EXPECT_EQ(page.Combo(IDC_ITEM_LIST)->GetCurSel(), 1);
    EXPECT_EQ(page.Button(IDC_CELSIUS)->GetCheck(), 1);
    page.ClickRadio(IDC_FAHRENHEIT);
    EXPECT_EQ(page.Button(IDC_CELSIUS)->GetCheck(), 0);
    page.OnOK();
    EXPECT_EQ(module.m_Celsius, 0);
}

}  // namespace
