// The property sheet that holds a module's settings page. OK hands the page
// to its module, which reads it back; the host then saves the settings.
#pragma once

#include <QDialog>
#include <vector>

#include "monitor_host.h"

class QTabWidget;

namespace monview {

class PageView;

class SettingsSheet : public QDialog {
    Q_OBJECT
public:
    SettingsSheet(MonitorHost& host, size_t index, QWidget* parent = nullptr);

    PageView* page_view() const { return view_; }
    QTabWidget* tabs() const { return tabs_; }

public slots:
    void accept() override;

private:
    MonitorHost& host_;
    size_t index_;
    QTabWidget* tabs_ = nullptr;
    PageView* view_ = nullptr;
    // The page's choices as the dialog's start set them.
    std::vector<int> initial_choices_;
};

}  // namespace monview
