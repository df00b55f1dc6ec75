// The PCI information list: its rows on a machine built to show every kind
// of row, and on every function of every shipped machine, with the sizing
// of the address registers leaving the configuration space as it was.

#include <algorithm>
#include <array>
#include <map>

#include "info/info.h"
#include "kelvane/core.h"
#include "tunekit_fixture.h"

namespace {

using tunekit_test::Rows;

constexpr const char* kCasesMachine = TUNEKIT_INFO_FIXTURES "/pci-cases.json";

// The whole configuration space of a function, to compare before and after.
using ConfigSpace = std::array<uint32_t, 64>;
ConfigSpace read_config(uint32_t data) {
    ConfigSpace space{};
    const int bus = (data >> 16) & 0xFF, device = (data >> 8) & 0xFF, function = data & 0xFF;
    for (int i = 0; i < 64; ++i) space[i] = rdpci(bus, device, function, i * 4);
    return space;
}

std::string device_name(uint32_t data) {
    char name[256] = {};
    GetPCIDeviceName(rdpci((data >> 16) & 0xFF, (data >> 8) & 0xFF, data & 0xFF, 0), name, 0);
    return name;
}

class PciInfoTest : public tunekit_test::TunekitTest {
protected:
    void open_machine(const std::string& spec) {
        use_machine(spec);
        info = keep(new tunekit::CPciInfo());
        logic = &open();
    }

    // The list of the function with this data word (bus << 16 | device << 8 | function).
    Rows show(uint32_t data) {
        CTreeCtrl& tree = logic->tree();
        for (HTREEITEM item : items_of(info)) {
            if (tree.GetItemData(tree.GetParentItem(item)) != data) continue;
            logic->view_item(item);
            return rows();
        }
        ADD_FAILURE() << "no information item for function " << std::hex << data;
        return {};
    }

