// The monitor window: one panel per hosted module with its title, its text
// and a small chart of its recent values, refreshed every second. A context
// menu adds, removes and configures modules.
#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "monitor_host.h"

class QMenu;
class QVBoxLayout;

namespace monview {

class SettingsSheet;

// One module's title, text and chart.
class ValuePanel : public QWidget {
    Q_OBJECT
public:
    ValuePanel(const Instance& instance, QWidget* parent = nullptr);
    void show_instance(const Instance& instance);
    QString title() const { return title_; }
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString text_;
    std::vector<double> history_;
    bool percentage_ = false;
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

    // How the sheet is run: modally, unless a test drives it.
    std::function<int(SettingsSheet&)> run_sheet;

signals:
    void firstPainted();

public slots:
    void refresh();
    // The window directory's messages: "raise" and "close".
    void handle_message(const QString& message);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild_panels();

    MonitorHost& host_;
    QVBoxLayout* layout_;
    std::vector<ValuePanel*> panels_;
    QTimer timer_;
    bool painted_ = false;
};

}  // namespace monview
