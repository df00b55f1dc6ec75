/*
 * Keeps list, tree and menu controls as plain data. CListCtrl holds columns and rows whose cell
 * vectors may be shorter than the column count. CTreeCtrl owns its nodes and links each one to its
 * parent, first and last child and next sibling. CMenu keeps its entries in order. Indices are
 * checked against the current sizes, and bad ones give false, -1, 0, null or an empty string
 * instead of failing. Text widths come from one measure function shared by all lists, which
 * set_text_measure can replace.
 */
#include "kelvane/kv2/controls.h"

#include <algorithm>

namespace {

// About the average character width of the 8-point dialog font, plus the
// cell's margins, until a window supplies its own measure.
int estimate_text_width(const std::string& text) {
    // For example, "CPU" measures 3 * 6 + 12 = 30.
    return static_cast<int>(text.size()) * 6 + 12;
}

CListCtrl::TextMeasure g_measure = estimate_text_width;

}  // namespace

// ---- CListCtrl ------------------------------------------------------------------

void CListCtrl::set_text_measure(TextMeasure measure) {
    // A null measure restores the estimate, so text_width always has a function to call.
    g_measure = measure ? measure : estimate_text_width;
}

int CListCtrl::text_width(const std::string& text) {
    return g_measure(text);
}

// Gives the widest of the heading and the column's cells; rows whose cells stop short of the
// column add nothing. The column index is not checked here, so callers must pass a valid one.
int CListCtrl::content_width(int col) const {
    int width = text_width(columns_[col].text);
    for (const Row& row : rows_)
        if (col < static_cast<int>(row.cells.size())) width = std::max(width, text_width(row.cells[col]));
    return width;
}

int CListCtrl::InsertColumn(int col, const char* heading, int format, int width) {
    if (col < 0) return -1;
    // A position past the end appends the column: with two columns, col 7 becomes 2.
    col = std::min(col, GetColumnCount());
    columns_.insert(columns_.begin() + col, Column{heading ? heading : "", format, 0});
    // Cells belong to columns: shift the cells of later columns along.
    for (Row& row : rows_)
        if (col < static_cast<int>(row.cells.size())) row.cells.insert(row.cells.begin() + col, std::string());
    // A negative width sizes the new column to its contents through SetColumnWidth.
    SetColumnWidth(col, width);
    return col;
}

bool CListCtrl::DeleteColumn(int col) {
    if (!valid_column(col)) return false;
    columns_.erase(columns_.begin() + col);
    for (Row& row : rows_)
        if (col < static_cast<int>(row.cells.size())) row.cells.erase(row.cells.begin() + col);
    return true;
}

int CListCtrl::GetColumnCount() const {
    return static_cast<int>(columns_.size());
}

std::string CListCtrl::GetColumnText(int col) const {
    return valid_column(col) ? columns_[col].text : std::string();
}

int CListCtrl::GetColumnWidth(int col) const {
    return valid_column(col) ? columns_[col].width : 0;
}

bool CListCtrl::SetColumnWidth(int col, int width) {
    if (!valid_column(col)) return false;
    // A negative width means size to the content now. Later SetItemText calls do not resize the
    // column, and autosized only records how the width was set.
    columns_[col].width = width < 0 ? content_width(col) : width;
    columns_[col].autosized = width < 0;
    return true;
}

bool CListCtrl::IsColumnAutoSized(int col) const {
    return valid_column(col) && columns_[col].autosized;
}

int CListCtrl::InsertItem(int row, const char* text, int image, _iteminfo* data) {
    if (row < 0) return -1;
    // A position past the end appends the row. Only the first cell is filled; later cells come
    // from SetItemText.
    row = std::min(row, GetItemCount());
    Row added;
    added.cells.push_back(text ? text : "");
    added.image = image;
    added.data = data;
    rows_.insert(rows_.begin() + row, std::move(added));
    // Keeps the focus on the same row when a row is inserted at or above it. A focus of -1 stays
    // -1, because row is never negative here.
    if (focus_ >= row) ++focus_;
    return row;
}

bool CListCtrl::DeleteItem(int row) {
    if (!valid_row(row)) return false;
    rows_.erase(rows_.begin() + row);
    // Removing the focused row clears the focus; removing a row above it moves the focus up one.
    if (focus_ == row)
        focus_ = -1;
    else if (focus_ > row)
        --focus_;
    return true;
}

bool CListCtrl::DeleteAllItems() {
    rows_.clear();
    focus_ = -1;
    return true;
}

int CListCtrl::GetItemCount() const {
    return static_cast<int>(rows_.size());
}

