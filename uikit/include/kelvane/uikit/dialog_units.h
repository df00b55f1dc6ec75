// Dialog units: the layouts give positions and sizes in quarters of the
// dialog font's average character width and eighths of its height, so a
// larger or wider font makes the whole window larger. The one place that
// turns them into pixels, for every window program.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace kvui {

class DialogUnits {
public:
    // The base units of the classic 8-point dialog font on a 96-dpi screen,
    // which lays the main window out at the skin's own 666 x 343 pixels.
    static constexpr int kBaseX = 6;
    static constexpr int kBaseY = 13;
    // That font's height in pixels.
    static constexpr double kReferencePixels = 11.0;

    // The classic font's units times scale (pictures drawn at build time, tests).
    explicit DialogUnits(double scale = 1.0);
    // Units of a dialog font, worked out from the font itself as the period
    // system did: the average width of its 52 letters, halved and rounded up
    // from the width of the 52 over 26, and its line height.
    static DialogUnits for_font(const QFont& font);

    int base_x() const { return base_x_; }
    int base_y() const { return base_y_; }
    // The pixel size of the font these units belong to.
    int font_pixels() const { return font_pixels_; }
    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int width, int height) const;

private:
    DialogUnits(int base_x, int base_y, int font_pixels)
        : base_x_(base_x), base_y_(base_y), font_pixels_(font_pixels) {}
    int base_x_;
    int base_y_;
    int font_pixels_;
};

// The 8-point dialog font of every window of these programs.
QFont dialog_font();

// Widens a control whose text is still wider than its layout at the dialog
// font (a font's average width does not tell every text's); it never
// shrinks, nor goes past its parent's edge.
void fit_text(QWidget& control);

}  // namespace kvui
