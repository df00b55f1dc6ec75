#include "application.h"

#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>

#include "dialog_units.h"
#include "pictures.h"
#include "trace_window.h"

namespace kv2ui {

namespace {

char g_name[] = "kv2";
char g_platformOption[] = "-platform";

// While the toolkit looks for a display it may say that one platform failed
// before the next one works; that is expected here and said better by kv2.
QtMessageHandler g_previousHandler = nullptr;
void quiet_platform_search(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category).startsWith("qt.qpa.")) return;
    if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

Application::Application(const std::string& platforms) : m_platforms(platforms) {
    m_argv[0] = g_name;
    m_argv[1] = g_platformOption;
    m_argv[2] = m_platforms.data();
    m_argv[3] = nullptr;
    g_previousHandler = qInstallMessageHandler(quiet_platform_search);
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    qInstallMessageHandler(g_previousHandler);
    use_classic_look(*m_app);
    QApplication::setWindowIcon(application_icon());
    m_previousMessageBox = kv2::set_message_box_handler(show_message_box);
    m_previousTraceMaker = kv2::set_trace_window_maker(make_trace_window);
}

Application::~Application() {
    kv2::set_trace_window_maker(m_previousTraceMaker);
    kv2::set_message_box_handler(m_previousMessageBox);
    close_trace_windows();
}

std::string Application::platform() const {
    return QGuiApplication::platformName().toStdString();
}

void use_classic_look(QApplication& app) {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        app.setStyle(style);
        app.setPalette(style->standardPalette());
    }
}

void show_message_box(const std::string& text, const std::string& title, kv2::MessageIcon icon) {
    QMessageBox box(icon == kv2::MessageIcon::Information ? QMessageBox::Information : QMessageBox::Warning,
                    QString::fromLocal8Bit(title.c_str()), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
    // In the font of the window it belongs to, else of the dialogs: the
    // application's default font is far larger.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    box.setFont(owner ? owner->font() : dialog_font());
    box.exec();
}

}  // namespace kv2ui
