// The steps every tunekit component shares. Each exists once, here, so that
// all thirteen lists look and behave alike.

#include "frame/frame.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace tunekit {

namespace {

// Column 1 and 2 of the option lists.
constexpr int kChoiceColumn = 1;
constexpr int kCurrentColumn = 2;

void insert_item(CComponent& component, CTreeCtrl* tree, HTREEITEM parent, unsigned text, uint32_t image) {
    const int icon = static_cast<int>(image);
    tree->InsertItem(host_string(text).c_str(), icon, icon, parent, component.item_data());
}

}  // namespace

std::string host_string(unsigned number) {
    char text[256] = {};
    LdStr(text, number);
    return text;
}

std::string invalid_choice_text(int value) {
    char text[32];
    std::snprintf(text, sizeof text, "%d (invalid)", value);
    return text;
}

std::string choice_text(int value, const char* const* texts, size_t count) {
    if (value >= 0 && static_cast<size_t>(value) < count) return texts[value];
    if (value >= 0 && static_cast<size_t>(value) == count) return host_string(kStrDefault);
    return invalid_choice_text(value);
}

void select_item_processor(CComponent& component, HTREEITEM item) {
    if (!component.m_tree || !item) return;
    HTREEITEM parent = component.m_tree->GetParentItem(item);
    if (!parent) return;
    const uint32_t processor = component.m_tree->GetItemData(parent);
    // A data word too large for a mask cannot be a processor number.
    if (processor >= sizeof(uintptr_t) * 8) return;
    set_affinity(uintptr_t{1} << processor);
}

void add_option_columns(CComponent& component) {
    g_cfgarrow = kChoiceColumn;
    if (!component.m_list) return;
    component.m_list->InsertColumn(0, host_string(kStrOption).c_str(), LVCFMT_LEFT, LVSCW_AUTOSIZE);
    component.m_list->InsertColumn(1, host_string(kStrConfigurationColumn).c_str(), LVCFMT_LEFT, LVSCW_AUTOSIZE);
    component.m_list->InsertColumn(2, host_string(kStrCurrent).c_str(), LVCFMT_LEFT, LVSCW_AUTOSIZE);
}

void add_info_columns(CComponent& component) {
    g_cfgarrow = -1;
    if (!component.m_list) return;
    component.m_list->InsertColumn(0, host_string(kStrItem).c_str(), LVCFMT_LEFT, LVSCW_AUTOSIZE);
    component.m_list->InsertColumn(1, host_string(kStrValue).c_str(), LVCFMT_LEFT, LVSCW_AUTOSIZE);
}

int insert_option_record(CComponent& component, int row, const char* label, const char* key, int value) {
    if (!component.m_list) return -1;
    // The host frees the record in clean_options (with delete).
    _iteminfo* record = new (std::nothrow) _iteminfo;
    if (record) {
        record->value = value;
        std::strncpy(record->key, key ? key : "", sizeof record->key - 1);
        record->key[sizeof record->key - 1] = '\0';
    }
    const int inserted = component.m_list->InsertItem(row, label ? label : "", -1, record);
    if (inserted < 0) delete record;
    return inserted;
}

void insert_option_row(CComponent& component, int row, const char* label, const char* key, int value) {
    const int inserted = insert_option_record(component, row, label, key, value);
    if (inserted >= 0) set_choice_cell(component, inserted, value);
}

void set_choice_cell(CComponent& component, int row, int value) {
    std::string text;
    switch (value) {
    case kDisabled: text = host_string(kStrDisabled); break;
    case kEnabled: text = host_string(kStrEnabled); break;
    case kDefault: text = host_string(kStrDefault); break;
    default: text = invalid_choice_text(value); break;
    }
    set_choice_cell_text(component, row, text);
}

void set_choice_cell(CComponent& component, int row, int value, const char* const* texts, size_t count) {
    set_choice_cell_text(component, row, choice_text(value, texts, count));
}

void set_choice_cell_text(CComponent& component, int row, const std::string& text) {
    if (component.m_list) component.m_list->SetItemText(row, kChoiceColumn, text.c_str());
}

void insert_info_row(CComponent& component, const char* title, const std::string& text) {
    if (!component.m_list) return;
    const int row = component.m_list->InsertItem(component.m_list->GetItemCount(), title ? title : "", 0);
    if (row >= 0) component.m_list->SetItemText(row, 1, text.c_str());
}

void set_current_cell(CComponent& component, int row, const char* text) {
    if (component.m_list) component.m_list->SetItemText(row, kCurrentColumn, text ? text : "");
}

void set_current_onoff(CComponent& component, int row, std::optional<bool> on) {
    set_current_cell(component, row, on ? host_string(*on ? kStrEnabled : kStrDisabled).c_str() : "");
}

void restore_column_widths(CComponent& component, int count) {
    if (!component.m_list) return;
    for (int column = 1; column <= count; ++column) {
        char name[32];
        std::snprintf(name, sizeof name, "c%dwidth", column);
        unsigned width = 0;
        ReadRegistryOption(component.m_name, name, &width);
        // 0 (never stored, or stored while the column was collapsed) sizes
        // the column to its contents.
        const int pixels = width == 0 ? LVSCW_AUTOSIZE : static_cast<int>(width);
        component.m_list->SetColumnWidth(column - 1, pixels);
    }
}

void append_standard_choices(HMENU menu) {
    if (!menu) return;
    menu->AppendMenu(MF_STRING, kDisabled + 1, host_string(kStrDisabled).c_str());
    menu->AppendMenu(MF_STRING, kEnabled + 1, host_string(kStrEnabled).c_str());
    menu->AppendMenu(MF_STRING, kDefault + 1, host_string(kStrDefault).c_str());
}

bool tooltip_for_key(char* dst, uint32_t len, const _iteminfo* item, const Tooltip* table, size_t count) {
    if (!dst || len == 0 || !item || !table) return true;
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(item->key, table[i].key) != 0) continue;
        // Always terminated, even should a text ever outgrow the buffer.
        std::strncpy(dst, table[i].text, len - 1);
        dst[len - 1] = '\0';
        break;
    }
    return true;
}

bool insert_config_item(CComponent& component, CTreeCtrl* tree) {
    if (!tree || !hCPU) return false;
    HTREEITEM first_processor = tree->GetChildItem(hCPU);
    if (!first_processor) return false;
    insert_item(component, tree, first_processor, kStrConfiguration, icn_cfg);
    return true;
}

bool insert_info_items(CComponent& component, CTreeCtrl* tree, HTREEITEM root) {
    if (!tree || !root) return true;
    for (HTREEITEM child = tree->GetChildItem(root); child; child = tree->GetNextSiblingItem(child))
        insert_item(component, tree, child, kStrInformation, icn_info);
    return true;
}

unsigned read_option(const CComponent& component, const char* key) {
    unsigned value = 0;
    ReadOption(component.m_name, key, &value);
    return value;
}

}  // namespace tunekit
