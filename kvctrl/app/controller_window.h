// The controller's window in Qt: a hidden object that owns the
// notification-area icon, builds the menu each time it opens, starts the
// other programs and takes the messages of the window directory. All the
// deciding is ControllerLogic's.
#pragma once

#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "kelvane/kvctrl/controller.h"
#include "kelvane/platform/window_directory.h"

namespace kvctrl {

class ControllerWindow : public ControllerHost {
public:
    // listener: the controller's name in the window directory, or null when
    // it could not be taken.
    ControllerWindow(kv::platform::RegistryStore& store, const std::string& program_dir,
                     kv::platform::WindowListener* listener);
    ~ControllerWindow() override;

    // Window creation: the icon, then the settings, the monitor and the cooler.
    void create();

    ControllerLogic& logic() { return logic_; }
    QSystemTrayIcon& icon() { return icon_; }
    // The icon's menu; its entries are made again each time it opens.
    QMenu& menu() { return menu_; }

    int64_t start_program(const std::string& path) override;
    void destroy_window() override;

    // How a warning is shown: in a box where somebody sees it, unless a test
    // takes it.
    std::function<void(const std::string&)> warn;

private:
    void rebuild_menu();

    ControllerLogic logic_;
    QMenu menu_;
    QSystemTrayIcon icon_;
    kv::platform::WindowListener* listener_;
    std::unique_ptr<QSocketNotifier> messages_;
    bool unsaved_said_ = false;
};

// The icon's picture, drawn at build time.
QIcon tray_picture();

}  // namespace kvctrl
