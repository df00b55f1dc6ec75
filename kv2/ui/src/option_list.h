// The option list: a report view of the host's list model whose rows are
// drawn by the main window's rules (focus highlight over the first cell's
// text, shortened texts, the red choice arrow).
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>

#include "kelvane/kv2.h"

namespace kv2ui {

// The host's CListCtrl as a table for the view. The host's model does not
// announce changes; the window calls reload() or cells_changed() after every
// step that may have changed it.
class OptionListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit OptionListModel(CListCtrl& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rows or columns came or went.
    void reload();
    // Only cell texts changed.
    void cells_changed();
    CListCtrl& list() const { return m_list; }

private:
    CListCtrl& m_list;
};

class OptionListView : public QTreeView {
    Q_OBJECT
public:
    // presets: whether predefined settings are in use (no arrow then).
    OptionListView(CListCtrl& list, const uint32_t& presets, QWidget* parent = nullptr);

    OptionListModel& list_model() { return m_model; }
    // Shows the model anew: rows, columns, their widths and the focused row.
    void reload();
    void cells_changed();
    // Every column as wide as its longest text (Ctrl+Plus).
    void size_columns_to_contents();

    // The rectangle of a cell's label in viewport coordinates.
    QRect label_rect(int row, int column) const;
    // Pixel width of a text in the rows' font.
    int text_width(const QString& text) const;

signals:
    // A left click released over the cell it was pressed on (viewport point).
    void cellClicked(int row, int column, QPoint point);
    // The focus moved to row (the user moved it).
    void focusChanged(int row);
    // A key that opens the focused row's choice menu: Space, F4, Alt+Down,
    // Shift+F10 or the Menu key.
    void choiceKeyPressed(int row);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void draw_cell(QPainter& painter, int row, int column, bool focused) const;

    OptionListModel m_model;
    const uint32_t& m_presets;
    QPersistentModelIndex m_pressed;
    bool m_reloading = false;
};

}  // namespace kv2ui
