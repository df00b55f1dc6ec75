// Where Qt 6 and Qt 5.15 differ for the window programs, in one place. The
// i386 build for period PCs uses Qt 5.15: Debian's i386 Qt 6 needs SSE2,
// which no processor of the period has. Everything else is written in what
// both versions share.
#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>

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

}  // namespace kvui
