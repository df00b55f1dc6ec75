#include "application.h"

#include <QMessageBox>

#include "kelvane/uikit/dialog_units.h"
#include "pictures.h"
#include "trace_window.h"

namespace kv2ui {

Application::Application(const std::string& platforms) : m_toolkit("kv2", platforms) {
    QApplication::setWindowIcon(application_icon());
    m_previousMessageBox = kv2::set_message_box_handler(show_message_box);
    m_previousTraceMaker = kv2::set_trace_window_maker(make_trace_window);
}

Application::~Application() {
    kv2::set_trace_window_maker(m_previousTraceMaker);
    kv2::set_message_box_handler(m_previousMessageBox);
    close_trace_windows();
}

void show_message_box(const std::string& text, const std::string& title, kv2::MessageIcon icon) {
    QMessageBox box(icon == kv2::MessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromLocal8Bit(title.c_str()), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
    // In the font of the window it belongs to, else of the dialogs: the
    // application's default font is far larger.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    box.setFont(owner ? owner->font() : kvui::dialog_font());
    box.exec();
}

}  // namespace kv2ui
