// The monitor window: one panel per hosted module with its title, its text
// and a small chart of its recent values, refreshed every second. A context
// menu adds, removes and configures modules.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "monitor_host.h"

class QLabel;
class QPainter;
class QMenu;
class QVBoxLayout;

namespace monview {

class SettingsSheet;

// One module's title, text and chart. It takes the keyboard focus (Tab, the
// arrow keys move it on) and shows it with a dotted frame.
class ValuePanel : public QWidget {
    Q_OBJECT
public:
    ValuePanel(const Instance& instance, int width, QWidget* parent = nullptr);
    void show_instance(const Instance& instance);
    QString title() const { return title_; }
    QString text() const { return text_; }
    QSize sizeHint() const override;

signals:
    // Shift+F10 or the Menu key while the panel has the focus.
    void menuKeyPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void draw_history(QPainter& p, const QRect& chart, double top) const;

    QString title_;
    QString text_;
    std::vector<double> history_;
    bool percentage_ = false;
    int width_;
};

class MonitorWindow : public QWidget {
    Q_OBJECT
public:
    explicit MonitorWindow(MonitorHost& host, QWidget* parent = nullptr);

    MonitorHost& host() { return host_; }
    const std::vector<ValuePanel*>& panels() const { return panels_; }
    QTimer& timer() { return timer_; }

    // The context menu's commands.
    void add_module(int module_id);
    void remove_module(size_t index);
    // Runs the settings sheet of a module; true when the user confirmed it.
    bool open_settings(size_t index);
    // The menu for a click on the panel at index (-1: beside every panel).
    QMenu* make_context_menu(int index, QWidget* parent);
    // The context menu of the panel at index (-1: the window's), opened at
    // a point of the window, as the keyboard opens it.
    void open_context_menu(int index, QPoint at);
    // The panels' width: at least the window's title in a title bar's font,
    // with room for the window manager's buttons.
    int panel_width() const;
    // What the empty window says.
    QLabel* hint() const { return hint_; }

    // How the sheet is run: modally, unless a test drives it.
    std::function<int(SettingsSheet&)> run_sheet;
    // How a warning is shown: in a box where somebody sees it, unless a test
    // takes it.
    std::function<void(const std::string&)> warn;

signals:
    void firstPainted();

public slots:
    void refresh();
    // The window directory's messages: "raise" and "close".
    void handle_message(const QString& message);
    // Shows the window, restores it when minimised and brings it forward.
    void bring_forward();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild_panels();
    // Says once a run that the list or a monitor's settings could not be stored.
    void say_unsaved(const std::string& what, const std::string& why);

    MonitorHost& host_;
    QVBoxLayout* layout_;
    QLabel* hint_ = nullptr;
    std::vector<ValuePanel*> panels_;
    QTimer timer_;
    bool painted_ = false;
    bool unsaved_said_ = false;
};

}  // namespace monview
