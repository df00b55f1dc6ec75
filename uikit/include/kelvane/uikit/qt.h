// Where Qt 6 and Qt 5.15 differ for the window programs, in one place. The
// i386 build for period PCs uses Qt 5.15: Debian's i386 Qt 6 needs SSE2,
// which no processor of the period has. Everything else is written in what
// both versions share.
#pragma once

#include <QApplication>
#include <QFont>
#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>
#include <cstdlib>
#include <string>

namespace kvui {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// What QWidget::enterEvent() takes.
using EnterEvent = QEnterEvent;
// A mouse event's place in the widget and on the screen, in whole pixels.
inline QPoint position(const QMouseEvent& event) { return event.position().toPoint(); }
inline QPoint global_position(const QMouseEvent& event) { return event.globalPosition().toPoint(); }
#else
using EnterEvent = QEvent;
inline QPoint position(const QMouseEvent& event) { return event.pos(); }
inline QPoint global_position(const QMouseEvent& event) { return event.globalPos(); }
#endif

// Qt 5's offscreen platform has no theme and counts 100 dots per inch: its
// windows would be drawn in 12-point type at 100 dpi, where Qt 6 and the
// desktops give 9-point Sans Serif at 96. Pictures drawn off screen (the
// screenshots) come out the same with either version. One object around
// the making of the application object.
class OffscreenLikeQt6 {
public:
    explicit OffscreenLikeQt6(bool offscreen) : offscreen_(offscreen) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        if (!offscreen_) return;
        if (const char* dpi = std::getenv("QT_FONT_DPI")) previous_dpi_ = dpi;
        setenv("QT_FONT_DPI", "96", 1);
#endif
    }
    // After the application object is made.
    void apply(QApplication& app) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        if (!offscreen_) return;
        // Read by the application object only: the programs it starts do not inherit it.
        if (previous_dpi_.empty()) unsetenv("QT_FONT_DPI");
        else setenv("QT_FONT_DPI", previous_dpi_.c_str(), 1);
        app.setFont(QFont(QStringLiteral("Sans Serif"), 9));
#else
        (void)app;
#endif
    }

private:
    bool offscreen_;
    std::string previous_dpi_;
};

}  // namespace kvui
