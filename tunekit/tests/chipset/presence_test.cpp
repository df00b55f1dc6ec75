// Which chipset component takes which machine, and where its item hangs.

#include <gtest/gtest.h>

#include "chipset_fixture.h"

namespace chipset_test {
namespace {

struct PresenceCase {
    const char* machine;
    const char* chipset;  // "" for none
};

class Presence : public ChipsetTest, public ::testing::WithParamInterface<PresenceCase> {};

// Every chipset component is asked on every machine: exactly the one for the
// machine's host bridge answers true, and it hangs exactly one
// "Configuration" item, under the host bridge's own tree item.
TEST_P(Presence, OnlyTheMachinesChipsetIsKeptAndHangsOneItemUnderTheHostBridge) {
    const PresenceCase& c = GetParam();
    use_machine(c.machine);
    std::vector<CComponent*> kept;
    for (const std::string& name : chipset_names()) {
        CComponent* candidate = factory_of(name)();
        EXPECT_EQ(candidate->is_component_present(), name == c.chipset) << name << " on " << c.machine;
        if (candidate->is_component_present())
            kept.push_back(keep(candidate));
        else
            delete candidate;
    }
    ASSERT_EQ(kept.size(), std::string(c.chipset).empty() ? 0u : 1u);
    if (kept.empty()) return;

    kv2::MainDialogLogic& logic = open();
    std::vector<HTREEITEM> items = items_of(kept[0]);
    ASSERT_EQ(items.size(), 1u);
    CTreeCtrl& tree = logic.tree();
    EXPECT_EQ(tree.GetItemText(items[0]), "Configuration");
    int image = -1, selected = -1;
    ASSERT_TRUE(tree.GetItemImage(items[0], image, selected));
    EXPECT_EQ(image, static_cast<int>(icn_cfg));
    EXPECT_EQ(selected, static_cast<int>(icn_cfg));
    HTREEITEM parent = tree.GetParentItem(items[0]);
    EXPECT_EQ(tree.GetParentItem(parent), hDev);
    EXPECT_EQ(tree.GetItemData(parent), 0u) << "not under function 0:0.0";
}

INSTANTIATE_TEST_SUITE_P(ShippedMachines, Presence,
                         ::testing::Values(PresenceCase{"p2-440bx", "i440"}, PresenceCase{"dual-p3-440bx", "i440"},
                                           PresenceCase{"celeron-440lx", "i440lx"},
                                           PresenceCase{"pmmx-430tx", "i430"}, PresenceCase{"mii-430hx", "i430"},
                                           PresenceCase{"k6-2-mvp3", "viapro"}, PresenceCase{"k6-3-ali5", "ali5"},
                                           PresenceCase{"athlon-amd750", "amd750"},
                                           // The 440FX is in no list.
                                           PresenceCase{"ppro-440fx", ""}),
                         [](const auto& info) {
                             std::string name = info.param.machine;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

class ChipsetItem : public ChipsetTest {};

TEST_F(ChipsetItem, OnlyTheFirstMatchingDeviceInTreeOrderGetsTheItem) {
    MachineCopy copy("pmmx-430tx");
    copy.copy_function("00:00.0", "00:0c.0");
    load(copy.write(dir, "two-430tx"), "i430");
    ASSERT_TRUE(component->is_component_present());
    kv2::MainDialogLogic& logic = open();
    std::vector<HTREEITEM> items = items_of(component);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(logic.tree().GetItemData(logic.tree().GetParentItem(items[0])), 0u);
}

TEST_F(ChipsetItem, ViaTakesAnyViaHostBridgeButNoViaDeviceBehindAnotherBridge) {
    // Any device identifier of VIA's at 0:0.0 is taken...
    MachineCopy via("k6-2-mvp3");
    via.set32("00:00.0", 0x00, 0x05971106);
    load(via.write(dir, "via-vp3"), "viapro");
    EXPECT_TRUE(component->is_component_present());
    close();

    // ...a VIA function elsewhere on an Intel machine is not.
    MachineCopy intel("p2-440bx");
    intel.set32("00:07.0", 0x00, 0x05861106);
    load(intel.write(dir, "bx-with-via"), "viapro");
    EXPECT_FALSE(component->is_component_present());
    // Even when asked, it hangs nothing under the VIA function.
    keep(factory_of("i440")());
    open();
    EXPECT_TRUE(items_of(component).empty());
}

// A dump taken with `lspci -x` holds the host bridge's identifier but not its
// registers: the component for it neither shows nor writes what it cannot read.
TEST_F(ChipsetItem, NoComponentWhereTheHostBridgeRegistersAreUnknown) {
    std::string dump = "00:00.0 Host bridge: Intel Corporation 430TX - 82439TX MTXC (rev 01)\n"
                       "00: 86 80 00 71 06 00 00 02 01 00 00 06 00 40 00 00\n";
    for (const char* row : {"10", "20", "30"}) dump += std::string(row) + ": 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    kv::test::write_file(dir.file("short.lspci"), dump);
    kv::test::write_file(dir.file("short.json"), R"({"name": "short", "system": {"os": "win98"},
        "processors": [{"clock_mhz": 233}], "pci": {"dump": "short.lspci"}})");
    load(dir.file("short.json"), "i430");
    EXPECT_FALSE(component->is_component_present());
}

}  // namespace
}  // namespace chipset_test
