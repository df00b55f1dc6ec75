// The main window: a frameless dialog whose whole surface is the skin, with
// the machine tree, the option list, the info pane, four skin buttons and
// the painted close and About buttons. It draws and routes events; what they
// do is the host's dialog logic.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "kelvane/uikit/dialog_units.h"
#include "kelvane/kv2/dialog_logic.h"
#include "option_list.h"
#include "skin_widgets.h"

namespace kv2ui {

// Window width / 666 and window height / 343: skin design space to window pixels.
extern float g_scaleX;
extern float g_scaleY;

class CMainDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the window, lets the logic build the tree and the components
    // hang their items, and shows the tree (the dialog's start).
    CMainDialog(kv2::MainDialogLogic& logic, kvui::DialogUnits units = kvui::DialogUnits::for_font(kvui::dialog_font()),
                QWidget* parent = nullptr);
    ~CMainDialog() override;

    kv2::MainDialogLogic& logic() { return m_logic; }
    const kvui::DialogUnits& units() const { return m_units; }
    // The skin stretched to the window (drawn once, copied from then on).
    const QPixmap& skin() const { return m_skinDC; }
    int pressed() const { return m_pressed; }
    QRect close_rect() const { return m_closeRect; }
    QRect about_rect() const { return m_aboutRect; }

    QTreeWidget* tree() { return m_tree; }
    OptionListView* list() { return m_list; }
    CInfoPane* info_pane() { return m_infoPane; }
    // The skin button with this control id (1, 2, 1003, 1007), or null.
    CSkinButton* button(int id);
    // The tree view's item for a host tree item, and back.
    QTreeWidgetItem* view_item(HTREEITEM item) const;
    HTREEITEM tree_item(QTreeWidgetItem* item) const;
    // Selects a host tree item as a click in the tree would, showing it.
    void select(HTREEITEM item);
    // Puts the focus on a row of the list as a click on it would.
    void focus_row(int row);

    // How the About and Options dialogs are run (modal, no parent).
    std::function<void()> run_about;
    std::function<void()> run_options;

public slots:
    void reject() override;  // Cancel, Escape, the close button, "close"
    void on_ok();
    void on_optimize();
    void on_options();
    // A choice click in the list.
    void on_click_list(int row, int column, QPoint point);
    // A key that opens the focused row's choice menu.
    void on_choice_key(int row);
    // Brings the window forward and restores it when minimised.
    void bring_forward();
    // The list changed wholesale (new component, Optimize, Options).
    void list_changed();

signals:
    // After the first paint has been put on the screen.
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void build_skin();
    void fill_tree_view();
    void on_tree_selection(QTreeWidgetItem* current);
    void on_focus_row(int row);
    void set_pressed(int pressed);
    // The choice menu of a row at a point of the list's viewport.
    void run_choice_menu(int row, int column, QPoint point);

    kv2::MainDialogLogic& m_logic;
    kvui::DialogUnits m_units;
    int m_pressed = 0;  // 0 none, 1 the close button, 2 the About button
    QRect m_closeRect;
    QRect m_aboutRect;
    QPixmap m_skinDC;
    QTreeWidget* m_tree = nullptr;
    OptionListView* m_list = nullptr;
    CInfoPane* m_infoPane = nullptr;
    QFont m_listFont;
    std::map<int, CSkinButton*> m_buttons;
    std::map<HTREEITEM, QTreeWidgetItem*> m_viewItems;
    bool m_filling = false;
    bool m_painted = false;
    // Moving the window by its surface.
    QPoint m_pressPoint;
    bool m_moving = false;
};

}  // namespace kv2ui
