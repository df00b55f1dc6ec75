#include "controller_window.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <cstdio>

#include "kelvane/uikit/toolkit.h"

namespace kvctrl {

QIcon tray_picture() {
    QIcon icon;
    icon.addFile(QStringLiteral(":/kvctrl/tray_16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/kvctrl/tray_32.png"), QSize(32, 32));
    return icon;
}

ControllerWindow::ControllerWindow(kv::platform::RegistryStore& store, const std::string& program_dir,
                                   kv::platform::WindowListener* listener)
    : warn([](const std::string& text) { kvui::show_warning(kControlTitle, text); }),
      logic_(*this, store, program_dir),
      listener_(listener) {}

ControllerWindow::~ControllerWindow() = default;

void ControllerWindow::create() {
    icon_.setIcon(tray_picture());
    icon_.setToolTip(QString::fromLatin1(kIconTip));
    // The menu opens on a right click only; a left click does nothing.
    icon_.setContextMenu(&menu_);
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { rebuild_menu(); });
    rebuild_menu();
    // A notification area that appears later (early in a login) still gets
    // the icon; the offscreen platform never has one.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) icon_.show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fprintf(stderr,
                     "kvctrl: no notification area here; the controller runs hidden (kvctrl --toggle-cooler, "
                     "kvctrl --quit)\n");

    if (listener_ && listener_->fd() >= 0) {
        messages_ = std::make_unique<QSocketNotifier>(listener_->fd(), QSocketNotifier::Read);
        QObject::connect(messages_.get(), &QSocketNotifier::activated, [this] {
            // The sender (kvctrl --quit, --toggle-cooler) waits for the answer.
            if (listener_->fd() >= 0) {
                const std::string request = listener_->accept_request();
                listener_->answer(logic_.message(request));
            }
        });
    }
    logic_.start();
}

void ControllerWindow::rebuild_menu() {
    menu_.clear();
    for (const MenuEntry& entry : logic_.menu()) {
        if (entry.command == 0) {
            menu_.addSeparator();
            continue;
        }
        QAction* action = menu_.addAction(QString::fromLatin1(entry.label.c_str()));
        // Only the entry that is on carries a check mark, as in the classic menu.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        const unsigned command = entry.command;
        QObject::connect(action, &QAction::triggered, [this, command] {
            logic_.command(command);
            // The icon's user reads no standard error: a cooler switched from
            // the menu that will not be remembered is said once a run.
            if (command == ID_COOLER && !logic_.save_error().empty() && !unsaved_said_) {
                unsaved_said_ = true;
                warn("The cooler's state could not be saved: " + logic_.save_error() +
                     ". It stays as it is until the controller ends.");
            }
        });
    }
}

int64_t ControllerWindow::start_program(const std::string& path) {
    qint64 pid = 0;
    if (!QProcess::startDetached(QString::fromLocal8Bit(path.c_str()), {}, {}, &pid)) {
        std::fprintf(stderr, "kvctrl: cannot start %s\n", path.c_str());
        return 0;
    }
    return pid;
}

void ControllerWindow::destroy_window() {
    icon_.hide();
    // Gone from the window directory at once, as a destroyed window is.
    if (messages_) messages_->setEnabled(false);
    if (listener_) listener_->close();
    QCoreApplication::quit();
}

}  // namespace kvctrl
