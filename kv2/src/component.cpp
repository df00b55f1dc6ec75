/*
 * Holds the tree handles and image indices the dialog shares, the base behaviour of a CComponent,
 * and a snapshot of the option list as it was last shown. A component's list rows carry heap
 * _iteminfo records. clean_options saves the column widths and any value that differs from the
 * snapshot, then frees the records and empties the list. Tree items find their component through
 * item_data and from_item_data, which store the component's index in MainApp.m_components tagged
 * with kComponentItemBit.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"

HTREEITEM hSys = nullptr;
HTREEITEM hCPU = nullptr;
HTREEITEM hDev = nullptr;
// Column of the option list whose cells open a choice menu; -1 means no column does.
int32_t g_cfgarrow = -1;

// Image-list positions, filled in order by assign_icon_indices, from icn_chip at 0 to icn_cfg at
// 13.
uint32_t icn_chip = 0;
uint32_t icn_card = 0;
uint32_t icn_card2 = 0;
uint32_t icn_cddrv = 0;
uint32_t icn_disp = 0;
uint32_t icn_dock = 0;
uint32_t icn_floppy = 0;
uint32_t icn_hardw = 0;
uint32_t icn_hd = 0;
uint32_t icn_info = 0;
uint32_t icn_params = 0;
uint32_t icn_screen = 0;
uint32_t icn_system = 0;
uint32_t icn_cfg = 0;

namespace {

// A fixed 32-byte text a component filled itself: never read past its end.
std::string fixed_text(const char (&text)[32]) {
    // strnlen stops at the first NUL or after 32 bytes, so a full buffer with no terminator still
    // yields 32 characters.
    return std::string(text, strnlen(text, sizeof text));
}

// The rows of the one list on display as they were shown (see
// kv2::note_shown_rows).
struct ShownRows {
    const CListCtrl* list = nullptr;
    std::vector<std::pair<std::string, int32_t>> values;  // key, value
};
ShownRows g_shown;

bool g_listEveryOption = false;

// Returns true when the list is not the snapshotted one or the key was not among the shown rows,
// so unknown rows are always saved. Only the first shown row with a matching key is compared.
bool changed_since_shown(const CListCtrl* list, const _iteminfo& record) {
    if (g_shown.list != list) return true;
    const std::string key = fixed_text(record.key);
    for (const auto& [shown_key, value] : g_shown.values)
        if (shown_key == key) return value != record.value;
    return true;
}

}  // namespace

namespace kv2 {

// Returns the old setting so a caller can restore it. While the setting is on, AdvancedMode
// answers true without reading the registry.
bool list_every_option(bool on) {
    bool previous = g_listEveryOption;
    g_listEveryOption = on;
    return previous;
}

void note_shown_rows(const CListCtrl& list) {
    // Replaces any earlier snapshot, because only one list is tracked at a time; rows without a
    // record are skipped.
    g_shown.list = &list;
    g_shown.values.clear();
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (const _iteminfo* record = list.GetItemData(row))
            g_shown.values.emplace_back(fixed_text(record->key), record->value);
}

}  // namespace kv2

CComponent::CComponent() : m_name{}, m_list(nullptr), m_tree(nullptr), m_reserved(0) {}

CComponent::CComponent(const CComponent& other)
    : m_list(other.m_list), m_tree(other.m_tree), m_reserved(other.m_reserved) {
    std::memcpy(m_name, other.m_name, sizeof m_name);
}

CComponent& CComponent::operator=(const CComponent& other) {
    std::memcpy(m_name, other.m_name, sizeof m_name);
    m_list = other.m_list;
    m_tree = other.m_tree;
    m_reserved = other.m_reserved;
    return *this;
}

CComponent::~CComponent() = default;

void CComponent::display_options(HTREEITEM) {}

void CComponent::configure() {}

void CComponent::getmenuitems(_iteminfo*, HMENU) {}

bool CComponent::add_component(CTreeCtrl* tree, CListCtrl* list) {
    m_tree = tree;
    m_list = list;
    return false;
}

bool CComponent::get_tooltip(char* dst, uint32_t len, _iteminfo*) {
    if (dst && len > 0) dst[0] = '\0';
    return false;
}

bool CComponent::is_component_present() {
    return false;
}

void CComponent::clean_options() {
    if (!m_list) return;
    const std::string section = fixed_text(m_name);

    // Widths are saved before the columns go, under names counted from 1: three columns give
    // c1width, c2width and c3width.
    int columns = m_list->GetColumnCount();
    for (int i = 0; i < columns; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "c%dwidth", i + 1);
        SaveRegistryOption(section.c_str(), name, static_cast<unsigned>(m_list->GetColumnWidth(i)));
    }

    // Row 0 is always the one taken, since DeleteItem shifts the remaining rows up. Each record is
    // deleted here, so nothing may read it from the list afterwards.
    while (m_list->GetItemCount() > 0) {
        if (_iteminfo* record = m_list->GetItemData(0)) {
            if (changed_since_shown(m_list, *record))
                SaveOption(section.c_str(), fixed_text(record->key).c_str(), static_cast<unsigned>(record->value));
            delete record;
        }
        m_list->DeleteItem(0);
    }
    // The snapshot names this list, whose rows are now gone, so it is dropped rather than compared
    // against rows added later.
    if (g_shown.list == m_list) g_shown = ShownRows();
    m_list->DeleteAllItems();
    // Columns are deleted from the last so that the indices still to be deleted stay valid.
    for (int i = columns - 1; i >= 0; --i) m_list->DeleteColumn(i);
}

bool CComponent::AdvancedMode() {
    if (g_listEveryOption) return true;
    unsigned int advanced = 0;
    // advanced starts at 0, so unless the read stores 1 the answer is false.
    ReadRegistryOption("settings", "advanced", &advanced);
    return advanced == 1;
}

// A component at index 2 gives kComponentItemBit | 2. A component that is not kept yields 0, which
// lacks the bit.
uint32_t CComponent::item_data() const {
    const std::vector<CComponent*>& kept = MainApp.m_components;
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i] == this) return kComponentItemBit | static_cast<uint32_t>(i);
    return 0;
}

CComponent* CComponent::from_item_data(uint32_t data) {
    // Data without the bit, or whose index is past the end of m_components, gives null.
    if (!(data & kComponentItemBit)) return nullptr;
    size_t index = data & ~kComponentItemBit;
    const std::vector<CComponent*>& kept = MainApp.m_components;
    return index < kept.size() ? kept[index] : nullptr;
}
