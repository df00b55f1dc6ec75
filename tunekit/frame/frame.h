// The steps that every tunekit component shares: how an option list is laid
// out and filled, how choices are offered, how tooltips are found and where
// a component hangs its tree item. One implementation each (frame.cpp).
#pragma once

#include <optional>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kelvane/core.h"
#include "kelvane/kv2.h"

namespace tunekit {

// Values of the standard on/off options; Default leaves the hardware alone.
constexpr int kDisabled = 0;
constexpr int kEnabled = 1;
constexpr int kDefault = 2;

// Host string numbers the frame uses.
enum StringId : unsigned {
    kStrInformation = 1,
    kStrConfiguration = 2,
    kStrItem = 3,
    kStrValue = 4,
    kStrEnabled = 22,
    kStrDisabled = 23,
    kStrDefault = 24,
    kStrOption = 33,
    kStrConfigurationColumn = 34,
    kStrCurrent = 35,
};

// A text of the host's string table.
std::string host_string(unsigned number);

// An option key and its explanation, for get_tooltip.
struct Tooltip {
    const char* key;
    const char* text;
};

// Binds the thread to the processor whose tree item is the parent of item.
void select_item_processor(CComponent& component, HTREEITEM item);
// g_cfgarrow = 1 and the columns "Option", "Configuration", "Current".
void add_option_columns(CComponent& component);
// g_cfgarrow = -1 and the columns "Item", "Value".
void add_info_columns(CComponent& component);
// A new row with an option record (value, key) and its choice cell.
void insert_option_row(CComponent& component, int row, const char* label, const char* key, int value);
// The same row and record without the choice cell, for options whose value
// texts are their own; returns the row's index, or -1.
int insert_option_record(CComponent& component, int row, const char* label, const char* key, int value);
// Column 1: "Disabled", "Enabled" or "Default"; any other stored value
// (a hand-edited settings file) shows as e.g. "7 (invalid)".
void set_choice_cell(CComponent& component, int row, int value);
// Column 1 of an option with its own value texts: texts[value] for values
// 0 .. count-1, "Default" for count, the invalid text for anything else.
void set_choice_cell(CComponent& component, int row, int value, const char* const* texts, size_t count);
// Column 1 with a ready text.
void set_choice_cell_text(CComponent& component, int row, const std::string& text);
// What column 1 shows for a stored value outside the option's list.
std::string invalid_choice_text(int value);
// The column-1 text of value for an option with these value texts (see above).
std::string choice_text(int value, const char* const* texts, size_t count);
// An information row (no record, image 0): title in column 0, text in column 1.
void insert_info_row(CComponent& component, const char* title, const std::string& text);
// Column 2: the state read from the hardware.
void set_current_cell(CComponent& component, int row, const char* text);
// Column 2 of an on/off option: "Enabled" or "Disabled".
// Enabled or Disabled; an empty cell when the state could not be read.
void set_current_onoff(CComponent& component, int row, std::optional<bool> on);
// Widths of columns 1..count from the registry ("c1width" ...); 0 sizes to contents.
void restore_column_widths(CComponent& component, int count);
// "Disabled" (1), "Enabled" (2), "Default" (3).
void append_standard_choices(HMENU menu);
// The text of the first entry whose key equals the record's; true in any case.
bool tooltip_for_key(char* dst, uint32_t len, const _iteminfo* item, const Tooltip* table, size_t count);
// "Configuration" item under the first processor item; true when inserted.
bool insert_config_item(CComponent& component, CTreeCtrl* tree);
// "Information" items under every child of root; true.
bool insert_info_items(CComponent& component, CTreeCtrl* tree, HTREEITEM root);
// The stored value of an option of this component (0 when absent).
unsigned read_option(const CComponent& component, const char* key);

}  // namespace tunekit
