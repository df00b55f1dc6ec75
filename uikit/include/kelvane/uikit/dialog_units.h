// Dialog units: the layouts give positions and sizes in quarters of the
// dialog font's average character width and eighths of its height, so a
// larger font makes the whole window larger. The one place that turns them
// into pixels, for every window program.
#pragma once

#include <QFont>
#include <QRect>

namespace kvui {

class DialogUnits {
public:
    // The base units of the 8-point dialog font on a 96-dpi screen, which
    // lays the main window out at the skin's own 666 x 343 pixels.
    static constexpr double kBaseX = 6.0;
    static constexpr double kBaseY = 13.0;
    // That font's height in pixels.
    static constexpr double kReferencePixels = 11.0;

    explicit DialogUnits(double scale = 1.0) : scale_(scale) {}
    // Units for a dialog font: they grow with its pixel height.
    static DialogUnits for_font(const QFont& font);

    double scale() const { return scale_; }
    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int width, int height) const;

private:
    double scale_;
};

// The 8-point dialog font of every window of these programs.
QFont dialog_font();

}  // namespace kvui
