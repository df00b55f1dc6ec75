#include "kelvane/uikit/dialog_units.h"

#include <QFontInfo>
#include <cmath>

namespace kvui {

DialogUnits DialogUnits::for_font(const QFont& font) {
    return DialogUnits(QFontInfo(font).pixelSize() / kReferencePixels);
}

int DialogUnits::x(int units) const {
    return static_cast<int>(std::lround(units * kBaseX * scale_ / 4.0));
}

int DialogUnits::y(int units) const {
    return static_cast<int>(std::lround(units * kBaseY * scale_ / 8.0));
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

}  // namespace kvui
