#include "kelvane/uikit/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace kvui {

namespace {

// a * b / c rounded to the nearest, as the system's MulDiv.
int mul_div(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

DialogUnits::DialogUnits(double scale)
    : DialogUnits(static_cast<int>(std::lround(kBaseX * scale)), static_cast<int>(std::lround(kBaseY * scale)),
                  static_cast<int>(std::lround(kReferencePixels * scale))) {}

DialogUnits DialogUnits::for_font(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits((letters / 26 + 1) / 2, metrics.height(), QFontInfo(font).pixelSize());
}

int DialogUnits::x(int units) const {
    return mul_div(units, base_x_, 4);
}

int DialogUnits::y(int units) const {
    return mul_div(units, base_y_, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    // Edges, not sizes, are converted, so neighbouring controls meet as in
    // the layout whatever the rounding.
    int x0 = x(left), y0 = y(top);
    return QRect(x0, y0, x(left + width) - x0, y(top + height) - y0);
}

QFont dialog_font() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

void fit_text(QWidget& control) {
    const int room = control.parentWidget() ? control.parentWidget()->width() - control.x() : control.sizeHint().width();
    const int width = std::min(std::max(control.width(), control.sizeHint().width()), std::max(room, control.width()));
    control.resize(width, control.height());
}

}  // namespace kvui
