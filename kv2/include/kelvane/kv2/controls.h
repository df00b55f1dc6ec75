// The controls that components fill: the option list, the machine tree and
// the choice menu. They are plain models; a window draws them, the text
// report prints them and the tests inspect them. The names follow the
// common-control operations the components were first written against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KV2_API __attribute__((visibility("default")))
#else
#define KV2_API
#endif

struct _iteminfo;

// ---- List ---------------------------------------------------------------------

// Column alignment (only left is used; kept for the view).
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
// Widths that size a column to its contents when set.
constexpr int LVSCW_AUTOSIZE = -1;
constexpr int LVSCW_AUTOSIZE_USEHEADER = -2;

class KV2_API CListCtrl {
public:
    struct Column {
        std::string text;
        int format = LVCFMT_LEFT;
        int width = 0;  // pixels
        bool autosized = false;  // last sized to its contents, not given a width
    };
    struct Row {
        std::vector<std::string> cells;  // one per column; missing cells read ""
        int image = -1;
        _iteminfo* data = nullptr;       // the option record, or null
    };

    // Pixel width of a text; the window replaces the estimate with its font's.
    using TextMeasure = int (*)(const std::string& text);
    static void set_text_measure(TextMeasure measure);
    static int text_width(const std::string& text);

    // Columns. A negative width sizes the column to its contents (header and
    // cells) at the moment of the call. Return the new index, or -1.
    int InsertColumn(int col, const char* heading, int format = LVCFMT_LEFT, int width = LVSCW_AUTOSIZE);
    bool DeleteColumn(int col);
    int GetColumnCount() const;
    std::string GetColumnText(int col) const;
    int GetColumnWidth(int col) const;
    bool SetColumnWidth(int col, int width);
    // Whether the column was last sized to its contents rather than given a
    // width (a stored one): the window sizes such a column again once its
    // rows are there.
    bool IsColumnAutoSized(int col) const;

    // Rows. InsertItem puts the row at index row (at the end when row is past
    // it) with text in column 0 and returns its index, or -1.
    int InsertItem(int row, const char* text, int image = -1, _iteminfo* data = nullptr);
    bool DeleteItem(int row);
    bool DeleteAllItems();
    int GetItemCount() const;
    bool SetItemText(int row, int col, const char* text);
    std::string GetItemText(int row, int col) const;
    bool SetItemData(int row, _iteminfo* data);
    _iteminfo* GetItemData(int row) const;
    int GetItemImage(int row) const;

    // The row with the focus, or -1.
    int GetFocusRow() const { return focus_; }
    bool SetFocusRow(int row);

private:
    bool valid_row(int row) const { return row >= 0 && row < GetItemCount(); }
    bool valid_column(int col) const { return col >= 0 && col < GetColumnCount(); }
    int content_width(int col) const;

    std::vector<Column> columns_;
    std::vector<Row> rows_;
    int focus_ = -1;
};

// ---- Tree ---------------------------------------------------------------------

// One tree item. Handles stay valid until the tree is cleared.
struct _TREEITEM {
    std::string text;
    int image = 0;
    int selected_image = 0;
    uint32_t data = 0;  // the item's data word
    bool expanded = false;
    _TREEITEM* parent = nullptr;
    _TREEITEM* first_child = nullptr;
    _TREEITEM* last_child = nullptr;
    _TREEITEM* next_sibling = nullptr;
};
using HTREEITEM = _TREEITEM*;
// Parent handle for top-level items.
inline constexpr HTREEITEM TVI_ROOT = nullptr;

class KV2_API CTreeCtrl {
public:
    // Appends an item as the last child of parent (TVI_ROOT: top level).
    HTREEITEM InsertItem(const char* text, int image, int selected_image, HTREEITEM parent = TVI_ROOT,
                         uint32_t data = 0);
    void DeleteAllItems();
    int GetCount() const { return static_cast<int>(items_.size()); }

    std::string GetItemText(HTREEITEM item) const;
    bool SetItemData(HTREEITEM item, uint32_t data);
    uint32_t GetItemData(HTREEITEM item) const;
    bool GetItemImage(HTREEITEM item, int& image, int& selected_image) const;

    HTREEITEM GetRootItem() const { return first_root_; }
    HTREEITEM GetParentItem(HTREEITEM item) const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    // The item after item in a depth-first walk (children before siblings), or null.
    HTREEITEM GetNextItemInOrder(HTREEITEM item) const;

    bool Expand(HTREEITEM item);
    HTREEITEM GetSelectedItem() const { return selected_; }
    // Only records the selection; the dialog's logic reacts to the change.
    void SetSelectedItem(HTREEITEM item) { selected_ = item; }

private:
    std::vector<std::unique_ptr<_TREEITEM>> items_;
    HTREEITEM first_root_ = nullptr;
    HTREEITEM last_root_ = nullptr;
    HTREEITEM selected_ = nullptr;
};

// ---- Choice menu ----------------------------------------------------------------

constexpr unsigned MF_STRING = 0x0000;
constexpr unsigned MF_GRAYED = 0x0001;
constexpr unsigned MF_DISABLED = 0x0002;
constexpr unsigned MF_SEPARATOR = 0x0800;

class KV2_API CMenu {
public:
    struct Entry {
        unsigned flags = MF_STRING;
        unsigned id = 0;  // command; 0 is never a choice
        std::string text;
    };

    bool AppendMenu(unsigned flags, unsigned id, const char* text);
    int GetMenuItemCount() const { return static_cast<int>(entries_.size()); }
    // Text of the first entry with this command, or "" when there is none.
    std::string GetMenuString(unsigned id) const;
    // The entries a user can pick: not separators, not grayed or disabled.
    static bool IsChoice(const Entry& entry);
    // The first entry with this command that a user can pick, or null.
    const Entry* FindChoice(unsigned id) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};
using HMENU = CMenu*;
