#include "main_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <map>

#include "about_dialog.h"
#include "kelvane/kv2/host.h"
#include "kelvane/uikit/qt.h"
#include "main_layout.h"
#include "options_dialog.h"
#include "pictures.h"

namespace kv2ui {

float g_scaleX = 1.0f;
float g_scaleY = 1.0f;

namespace {

QRect place(const kvui::DialogUnits& units, const ControlLayout& layout) {
    return units.rect(layout.x, layout.y, layout.width, layout.height);
}

QString text_of(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// A design-space rectangle in window pixels; products truncated toward zero.
QRect scaled_rect(int left, int top, int right, int bottom) {
    QPoint top_left(static_cast<int>(left * g_scaleX), static_cast<int>(top * g_scaleY));
    QPoint bottom_right(static_cast<int>(right * g_scaleX), static_cast<int>(bottom * g_scaleY));
    return QRect(top_left, bottom_right - QPoint(1, 1));
}

// Columns sized to their contents are measured in the list's font.
const QFont* g_listFont = nullptr;
int list_text_width(const std::string& text) {
    // Plus the cell's margins, as the host's own estimate counts them.
    return QFontMetrics(*g_listFont).horizontalAdvance(text_of(text)) + 12;
}

}  // namespace

CMainDialog::CMainDialog(kv2::MainDialogLogic& logic, kvui::DialogUnits units, QWidget* parent)
    : QDialog(parent), m_logic(logic), m_units(units) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QString::fromLatin1(kv2::kMainTitle));
    setWindowIcon(application_icon());
    QFont font = kvui::dialog_font();
    font.setPixelSize(units.font_pixels());
    setFont(font);

    setFixedSize(m_units.x(kDialogWidth), m_units.y(kDialogHeight));
    g_scaleX = static_cast<float>(width()) / kSkinWidth;
    g_scaleY = static_cast<float>(height()) / kSkinHeight;
    m_closeRect = scaled_rect(kCloseLeft, kCloseTop, kCloseRight, kCloseBottom);
    m_aboutRect = scaled_rect(kAboutLeft, kAboutTop, kAboutRight, kAboutBottom);
    build_skin();

    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(place(m_units, kTreeLayout));
    m_tree->setHeaderHidden(true);
    // The tree's styles: buttons and lines below the root, none at the
    // root itself; long names are not shortened, the tree scrolls sideways.
    m_tree->setRootIsDecorated(false);
    m_tree->setTextElideMode(Qt::ElideNone);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setFont(font);

    m_list = new OptionListView(m_logic.list(), m_logic.app().m_presets, this);
    m_list->setGeometry(place(m_units, kListLayout));
    m_list->setFont(font);
    m_listFont = font;
    g_listFont = &m_listFont;
    CListCtrl::set_text_measure(list_text_width);

    m_infoPane = new CInfoPane(this);
    m_infoPane->setGeometry(place(m_units, kInfoLayout));

    for (const ButtonLayout& layout : kButtons) {
        auto* button = new CSkinButton(QString::fromLatin1(layout.text), this);
        button->setGeometry(place(m_units, layout.place));
        m_buttons[layout.place.id] = button;
    }
    m_buttons[1]->setDefault(true);
    connect(m_buttons[1003], &QPushButton::clicked, this, &CMainDialog::on_optimize);
    connect(m_buttons[1], &QPushButton::clicked, this, &CMainDialog::on_ok);
    connect(m_buttons[2], &QPushButton::clicked, this, &CMainDialog::reject);
    connect(m_buttons[1007], &QPushButton::clicked, this, &CMainDialog::on_options);

    run_about = [] {
        CAboutDialog about;
        about.exec();
    };
    run_options = [this] {
        COptionsDialog options(&m_logic);
        if (options.exec() == QDialog::Accepted) list_changed();
    };

