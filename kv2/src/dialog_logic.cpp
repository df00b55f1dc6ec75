/*
 * Drives the main dialog without a window. It builds the machine tree (system, processors and PCI
 * devices) from a MachineView, lets each of the app's components add itself, and keeps one option
 * list that follows the tree selection or a directly viewed component. Before a component's list
 * is replaced, clean_options saves its widths and changed values, and clear_list then frees any
 * records left. Choice menus open on the column named by g_cfgarrow, and a chosen entry writes its
 * id minus one into the row's record. CoreMachineView connects this logic to core's functions.
 */
#include "kelvane/kv2/dialog_logic.h"

#include <cstdio>
#include <cstring>

#include "kelvane/core.h"
#include "kelvane/driver/machine.h"
#include "kelvane/kv2/host.h"

namespace kv2 {

namespace {

std::string host_string(unsigned number) {
    const char* text = string_text(number);
    return text ? text : "";
}

// The machine as core sees it: the active machine's system facts, the
// processor name and the PCI configuration space.
class CoreMachineView : public MachineView {
public:
    std::string computer_name() override { return kv::active_machine().os_facts().computer_name; }
    // NUMBER_OF_PROCESSORS when set, as the components count them (cpunb).
    unsigned processor_count() override { return cpunb(); }
    std::string cpu_name() override {
        char name[256] = {};
        get_cpuname(name);
        // Terminated again in case get_cpuname filled all 256 bytes.
        name[sizeof name - 1] = '\0';
        return name;
    }
    uint32_t rdpci(int bus, int device, int function, int reg) override {
        return ::rdpci(bus, device, function, reg);
    }
    std::string pci_device_name(uint32_t id) override {
        char name[256] = {};
        GetPCIDeviceName(id, name, 1);
        name[sizeof name - 1] = '\0';
        return name;
    }
};

// An absent function reads all ones; a read the driver refused leaves 0,
// which is no vendor either.
bool no_device(uint32_t id) {
    return id == 0xFFFFFFFFu || id == 0;
}
// Register 0x0C holds the header-type byte in bits 16 to 23, so that byte's bit 7 is bit 23 of the
// dword.
constexpr uint32_t kMultiFunction = 1u << 23;  // header-type byte, bit 7

}  // namespace

std::unique_ptr<MachineView> make_core_machine_view() {
    return std::make_unique<CoreMachineView>();
}

void assign_icon_indices() {
    // The order in which the images are loaded into the tree's image list.
    uint32_t* order[] = {&icn_chip, &icn_card,   &icn_card2,  &icn_cddrv, &icn_disp,
                         &icn_dock, &icn_floppy, &icn_hardw,  &icn_hd,    &icn_info,
                         &icn_params, &icn_screen, &icn_system, &icn_cfg};
    uint32_t index = 0;
    // icn_chip gets 0, icn_card 1, and so on up to icn_cfg at 13, matching the order above.
    for (uint32_t* global : order) *global = index++;
}

std::string shorten_to_fit(std::string text, int width, int (*measure)(const std::string&)) {
    // Each pass drops four characters and adds three dots, so the text shrinks by one per pass and
    // earlier dots are cut away. "Processor", at too small a width, becomes "Proce...", then
    // "Proc...", "Pro..." and "Pr...", and stops at four characters, "P...", however narrow the
    // width.
    while (text.size() > 4 && measure(text) > width) {
        text.resize(text.size() - 4);
        text += "...";
    }
    return text;
}

MainDialogLogic::MainDialogLogic(CKv2App& app, MachineView& machine) : app_(app), machine_(machine) {}

MainDialogLogic::~MainDialogLogic() {
    // Frees the records still in the list without saving them.
    drop_list();
    // The tree goes with this object; its handles must not outlive it.
    hSys = hCPU = hDev = nullptr;
}

void MainDialogLogic::init() {
    // No column takes choices until a component sets one.
    g_cfgarrow = -1;
    assign_icon_indices();
    build_machine_items();
    if (app_.m_components.empty()) message_box(host_string(11269));
    // Components receive the tree and list here; the base add_component only stores them and
    // returns false.
    for (CComponent* component : app_.m_components) component->add_component(&tree_, &list_);
}

void MainDialogLogic::build_machine_items() {
    std::string name = machine_.computer_name();
    // Falls back to a host string when the view reports no name.
    if (name.empty()) name = host_string(11270);
    hSys = tree_.InsertItem(name.c_str(), icn_system, icn_system, TVI_ROOT, 0);
    tree_.Expand(hSys);
    hCPU = tree_.InsertItem(host_string(27).c_str(), icn_chip, icn_chip, hSys, 0);
    hDev = tree_.InsertItem(host_string(28).c_str(), icn_hardw, icn_hardw, hSys, 0);

    unsigned processors = machine_.processor_count();
    for (unsigned i = 0; i < processors; ++i) {
        // One name query per item, as every item shows the name of the
        // processor the program runs on.
        std::string text = "(" + std::to_string(i) + ") " + machine_.cpu_name();
        // Each processor item carries its index as its data.
        tree_.InsertItem(text.c_str(), icn_chip, icn_chip, hCPU, i);
    }
    // Only buses 0 and 1 are scanned, so devices on other buses do not appear.
    scan_pci_bus(0);
    scan_pci_bus(1);
}

void MainDialogLogic::scan_pci_bus(int bus) {
    for (int device = 0; device < 32; ++device) {
        if (no_device(machine_.rdpci(bus, device, 0, 0))) continue;
        // Only function 0's header says whether the device has more functions; a single-function
        // device is probed once.
        int functions = (machine_.rdpci(bus, device, 0, 0x0C) & kMultiFunction) ? 8 : 1;
        for (int function = 0; function < functions; ++function) {
            uint32_t id = machine_.rdpci(bus, device, function, 0);
            if (no_device(id)) continue;
            std::string name = machine_.pci_device_name(id);
            // Packs the location into the item data: bus 1, device 2, function 3 gives 0x010203.
            uint32_t data = static_cast<uint32_t>(bus) << 16 | static_cast<uint32_t>(device) << 8 |
                            static_cast<uint32_t>(function);
            // PCI items show icn_card2 when unselected and icn_card when selected.
            tree_.InsertItem(name.c_str(), icn_card2, icn_card, hDev, data);
        }
    }
}

void MainDialogLogic::show_options(CComponent& component, HTREEITEM item) {
    component.display_options(item);
    // Snapshots the rows right after the component fills them, so that clean_options later saves
    // only the values changed since.
    note_shown_rows(list_);
}

CComponent* MainDialogLogic::selected_component() const {
    // A directly viewed component takes precedence over the tree selection.
    if (viewed_) return viewed_;
    return CComponent::from_item_data(tree_.GetItemData(tree_.GetSelectedItem()));
}

void MainDialogLogic::view_component(CComponent* component) {
    // Clears the selection and the list first. The earlier component's clean_options is not
    // called, so its changes are not saved.
    view_item(nullptr);
    viewed_ = component;
    if (component) show_options(*component, nullptr);
}

void MainDialogLogic::select_item(HTREEITEM item) {
    viewed_ = nullptr;
    HTREEITEM old_item = tree_.GetSelectedItem();
    // Reselecting the current item keeps the list and its edits.
    if (item == old_item) return;
    if (CComponent* old_component = CComponent::from_item_data(tree_.GetItemData(old_item)))
        old_component->clean_options();
    clear_list();  // a component that left rows or columns behind must not leak them into the next list
    tree_.SetSelectedItem(item);
    if (CComponent* component = CComponent::from_item_data(tree_.GetItemData(item)))
        show_options(*component, item);
}

void MainDialogLogic::view_item(HTREEITEM item) {
    viewed_ = nullptr;
    // Unlike select_item, the shown component is not asked to clean up, so its widths and values
    // are not saved.
    drop_list();
    tree_.SetSelectedItem(item);
    if (CComponent* component = CComponent::from_item_data(tree_.GetItemData(item)))
        show_options(*component, item);
}

void MainDialogLogic::clear_list() {
    // The menu belongs to rows about to be deleted, so it is dropped first.
    menu_.reset();
    menu_row_ = -1;
    while (list_.GetItemCount() > 0) {
        delete list_.GetItemData(0);
        list_.DeleteItem(0);
    }
    for (int i = list_.GetColumnCount() - 1; i >= 0; --i) list_.DeleteColumn(i);
}

void MainDialogLogic::drop_list() {
    clear_list();
}

void MainDialogLogic::focus_row(int row) {
    // Passing -1 clears the focus and leaves the info text as it was.
    if (!list_.SetFocusRow(row) || row < 0) return;
    // The title is the row's first cell, cut to 255 characters.
    info_title_ = list_.GetItemText(row, 0).substr(0, 255);
    if (CComponent* component = selected_component())
        component->get_tooltip(info_body_, sizeof info_body_, list_.GetItemData(row));
    // Terminated in case get_tooltip filled the buffer without a terminator.
    info_body_[sizeof info_body_ - 1] = '\0';
}

bool MainDialogLogic::takes_choices(int column) const {
    // False while g_cfgarrow is -1 or while m_presets is nonzero.
    return column >= 0 && column == g_cfgarrow && app_.m_presets == 0;
}

CMenu* MainDialogLogic::open_choice_menu(int row, int column) {
    if (!takes_choices(column)) return nullptr;
    menu_ = std::make_unique<CMenu>();
    // The menu and its row are set before the record check, so a row without a record leaves an
    // empty menu and returns null.
    menu_row_ = row;
    _iteminfo* record = list_.GetItemData(row);
    if (!record) return nullptr;
    if (CComponent* component = selected_component()) component->getmenuitems(record, menu_.get());
    return menu_.get();
}

void MainDialogLogic::choose(int row, unsigned command) {
    // Command ids are one more than the value: command 3 stores value 2. A choice applies only to
    // the row the menu was opened for.
    if (command == 0 || !menu_ || row != menu_row_) return;
    const CMenu::Entry* entry = menu_->FindChoice(command);
    _iteminfo* record = list_.GetItemData(row);
    if (!entry || !record) return;
    record->value = static_cast<int32_t>(command - 1);
    // The cell in the choice column shows the entry's text, cut to 255 characters.
    list_.SetItemText(row, g_cfgarrow, entry->text.substr(0, 255).c_str());
}

void MainDialogLogic::optimize() {
    change_settings([this] { app_.configure_all(); });
}

void MainDialogLogic::change_settings(const std::function<void()>& change) {
    HTREEITEM item = tree_.GetSelectedItem();
    // Fetched before clean_options so that the same component and item can be shown again after
    // the change.
    CComponent* component = selected_component();
    if (component) {
        component->clean_options();
        clear_list();
    }
    // Runs while the list is empty, so the change sees no rows.
    if (change) change();
    if (component) show_options(*component, item);
}

void MainDialogLogic::ok() {
    optimize();
    // When a component is shown, optimize has already saved its list through clean_options.
    closed_ = true;
}

void MainDialogLogic::cancel() {
    // Closes without calling clean_options, so nothing from the list is saved.
    drop_list();
    closed_ = true;
}

}  // namespace kv2
