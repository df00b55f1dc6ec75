#include "kelvane/uikit/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kvui {

namespace {

// a * b / c rounded to the nearest, as the system's MulDiv.
int mul_div(int a, int b, int c) {
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// A font's line height: its ascent and descent from the font's own table,
// each rounded to whole pixels. Qt's engines round them differently (Qt 5
// rounds the ascent up), which would make every dialog of the Qt 5 build
// taller by a pixel per eight dialog units; a font without the table
// (a bitmap font) takes Qt's height.
int line_height(const QFont& font) {
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray hhea = raw.isValid() ? raw.fontTable("hhea") : QByteArray();
    if (hhea.size() < 8 || raw.unitsPerEm() <= 0) return QFontMetrics(font).height();
    const auto font_units = [&hhea](int at) {  // a big-endian signed 16-bit value
        return static_cast<int16_t>((static_cast<uint8_t>(hhea[at]) << 8) | static_cast<uint8_t>(hhea[at + 1]));
    };
    const double pixels_per_unit = raw.pixelSize() / raw.unitsPerEm();
    const long ascent = std::lround(font_units(4) * pixels_per_unit);
    const long descent = std::lround(-font_units(6) * pixels_per_unit);
    return static_cast<int>(ascent + descent);
}

}  // namespace

DialogUnits::DialogUnits(double scale)
    : DialogUnits(static_cast<int>(std::lround(kBaseX * scale)), static_cast<int>(std::lround(kBaseY * scale)),
                  static_cast<int>(std::lround(kReferencePixels * scale))) {}

DialogUnits DialogUnits::for_font(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return DialogUnits((letters / 26 + 1) / 2, line_height(font), QFontInfo(font).pixelSize());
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