    // The host's part of the start: the tree, the message when no component
    // was kept, the components' items.
    m_logic.init();
    fill_tree_view();
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { on_tree_selection(current); });
    connect(m_list, &OptionListView::focusChanged, this, &CMainDialog::on_focus_row);
    connect(m_list, &OptionListView::cellClicked, this, &CMainDialog::on_click_list);
    connect(m_list, &OptionListView::choiceKeyPressed, this, &CMainDialog::on_choice_key);
    // The keyboard starts in the tree, on its first item.
    m_tree->setFocus();

    // Centred on the screen, as the window has no frame to be placed by.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

CMainDialog::~CMainDialog() {
    CListCtrl::set_text_measure(nullptr);
    g_listFont = nullptr;
}

void CMainDialog::build_skin() {
    // Stretched once; every later paint copies from it.
    QImage skin = skin_picture();
    m_skinDC = QPixmap(size());
    m_skinDC.fill(Qt::darkGray);
    QPainter painter(&m_skinDC);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (!skin.isNull()) painter.drawImage(m_skinDC.rect(), skin);
}

void CMainDialog::fill_tree_view() {
    m_filling = true;
    m_tree->clear();
    m_viewItems.clear();
    CTreeCtrl& tree = m_logic.tree();
    // Each picture is loaded once; the items that show it share it.
    std::map<int, QIcon> icons;
    auto icon_of = [&icons](int index) -> const QIcon& {
        auto found = icons.find(index);
        if (found == icons.end()) found = icons.emplace(index, icon_at(index)).first;
        return found->second;
    };
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextItemInOrder(item)) {
        HTREEITEM parent = tree.GetParentItem(item);
        auto* view = parent ? new QTreeWidgetItem(m_viewItems.at(parent)) : new QTreeWidgetItem(m_tree);
        QString text = text_of(tree.GetItemText(item));
        view->setText(0, text);
        view->setToolTip(0, text);
        int image = 0, selected_image = 0;
        tree.GetItemImage(item, image, selected_image);
        QIcon icon = icon_of(image);
        if (selected_image != image) icon.addPixmap(icon_of(selected_image).pixmap(16), QIcon::Selected);
        view->setIcon(0, icon);
        view->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(item)));
        m_viewItems[item] = view;
    }
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextItemInOrder(item))
        if (item->expanded) m_viewItems[item]->setExpanded(true);
    // The first item is selected, so the keyboard has a place to start
    // from; it is no component's, so no list is shown yet.
    m_tree->setCurrentItem(m_tree->topLevelItem(0));
    m_filling = false;
}

CSkinButton* CMainDialog::button(int id) {
    auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second;
}

QTreeWidgetItem* CMainDialog::view_item(HTREEITEM item) const {
    auto found = m_viewItems.find(item);
    return found == m_viewItems.end() ? nullptr : found->second;
}

HTREEITEM CMainDialog::tree_item(QTreeWidgetItem* item) const {
    return item ? reinterpret_cast<HTREEITEM>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

void CMainDialog::select(HTREEITEM item) {
    QTreeWidgetItem* view = view_item(item);
    if (!view) return;
    for (QTreeWidgetItem* up = view->parent(); up; up = up->parent()) up->setExpanded(true);
    m_tree->setCurrentItem(view);
    m_tree->scrollToItem(view);
}

void CMainDialog::focus_row(int row) {
    m_list->setCurrentIndex(m_list->list_model().index(row, 0));
}

void CMainDialog::on_tree_selection(QTreeWidgetItem* current) {
    if (m_filling) return;
    m_logic.select_item(tree_item(current));
    list_changed();
}

void CMainDialog::list_changed() {
    m_list->reload();
}

void CMainDialog::on_focus_row(int row) {
    m_logic.focus_row(row);
    m_infoPane->set_texts(text_of(m_logic.info_title()), QString::fromLocal8Bit(m_logic.info_body()));
}

void CMainDialog::on_click_list(int row, int column, QPoint point) {
    if (!m_logic.takes_choices(column)) return;
    // Only the arrow's corner, the last 12 pixels of the cell, opens the menu.
    QRect label = m_list->label_rect(row, column);
    if (point.x() < label.x() + label.width() - 12) return;
    run_choice_menu(row, column, point);
}

void CMainDialog::on_choice_key(int row) {
    if (!m_logic.takes_choices(g_cfgarrow)) return;
    // The menu opens at the arrow's corner, where a click would open it.
    m_list->scrollTo(m_list->list_model().index(row, 0));
    QRect label = m_list->label_rect(row, g_cfgarrow);
    run_choice_menu(row, g_cfgarrow, QPoint(label.right() - 4, label.bottom()));
}

void CMainDialog::run_choice_menu(int row, int column, QPoint point) {
    CMenu* choices = m_logic.open_choice_menu(row, column);
    if (!choices || choices->GetMenuItemCount() == 0) return;

    QMenu menu(this);
    menu.setFont(font());  // the dialog's, not the application's larger one
    for (const CMenu::Entry& entry : choices->entries()) {
        if (entry.flags & MF_SEPARATOR) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(text_of(entry.text));
        action->setData(entry.id);
        action->setEnabled(CMenu::IsChoice(entry));
    }
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(point));
    if (!chosen) return;  // dismissed: nothing changes
    m_logic.choose(row, chosen->data().toUInt());
    m_list->cells_changed();
}