    tunekit::CPciInfo* info = nullptr;
    kv2::MainDialogLogic* logic = nullptr;
};

struct PciCase {
    uint32_t function;  // bus << 16 | device << 8 | function
    Rows after_name;    // every row after "Device Name"
};

const PciCase kPciCases[] = {
    // Host bridge: a memory window sized by its 32-bit read-back; no
    // interrupt line (0).
    {0x000000,
     {{"Device Class", "PCI Bridge"},
      {"Device Sub Class", "Host Bridge"},
      {"Bus Master", "Enabled"},
      {"Memory Range", "E0000000h-E3FFFFFFh"}}},
    // IDE: an I/O register whose read-back has no upper word (16-bit rule).
    {0x000701,
     {{"Device Class", "Mass Storage Controller"},
      {"Device Sub Class", "IDE controller"},
      {"Bus Master", "Enabled"},
      {"I/O Space", "E000h-E01Fh"},
      {"Interrupt Line", "14"}}},
    // The same range read back with all upper bits (32-bit rule); a
    // sub-class whose string number is one of the host's messages.
    {0x000702,
     {{"Device Class", "Serial Bus Controller"},
      {"Device Sub Class", "Unknown (0x05)"},
      {"Bus Master", "Disabled"},
      {"I/O Space", "E000h-E01Fh"}}},
    // A class and a sub-class the string table does not name.
    {0x000A00,
     {{"Device Class", "Unknown (0x0D)"}, {"Device Sub Class", "Unknown (0x00)"}, {"Bus Master", "Disabled"}}},
    {0x000B00,
     {{"Device Class", "Generic System Peripherals"},
      {"Device Sub Class", "Unknown (0x80)"},
      {"Bus Master", "Disabled"}}},
    // CardBus bridge: register 0x30 is its I/O limit, not a ROM register,
    // and it has no BAR rows.
    {0x000300,
     {{"Device Class", "PCI Bridge"},
      {"Device Sub Class", "Cardbus Bridge"},
      {"Bus Master", "Enabled"},
      {"Interrupt Line", "11"}}},
    // Sound card with 64-, 16- and 4-byte I/O ranges: I/O registers keep
    // only their two flag bits. The profile leaves the third one's size
    // unknown: its start is shown, no made-up end.
    {0x000C00,
     {{"Device Class", "Multimedia Device"},
      {"Device Sub Class", "Audio device"},
      {"Bus Master", "Enabled"},
      {"I/O Space", "E400h-E43Fh"},
      {"I/O Space", "E800h-E80Fh"},
      {"I/O Space", "EC00h (size unknown)"},
      {"I/O Space", "FFE0h-FFE3h"},
      {"I/O Space", "FFE4h-FFE7h"},
      {"Interrupt Line", "5"}}},
    // A 64-bit memory range takes two registers and is one range.
    {0x000E00,
     {{"Device Class", "Mass Storage Controller"},
      {"Device Sub Class", "Unknown (0x08)"},
      {"Bus Master", "Enabled"},
      {"Memory Range", "E0000000h-E0FFFFFFh"},
      {"Interrupt Line", "10"}}},
    // Display card: two ranges in register order, then the ROM, then the
    // interrupt line.
    {0x010000,
     {{"Device Class", "Display Controller"},
      {"Device Sub Class", "VGA or 8514-compatible controller"},
      {"Bus Master", "Enabled"},
      {"Memory Range", "E6000000h-E6FFFFFFh"},
      {"I/O Space", "D800h-D8FFh"},
      {"ROM location", "E5000000h-E500FFFFh"},
      {"Interrupt Line", "11"}}},
};

TEST_F(PciInfoTest, RowsOfEachKindOfFunction) {
    open_machine(kCasesMachine);
    for (const PciCase& c : kPciCases) {
        SCOPED_TRACE(testing::Message() << "function " << std::hex << c.function);
        Rows expected{{"Device Name", device_name(c.function)}};
        expected.insert(expected.end(), c.after_name.begin(), c.after_name.end());
        EXPECT_EQ(show(c.function), expected);
        EXPECT_EQ(g_cfgarrow, -1);
        EXPECT_EQ(logic->list().GetColumnText(0), "Item");
        EXPECT_EQ(logic->list().GetColumnText(1), "Value");
    }
}

// A PCI-to-PCI bridge has its expansion ROM register at 0x38; its 0x30
// (upper I/O base and limit, 0x00010001 here) is no ROM.
TEST_F(PciInfoTest, BridgeShowsNoRangesAndItsRomFrom38) {
    open_machine(kCasesMachine);
    const Rows expected{{"Device Name", device_name(0x000100)},
                        {"Device Class", "PCI Bridge"},
                        {"Device Sub Class", "PCI-to-PCI bridge"},
                        {"Bus Master", "Enabled"},
                        {"ROM location", "E8000000h-E8007FFFh"}};
    EXPECT_EQ(show(0x000100), expected);
}

TEST_F(PciInfoTest, RowsCarryNoRecordsAndImageZero) {
    open_machine(kCasesMachine);
    show(0x010000);
    const CListCtrl& list = logic->list();
    ASSERT_GT(list.GetItemCount(), 0);
    for (int row = 0; row < list.GetItemCount(); ++row) {
        EXPECT_EQ(list.GetItemData(row), nullptr);
        EXPECT_EQ(list.GetItemImage(row), 0);
    }
}

TEST_F(PciInfoTest, OneInformationItemUnderEveryFunction) {
    open_machine(kCasesMachine);
    CTreeCtrl& tree = logic->tree();
    int functions = 0;
    for (HTREEITEM device = tree.GetChildItem(hDev); device; device = tree.GetNextSiblingItem(device)) {
        ++functions;
        HTREEITEM child = tree.GetChildItem(device);
        ASSERT_NE(child, nullptr) << tree.GetItemText(device);
        EXPECT_EQ(tree.GetItemText(child), "Information");
        EXPECT_EQ(CComponent::from_item_data(tree.GetItemData(child)), info);
        EXPECT_EQ(tree.GetNextSiblingItem(child), nullptr);
    }
    EXPECT_EQ(functions, 11);
    EXPECT_EQ(static_cast<int>(items_of(info).size()), functions);
}

TEST_F(PciInfoTest, SizingLeavesTheConfigurationSpaceAsItWas) {
    open_machine(kCasesMachine);
    std::vector<uint32_t> functions{0x000100};  // the bridge's ROM register 0x38 is sized too
    for (const PciCase& c : kPciCases) functions.push_back(c.function);
    for (uint32_t function : functions) {
        const ConfigSpace before = read_config(function);
        EXPECT_FALSE(show(function).empty());
        EXPECT_EQ(read_config(function), before) << "function " << std::hex << function;
    }
}

// Every function of every shipped machine: the list renders, every row has
// a title and a value, and nothing in the configuration space changed.
TEST_F(PciInfoTest, EveryFunctionOfEveryShippedMachine) {
    const char* const shipped[] = {"p2-440bx",   "dual-p3-440bx", "celeron-440lx", "pmmx-430tx", "k6-2-mvp3",
                                   "k6-3-ali5",  "athlon-amd750", "mii-430hx",     "ppro-440fx"};
    const std::vector<std::string> found = kv::list_machines();
    for (const char* name : shipped) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::find(found.begin(), found.end(), name), found.end()) << "machine not shipped";
        close();
        open_machine(name);
        CTreeCtrl& tree = logic->tree();
        const std::vector<HTREEITEM> items = items_of(info);
        ASSERT_FALSE(items.empty());
        for (HTREEITEM item : items) {
            const uint32_t data = tree.GetItemData(tree.GetParentItem(item));
            SCOPED_TRACE(testing::Message() << "function " << std::hex << data);
            const ConfigSpace before = read_config(data);
            logic->view_item(item);
            const Rows shown = rows();
            ASSERT_GE(shown.size(), 4u);
            EXPECT_EQ(shown[0].first, "Device Name");
            EXPECT_EQ(shown[1].first, "Device Class");
            EXPECT_EQ(shown[2].first, "Device Sub Class");
            EXPECT_EQ(shown[3].first, "Bus Master");
            for (const auto& [title, value] : shown) {
                EXPECT_FALSE(title.empty());
                EXPECT_FALSE(value.empty()) << title;
            }
            EXPECT_EQ(read_config(data), before);
        }
    }
}

}  // namespace
