// The main dialog without its window: the machine tree, the option list of
// the selected component, the info pane texts, the choice menu and the
// Optimize / OK / Cancel commands. The window and the text report both drive
// this one object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kelvane/kv2.h"

namespace kv2 {

// What the tree shows of the machine. The program reads it through core;
// tests give their own.
class MachineView {
public:
    virtual ~MachineView() = default;
    // "" when the system cannot give one.
    virtual std::string computer_name() = 0;
    virtual unsigned processor_count() = 0;
    virtual std::string cpu_name() = 0;
    virtual uint32_t rdpci(int bus, int device, int function, int reg) = 0;
    virtual std::string pci_device_name(uint32_t id) = 0;
};
KV2_API std::unique_ptr<MachineView> make_core_machine_view();

class KV2_API MainDialogLogic {
public:
    MainDialogLogic(CKv2App& app, MachineView& machine);
    // Frees the records of a displayed list without saving them.
    ~MainDialogLogic();
    MainDialogLogic(const MainDialogLogic&) = delete;
    MainDialogLogic& operator=(const MainDialogLogic&) = delete;

    // Dialog start: image indices, the machine tree, the components' items.
    void init();

    CTreeCtrl& tree() { return tree_; }
    CListCtrl& list() { return list_; }
    CKv2App& app() { return app_; }

    // Tree selection change: the old component saves its rows
    // (clean_options), the new one fills the list.
    void select_item(HTREEITEM item);
    // Shows item's list without saving the one on display (report, checks).
    void view_item(HTREEITEM item);
    // Shows the list of a component that hangs no item in the tree (kept,
    // and applied, all the same), without saving the one on display and with
    // no tree item selected; it counts as the selected component until the
    // next view or selection. null: nothing is viewed.
    void view_component(CComponent* component);
    // Empties the list without saving anything (Cancel).
    void drop_list();
    // The component of the selected item, or null.
    CComponent* selected_component() const;

    // Focus change in the list: fills the info pane.
    void focus_row(int row);
    const std::string& info_title() const { return info_title_; }
    const char* info_body() const { return info_body_; }

    // Whether a click in (row, column) may open the choice menu: the column
    // takes choices and predefined settings are off.
    bool takes_choices(int column) const;
    // Builds the choice menu of a row (null when no menu opens).
    CMenu* open_choice_menu(int row, int column);
    // A command picked in the last menu: the record's value becomes
    // command - 1 and the choice cell shows the entry's text. 0 changes nothing.
    void choose(int row, unsigned command);

    // A change of the program settings (Options dialog OK): the component on
    // display saves its rows while the old settings still hold, change runs,
    // then the component shows its list again under the new settings.
    void change_settings(const std::function<void()>& change);

    void optimize();
    void ok();
    void cancel();
    bool closed() const { return closed_; }

private:
    CComponent* viewed_ = nullptr;  // see view_component
    // display_options, with the shown values noted for the save.
    void show_options(CComponent& component, HTREEITEM item);
    void build_machine_items();
    void scan_pci_bus(int bus);
    void clear_list();

    CKv2App& app_;
    MachineView& machine_;
    CTreeCtrl tree_;
    CListCtrl list_;
    std::unique_ptr<CMenu> menu_;
    int menu_row_ = -1;
    std::string info_title_;
    char info_body_[1024] = {};
    bool closed_ = false;
};

// Sets the 14 image-index globals in the order the images are loaded.
KV2_API void assign_icon_indices();

// A cell text shortened for a cell `width` pixels wide: while it is longer
// than 4 characters and wider than the cell, its last 4 characters give way
// to "...". Texts of 4 characters or fewer are never shortened.
KV2_API std::string shorten_to_fit(std::string text, int width, int (*measure)(const std::string&));

}  // namespace kv2
