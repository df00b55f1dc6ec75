#include "option_list.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "kelvane/kv2/dialog_logic.h"
#include "kelvane/uikit/qt.h"
#include "skin_widgets.h"

namespace kv2ui {

namespace {

// The label starts a little inside its cell, as the text of a report view does.
constexpr int kLabelInset = 2;
constexpr int kArrowSize = 8;

QString text_of(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The rows' font for the host's shortening rule, which takes a plain function.
const QFontMetrics* g_rowMetrics = nullptr;
int row_text_width(const std::string& text) {
    return g_rowMetrics ? g_rowMetrics->horizontalAdvance(text_of(text)) : static_cast<int>(text.size()) * 6;
}

// Fixed-height rows, a little taller than the font, as the rows of a report
// view are.
class RowHeight : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(0, option.fontMetrics.height() + 4);
    }
};

}  // namespace

// ---- Model ----------------------------------------------------------------------

OptionListModel::OptionListModel(CListCtrl& list, QObject* parent) : QAbstractTableModel(parent), m_list(list) {}

int OptionListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_list.GetItemCount();
}

int OptionListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_list.GetColumnCount();
}

QVariant OptionListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return QVariant();
    return text_of(m_list.GetItemText(index.row(), index.column()));
}

QVariant OptionListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return text_of(m_list.GetColumnText(section));
}

void OptionListModel::reload() {
    beginResetModel();
    endResetModel();
}

void OptionListModel::cells_changed() {
    if (rowCount() > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::DisplayRole});
}

// ---- View -----------------------------------------------------------------------

OptionListView::OptionListView(CListCtrl& list, const uint32_t& presets, QWidget* parent)
    : QTreeView(parent), m_model(list), m_presets(presets) {
    setModel(&m_model);
    setItemDelegate(new RowHeight(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setIndentation(0);
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    // A column the user widens keeps its width when the component saves it.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_reloading) m_model.list().SetColumnWidth(column, width);
    });
}

void OptionListView::reload() {
    m_reloading = true;
    m_model.reload();
    CListCtrl& list = m_model.list();
    for (int column = 0; column < list.GetColumnCount(); ++column) {
        // A column without a stored width is as wide as its longest text now
        // that every row is there, measured in the list's font.
        if (list.IsColumnAutoSized(column)) list.SetColumnWidth(column, LVSCW_AUTOSIZE);
        header()->resizeSection(column, list.GetColumnWidth(column));
    }
    int focus = list.GetFocusRow();
    if (focus >= 0 && focus < list.GetItemCount()) setCurrentIndex(m_model.index(focus, 0));
    m_reloading = false;
    viewport()->update();
}

void OptionListView::size_columns_to_contents() {
    CListCtrl& list = m_model.list();
    for (int column = 0; column < list.GetColumnCount(); ++column) {
        list.SetColumnWidth(column, LVSCW_AUTOSIZE);
        header()->resizeSection(column, list.GetColumnWidth(column));
    }
}

void OptionListView::cells_changed() {
    m_model.cells_changed();
    viewport()->update();
}

int OptionListView::text_width(const QString& text) const {
    return fontMetrics().horizontalAdvance(text);
}

QRect OptionListView::label_rect(int row, int column) const {
    QRect row_rect = visualRect(m_model.index(row, 0));
    QRect cell(header()->sectionViewportPosition(column), row_rect.top(), header()->sectionSize(column),
               row_rect.height());
    return cell.adjusted(kLabelInset, 0, 0, 0);
}

void OptionListView::drawRow(QPainter* painter, const QStyleOptionViewItem&, const QModelIndex& index) const {
    const bool focused = index.row() == m_model.list().GetFocusRow();
    painter->save();
    painter->setFont(font());
    QFontMetrics metrics(font());
    g_rowMetrics = &metrics;
    for (int column = 0; column < m_model.columnCount(); ++column) draw_cell(*painter, index.row(), column, focused);
    g_rowMetrics = nullptr;
    painter->restore();
}

void OptionListView::draw_cell(QPainter& painter, int row, int column, bool focused) const {
    const QPalette& colours = palette();
    const bool highlight = focused && column == 0;
    QColor fill = highlight ? colours.color(QPalette::Active, QPalette::Highlight) : QColor(Qt::white);
    QColor ink = highlight ? colours.color(QPalette::Active, QPalette::HighlightedText)
                           : colours.color(QPalette::Active, QPalette::WindowText);

    std::string text = m_model.list().GetItemText(row, column);
    QRect rect = label_rect(row, column);
    // The first cell's highlight covers its text only.
    if (column == 0) rect.setWidth(row_text_width(text) + 1);
    painter.fillRect(rect, fill);

    text = kv2::shorten_to_fit(text, rect.width(), row_text_width);
    painter.setPen(ink);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text_of(text));

    if (focused && column == g_cfgarrow && m_presets == 0) {
        // The choice arrow in the cell's corner (right and bottom are the
        // first pixels outside the rectangle), and a sunken edge round the cell.
        const int right = rect.x() + rect.width();
        const int bottom = rect.y() + rect.height();
        const QPoint corners[3] = {{right - kArrowSize, bottom}, {right, bottom}, {right, bottom - kArrowSize}};
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::red);
        painter.drawPolygon(corners, 3);
        painter.restore();
        draw_edge(painter, rect, Edge::SunkenInner);
    }
}

void OptionListView::mousePressEvent(QMouseEvent* event) {
    QTreeView::mousePressEvent(event);
    m_pressed = event->button() == Qt::LeftButton ? indexAt(kvui::position(*event)) : QModelIndex();
}

void OptionListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    QPoint point = kvui::position(*event);
    QModelIndex index = indexAt(point);
    QPersistentModelIndex pressed = m_pressed;
    m_pressed = QModelIndex();
    if (!index.isValid() || index != pressed) return;
    emit cellClicked(index.row(), index.column(), point);
}

void OptionListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // The keypad's plus, or the main keyboard's (Shift on many layouts).
    if ((mods & ~Qt::ShiftModifier) == Qt::ControlModifier && key == Qt::Key_Plus) {
        // Every column as wide as its longest text, as the list control
        // does on Ctrl+Plus: the keyboard's way to widen a column whose
        // stored width now cuts its text. The widths are saved with the list.
        event->accept();
        size_columns_to_contents();
        return;
    }
    const bool opens = (mods == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_F4 || key == Qt::Key_Menu)) ||
                       (mods == Qt::AltModifier && key == Qt::Key_Down) ||
                       (mods == Qt::ShiftModifier && key == Qt::Key_F10);
    if (!opens) return QTreeView::keyPressEvent(event);
    event->accept();
    if (currentIndex().isValid()) emit choiceKeyPressed(currentIndex().row());
}

void OptionListView::contextMenuEvent(QContextMenuEvent* event) {
    // The Menu key where the platform turns it into a context-menu request.
    if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid()) {
        event->accept();
        emit choiceKeyPressed(currentIndex().row());
        return;
    }
    QTreeView::contextMenuEvent(event);
}

void OptionListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    if (!m_reloading && current.isValid() && current.row() != previous.row()) emit focusChanged(current.row());
    viewport()->update();
}

}  // namespace kv2ui
