// compare_pictures A.png B.png [DIFF.png]
//
// Compares two pictures pixel by pixel and prints what differs: the number
// of differing pixels, the largest difference of a colour channel and the
// rectangles (runs of rows with differences, each with its horizontal
// extent) where they lie. DIFF.png, when given, shows the differing pixels
// in red over a faded copy of A. Exit status: 0 equal, 1 different
// (including in size), 2 a picture could not be read.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: compare_pictures A.png B.png [DIFF.png]\n");
        return 2;
    }
    QImage a(QString::fromLocal8Bit(argv[1])), b(QString::fromLocal8Bit(argv[2]));
    for (int i = 0; i < 2; ++i) {
        if ((i == 0 ? a : b).isNull()) {
            std::fprintf(stderr, "compare_pictures: cannot read %s\n", argv[1 + i]);
            return 2;
        }
    }
    if (a.size() != b.size()) {
        std::printf("sizes differ: %dx%d and %dx%d\n", a.width(), a.height(), b.width(), b.height());
        return 1;
    }
    a = a.convertToFormat(QImage::Format_RGB32);
    b = b.convertToFormat(QImage::Format_RGB32);
    QImage diff = a;
    long differing = 0;
    int largest = 0;
    // Rows with a difference, grouped into bands of neighbouring rows.
    std::vector<QRect> bands;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        QRgb* pd = reinterpret_cast<QRgb*>(diff.scanLine(y));
        int left = -1, right = -1;
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                    std::abs(qBlue(pa[x]) - qBlue(pb[x]))});
            pd[x] = d ? qRgb(255, 0, 0) : qRgb(128 + qGray(pa[x]) / 2, 128 + qGray(pa[x]) / 2, 128 + qGray(pa[x]) / 2);
            if (!d) continue;
            ++differing;
            largest = std::max(largest, d);
            if (left < 0) left = x;
            right = x;
        }
        if (left < 0) continue;
        const QRect row(left, y, right - left + 1, 1);
        if (!bands.empty() && bands.back().bottom() == y - 1)
            bands.back() = bands.back().united(row);
        else
            bands.push_back(row);
    }
    if (argc == 4 && !diff.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "compare_pictures: cannot write %s\n", argv[3]);
        return 2;
    }
    if (!differing) {
        std::printf("equal: %dx%d\n", a.width(), a.height());
        return 0;
    }
    std::printf("%ld of %d pixels differ, by up to %d in a channel, in %zu band(s):\n", differing,
                a.width() * a.height(), largest, bands.size());
    for (const QRect& r : bands)
        std::printf("  x %d-%d, y %d-%d\n", r.left(), r.right(), r.top(), r.bottom());
    return 1;
}
