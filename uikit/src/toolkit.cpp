/*
 * Starts and ends the Qt application used for dialogs. It builds a platform list that ends in
 * offscreen unless the list already begins with it. A message handler is installed before the
 * application is built and restored after it is destroyed, and it drops platform-plugin notes only
 * during startup. tell_user always writes to stderr, then shows a warning box in the running
 * application, or in a temporary Toolkit when a display can be reached.
 */
#include "kelvane/uikit/toolkit.h"

#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#include "kelvane/uikit/dialog_units.h"
#include "kelvane/uikit/display.h"
#include "kelvane/uikit/qt.h"
#include "kelvane/platform/system.h"

namespace kvui {

namespace {

using kv::platform::env;

// rfind at position 0 tests only the prefix, so "offscreen;xcb" counts and "xcb;offscreen" does
// not.
bool starts_offscreen(const std::string& platforms) { return platforms.rfind("offscreen", 0) == 0; }

QtMessageHandler g_previous = nullptr;
// True only while QApplication is being built, so plugin notes after startup still reach the
// previous handler.
bool g_starting = false;

void quiet_notes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Platforms that failed before one worked: the program says better what happened.
    if (g_starting && context.category && QByteArray(context.category).startsWith("qt.qpa.")) return;
    // A session entered with su, sudo or runuser has no runtime folder; the
    // toolkit makes its own and needs no help.
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    // Every other message goes to the handler that was in place before.
    if (g_previous) g_previous(type, context, message);
}

bool platform_seen_by_nobody() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

}  // namespace

std::string display_platforms(const std::string& usual) {
    std::string list = env("QT_QPA_PLATFORM");
    if (list.empty()) list = usual;
    // Example: QT_QPA_PLATFORM unset and usual "xcb" gives "xcb;offscreen"; "offscreen;xcb" is
    // returned unchanged.
    if (!starts_offscreen(list)) list += ";offscreen";
    return list;
}

Toolkit::Toolkit(const char* program, const std::string& platforms) : program_(program), platforms_(platforms) {
    // argv_ points into the members' own buffers, which QApplication keeps using, so those members
    // must outlive app_.
    argv_[0] = program_.data();
    argv_[1] = option_.data();
    argv_[2] = platforms_.data();
    argv_[3] = nullptr;
    // Installed before QApplication is built so that failures from platforms tried first are
    // caught.
    g_previous = qInstallMessageHandler(quiet_notes);
    g_starting = true;
    OffscreenLikeQt6 like_qt6(starts_offscreen(platforms_));
    app_ = std::make_unique<QApplication>(argc_, argv_);
    like_qt6.apply(*app_);
    g_starting = false;
    use_classic_look(*app_);
}

Toolkit::~Toolkit() {
    // The application goes first so that its shutdown messages still pass through quiet_notes.
    app_.reset();
    qInstallMessageHandler(g_previous);
}

std::string Toolkit::platform() const { return QGuiApplication::platformName().toStdString(); }

// True only when offscreen was a fallback: the list did not ask for it first, yet Qt loaded it.
bool Toolkit::fell_back_offscreen() const { return !starts_offscreen(platforms_) && platform() == "offscreen"; }

bool Toolkit::seen_by_nobody() const { return platform_seen_by_nobody(); }

bool show_warning(const std::string& title, const std::string& text) {
    // False tells the caller nothing was shown, either because there is no application or because
    // the platform draws nowhere.
    if (!QApplication::instance() || platform_seen_by_nobody()) return false;
    QMessageBox box(QMessageBox::Warning, QString::fromLocal8Bit(title.c_str()), QString::fromLocal8Bit(text.c_str()),
                    QMessageBox::Ok);
    box.setFont(dialog_font());
    box.exec();
    return true;
}

void tell_user(const char* program, const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    std::fflush(stderr);
    if (QApplication::instance()) {
        show_warning(title, text);
        return;
    }
    // A non-empty reason means no display can be reached, so the stderr line is all the user gets.
    if (!why_no_display().empty()) return;
    // The temporary application lives only until this function returns.
    Toolkit toolkit(program, display_platforms());
    show_warning(title, text);
}

void use_classic_look(QApplication& app) {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        app.setStyle(style);
        app.setPalette(style->standardPalette());
    }
}

// Handler for offscreen runs: prints every other message to stderr and aborts on fatal ones.
void quiet_offscreen_notes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace kvui
