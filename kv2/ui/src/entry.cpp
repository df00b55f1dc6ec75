// The two entry points kv2 looks up in this library: the interactive program
// with its main window, and the screenshot.
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "application.h"
#include "kelvane/kv2.h"
#include "kelvane/kv2/dialog_logic.h"
#include "kelvane/kv2/host.h"
#include "kelvane/kv2ui/entry.h"
#include "kelvane/kv2ui/tree_path.h"
#include "kelvane/kv2ui/window_directory.h"
#include "kelvane/platform/system.h"
#include "kelvane/uikit/display.h"
#include "main_dialog.h"

namespace kv2ui {

namespace {

void copy_text(const std::string& text, char* buffer, unsigned size) {
    if (!buffer || size == 0) return;
    std::snprintf(buffer, size, "%s", text.c_str());
}

using kv::platform::env;

// With $KV2_EXIT_AFTER_FIRST_PAINT set, the window tells when its first paint
// is done and closes as Cancel does: the start-up benchmark's measure.
void watch_first_paint(CMainDialog& dialog) {
    if (env("KV2_EXIT_AFTER_FIRST_PAINT").empty()) return;
    QObject::connect(&dialog, &CMainDialog::firstPainted, &dialog, [&dialog] {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(stderr, "kv2: first paint at %lld ns\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        dialog.reject();
    });
}

// Messages from other copies: "raise" brings the window forward, "close"
// closes it as Cancel does, with any dialog it has open.
void handle_message(CMainDialog& dialog, const std::string& message) {
    if (message == "raise") {
        dialog.bring_forward();
    } else if (message == "close") {
        for (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &dialog;
             modal = QApplication::activeModalWidget()) {
            auto* box = qobject_cast<QDialog*>(modal);
            if (!box) break;
            box->reject();
            QApplication::processEvents();
            if (QApplication::activeModalWidget() == modal) break;
        }
        dialog.reject();
    }
}

void run_main_dialog(CKv2App& app) {
    WindowListener listener;
    std::string error;
    switch (listener.listen(kv2::kMainTitle, error)) {
    case WindowListener::Result::Taken:
        // Another copy opened its window since this one looked.
        kv2::raise_window(kv2::kMainTitle);
        return;
    case WindowListener::Result::Failed:
        std::fprintf(stderr, "kv2: a second start will not find this window: %s\n", error.c_str());
        break;
    case WindowListener::Result::Listening: break;
    }

    std::unique_ptr<kv2::MachineView> machine = kv2::make_core_machine_view();
    kv2::MainDialogLogic logic(app, *machine);
    CMainDialog dialog(logic);
    std::unique_ptr<QSocketNotifier> notifier;
    if (listener.fd() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(listener.fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &dialog,
                         [&] { handle_message(dialog, listener.accept_message()); });
    }
    watch_first_paint(dialog);
    dialog.exec();
}

}  // namespace

}  // namespace kv2ui

extern "C" __attribute__((visibility("default"))) int kv2ui_run(CKv2App* app, char* why, unsigned why_size) {
    // An unreachable display falls back to the offscreen platform, which
    // shows nothing: that counts as no display.
    kv2ui::Application application(kvui::display_platforms());
    if (application.fell_back_offscreen()) {
        kv2ui::copy_text(kvui::why_display_failed(), why, why_size);
        return kv2ui::kNoDisplay;
    }
    app->m_runMainDialog = kv2ui::run_main_dialog;
    app->InitInstance();
    app->m_runMainDialog = nullptr;
    return kv2ui::kRan;
}

extern "C" __attribute__((visibility("default"))) int kv2ui_message_box(const char* text, const char* title,
                                                                        int information) {
    // Started once, on the first box, and kept until the process ends: the
    // toolkit does not expect to start a second time. A test that has its
    // own application already gets its boxes there.
    static bool no_display = false;
    static kv2ui::Application* application = nullptr;
    if (no_display) return kv2ui::kNoDisplay;
    if (!application && !QApplication::instance()) {
        application = new kv2ui::Application(kvui::display_platforms());
        // Also where the offscreen platform was asked for (a session
        // without a display): nobody is there to press OK.
        if (application->seen_by_nobody()) {
            // Boxes nobody can see would wait for ever: the caller prints.
            delete application;
            application = nullptr;
            no_display = true;
            return kv2ui::kNoDisplay;
        }
    }
    kv2ui::show_message_box(text ? text : "", title ? title : "",
                            information ? kv2::MessageIcon::Information : kv2::MessageIcon::Warning);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int kv2ui_screenshot(CKv2App* app, const char* file,
                                                                       const char* select, char* error,
                                                                       unsigned error_size) {
    // Drawn off screen, so it needs no display and shows nothing.
    kv2ui::Application application("offscreen");
    // Nobody is there to press OK.
    kv2::set_message_box_handler(nullptr);
    std::unique_ptr<kv2::MachineView> machine = kv2::make_core_machine_view();
    kv2::MainDialogLogic logic(*app, *machine);
    kv2ui::CMainDialog dialog(logic);
    if (select && *select) {
        HTREEITEM item = kv2ui::find_tree_path(logic.tree(), select);
        if (!item) {
            kv2ui::copy_text(std::string("no tree item '") + select + "' (kv2 --report shows the tree)", error,
                             error_size);
            return 2;
        }
        dialog.select(item);
        // The first option's row in focus, as after a click on it: the
        // arrow and the explanation show.
        for (int row = 0; row < logic.list().GetItemCount(); ++row)
            if (logic.list().GetItemData(row)) {
                dialog.focus_row(row);
                break;
            }
    }
    dialog.setAttribute(Qt::WA_DontShowOnScreen);
    dialog.show();
    QApplication::processEvents();
    QPixmap shot = dialog.grab();
    dialog.reject();
    if (!shot.save(QString::fromLocal8Bit(file), "PNG")) {
        kv2ui::copy_text(std::string("cannot write the picture ") + file, error, error_size);
        return 2;
    }
    return 0;
}