void CMainDialog::on_optimize() {
    m_logic.optimize();
    list_changed();
}

void CMainDialog::on_ok() {
    m_logic.ok();
    list_changed();
    accept();
}

void CMainDialog::reject() {
    m_logic.cancel();
    list_changed();
    QDialog::reject();
}

void CMainDialog::on_options() {
    if (run_options) run_options();
}

void CMainDialog::bring_forward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

// ---- The skin and its painted buttons ----------------------------------------------

void CMainDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_skinDC);
    // The held button's pressed picture, loaded and stretched only while held.
    if (m_pressed == 1) painter.drawImage(m_closeRect, close_pressed_picture());
    if (m_pressed == 2) painter.drawImage(m_aboutRect, about_pressed_picture());
    if (!m_painted) {
        m_painted = true;
        QTimer::singleShot(0, this, &CMainDialog::firstPainted);
    }
}

void CMainDialog::set_pressed(int pressed) {
    if (pressed == m_pressed) return;
    m_pressed = pressed;
    repaint(m_closeRect);
    repaint(m_aboutRect);
}

void CMainDialog::keyPressEvent(QKeyEvent* event) {
    // F1 opens About, as a click on the painted "?" does; the controls pass it on.
    if (event->key() == Qt::Key_F1 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (run_about) run_about();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CMainDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    QPoint point = kvui::position(*event);
    if (m_closeRect.contains(point))
        set_pressed(1);
    else if (m_aboutRect.contains(point))
        set_pressed(2);
    // Any point of the surface may start moving the window.
    m_pressPoint = kvui::global_position(*event) - frameGeometry().topLeft();
    m_moving = false;
    event->accept();
}

void CMainDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QDialog::mouseMoveEvent(event);
    QPoint global = kvui::global_position(*event);
    if (!m_moving) {
        QPoint travelled = global - frameGeometry().topLeft() - m_pressPoint;
        if (travelled.manhattanLength() < QApplication::startDragDistance()) return;
        m_moving = true;
        // A press that turns into moving the window is no click on a button.
        set_pressed(0);
        // Where the window system moves windows itself (Wayland, most X11
        // window managers) it takes over until the button is released.
        if (windowHandle() && windowHandle()->startSystemMove()) return;
    }
    move(global - m_pressPoint);
}

void CMainDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mouseReleaseEvent(event);
    int held = m_pressed;
    set_pressed(0);
    QPoint point = kvui::position(*event);
    if (m_moving) {
        m_moving = false;
        return;
    }
    if (held == 1 && m_closeRect.contains(point))
        reject();
    else if (held == 2 && m_aboutRect.contains(point) && run_about)
        run_about();
}

}  // namespace kv2ui