bool CListCtrl::SetItemText(int row, int col, const char* text) {
    if (!valid_row(row) || !valid_column(col)) return false;
    std::vector<std::string>& cells = rows_[row].cells;
    // Fills any gap with empty cells so that the cell index matches the column index.
    if (col >= static_cast<int>(cells.size())) cells.resize(col + 1);
    cells[col] = text ? text : "";
    return true;
}

std::string CListCtrl::GetItemText(int row, int col) const {
    if (!valid_row(row) || col < 0) return std::string();
    const std::vector<std::string>& cells = rows_[row].cells;
    // A column past the row's stored cells reads as empty text.
    return col < static_cast<int>(cells.size()) ? cells[col] : std::string();
}

bool CListCtrl::SetItemData(int row, _iteminfo* data) {
    if (!valid_row(row)) return false;
    rows_[row].data = data;
    return true;
}

_iteminfo* CListCtrl::GetItemData(int row) const {
    return valid_row(row) ? rows_[row].data : nullptr;
}

int CListCtrl::GetItemImage(int row) const {
    return valid_row(row) ? rows_[row].image : -1;
}

bool CListCtrl::SetFocusRow(int row) {
    // -1 clears the focus; any other value must name an existing row.
    if (row != -1 && !valid_row(row)) return false;
    focus_ = row;
    return true;
}

// ---- CTreeCtrl ------------------------------------------------------------------

HTREEITEM CTreeCtrl::InsertItem(const char* text, int image, int selected_image, HTREEITEM parent,
                                uint32_t data) {
    // The tree owns every node through items_. Handles are raw pointers into those nodes and stay
    // valid until DeleteAllItems.
    auto owned = std::make_unique<_TREEITEM>();
    HTREEITEM item = owned.get();
    item->text = text ? text : "";
    item->image = image;
    item->selected_image = selected_image;
    item->data = data;
    item->parent = parent;
    // A null parent appends the item at the root level. New items always go after the existing
    // siblings, so insertion order is display order.
    HTREEITEM& first = parent ? parent->first_child : first_root_;
    HTREEITEM& last = parent ? parent->last_child : last_root_;
    if (last)
        last->next_sibling = item;
    else
        first = item;
    last = item;
    items_.push_back(std::move(owned));
    return item;
}

void CTreeCtrl::DeleteAllItems() {
    items_.clear();
    // Frees every handle given out so far, including any held elsewhere, such as hSys.
    first_root_ = last_root_ = selected_ = nullptr;
}

std::string CTreeCtrl::GetItemText(HTREEITEM item) const {
    return item ? item->text : std::string();
}

bool CTreeCtrl::SetItemData(HTREEITEM item, uint32_t data) {
    if (!item) return false;
    item->data = data;
    return true;
}

uint32_t CTreeCtrl::GetItemData(HTREEITEM item) const {
    return item ? item->data : 0;
}

bool CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selected_image) const {
    if (!item) return false;
    image = item->image;
    selected_image = item->selected_image;
    return true;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    return item ? item->parent : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    return item ? item->first_child : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    return item ? item->next_sibling : nullptr;
}

// Walks the tree depth first: a node's first child, else the next sibling of the node or of its
// nearest ancestor that has one. For a root A with children B and C, the order is A, B, C, then
// A's next sibling.
HTREEITEM CTreeCtrl::GetNextItemInOrder(HTREEITEM item) const {
    if (!item) return nullptr;
    if (item->first_child) return item->first_child;
    for (HTREEITEM up = item; up; up = up->parent)
        if (up->next_sibling) return up->next_sibling;
    return nullptr;
}

bool CTreeCtrl::Expand(HTREEITEM item) {
    if (!item) return false;
    item->expanded = true;
    return true;
}

// ---- CMenu ------------------------------------------------------------------------

bool CMenu::AppendMenu(unsigned flags, unsigned id, const char* text) {
    // Entries keep their insertion order. Duplicate ids are allowed, and lookups return the first
    // match.
    entries_.push_back(Entry{flags, id, text ? text : ""});
    return true;
}

std::string CMenu::GetMenuString(unsigned id) const {
    for (const Entry& entry : entries_)
        if (!(entry.flags & MF_SEPARATOR) && entry.id == id) return entry.text;
    return std::string();
}

bool CMenu::IsChoice(const Entry& entry) {
    // Id 0 is never a choice, and neither is a separator, grayed or disabled entry.
    return entry.id != 0 && !(entry.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

const CMenu::Entry* CMenu::FindChoice(unsigned id) const {
    // Entries that share the id but cannot be chosen are skipped, so a later enabled duplicate can
    // still match.
    for (const Entry& entry : entries_)
        if (entry.id == id && IsChoice(entry)) return &entry;
    return nullptr;
}
