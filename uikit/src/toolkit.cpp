#include "kelvane/uikit/toolkit.h"

#include <QStyle>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>

#include "kelvane/uikit/qt.h"
#include "kelvane/platform/system.h"

namespace kvui {

namespace {

using kv::platform::env;

bool starts_offscreen(const std::string& platforms) { return platforms.rfind("offscreen", 0) == 0; }

QtMessageHandler g_previous = nullptr;

void quiet_platform_search(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category).startsWith("qt.qpa.")) return;
    if (g_previous) g_previous(type, context, message);
}

}  // namespace

std::string display_platforms(const std::string& usual) {
    std::string list = env("QT_QPA_PLATFORM");
    if (list.empty()) list = usual;
    if (!starts_offscreen(list)) list += ";offscreen";
    return list;
}

Toolkit::Toolkit(const char* program, const std::string& platforms) : program_(program), platforms_(platforms) {
    argv_[0] = program_.data();
    argv_[1] = option_.data();
    argv_[2] = platforms_.data();
    argv_[3] = nullptr;
    g_previous = qInstallMessageHandler(quiet_platform_search);
    OffscreenLikeQt6 like_qt6(starts_offscreen(platforms_));
    app_ = std::make_unique<QApplication>(argc_, argv_);
    like_qt6.apply(*app_);
    qInstallMessageHandler(g_previous);
    use_classic_look(*app_);
}

Toolkit::~Toolkit() = default;

std::string Toolkit::platform() const { return QGuiApplication::platformName().toStdString(); }

bool Toolkit::fell_back_offscreen() const { return !starts_offscreen(platforms_) && platform() == "offscreen"; }

bool Toolkit::seen_by_nobody() const {
    const std::string name = platform();
    return name == "offscreen" || name == "minimal";
}

void use_classic_look(QApplication& app) {
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        app.setStyle(style);
        app.setPalette(style->standardPalette());
    }
}

void quiet_offscreen_notes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace kvui
