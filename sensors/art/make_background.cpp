// Draws the background picture of the monitor pages: 500 x 473 pixels, 8 bits
// per pixel with its own colour table, as a Windows bitmap file. A quiet
// grey-blue plate with faint circuit traces and a gauge, light enough for
// black text to stand on it. Drawn from shapes and a seeded generator, so the
// picture is the same on every build.
//
//   make_background OUTPUT.cpp [OUTPUT.bmp]
//
// OUTPUT.cpp holds the file's bytes for the library; OUTPUT.bmp, when given,
// the file itself to look at.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 473;
// The picture's own colours: a ramp of 240 shades. The last 16 table entries
// hold the classic system colours and are not used by the picture.
constexpr int kShades = 240;

// Shade 0 (darkest) to shade 239 (lightest). Shade ~200 is the classic grey.
uint32_t shade_colour(int shade) {
    double t = shade / double(kShades - 1);
    auto mix = [t](double dark, double light) { return static_cast<uint32_t>(std::lround(dark + (light - dark) * t)); };
    return mix(96, 240) << 16 | mix(104, 241) << 8 | mix(124, 246);
}

constexpr uint32_t kSystemColours[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

// Brightness of each pixel, 0 to 1, before it becomes a shade.
class Canvas {
public:
    Canvas() : light_(static_cast<size_t>(kWidth) * kHeight, 0.0) {}
    double& at(int x, int y) { return light_[static_cast<size_t>(y) * kWidth + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < kWidth && y < kHeight; }
    void add(int x, int y, double amount) {
        if (inside(x, y)) at(x, y) += amount;
    }
    void line(int x0, int y0, int x1, int y1, double amount) {
        int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int i = 0; i <= steps; ++i) {
            int x = x0 + (steps ? (x1 - x0) * i / steps : 0);
            int y = y0 + (steps ? (y1 - y0) * i / steps : 0);
            add(x, y, amount);
        }
    }
    // A trace: a light line with its shadow one pixel below and right.
    void trace(int x0, int y0, int x1, int y1) {
        line(x0 + 1, y0 + 1, x1 + 1, y1 + 1, -0.035);
        line(x0, y0, x1, y1, 0.045);
    }
    void pad(int cx, int cy, int r) {
        for (int y = -r - 1; y <= r + 1; ++y)
            for (int x = -r - 1; x <= r + 1; ++x) {
                double d = std::sqrt(double(x * x + y * y));
                if (d <= r) add(cx + x, cy + y, 0.05);
                else if (d <= r + 1.2 && x + y > 0) add(cx + x, cy + y, -0.04);
            }
    }
    std::vector<double> light_;
};

// A small linear congruential generator: the same numbers everywhere.
struct Random {
    uint32_t state;
    int below(int n) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<uint32_t>(n));
    }
};

void draw(Canvas& c) {
    // A plate lit from the top left.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) c.at(x, y) = 0.86 - 0.07 * y / kHeight - 0.03 * x / kWidth;

    // Circuit traces: runs that turn at right angles and end on pads.
    Random random{0x4B454C56u};
    for (int n = 0; n < 26; ++n) {
        int x = random.below(kWidth), y = random.below(kHeight);
        c.pad(x, y, 3);
        // Legs alternate between across and down, as boards are routed.
        for (int leg = 0; leg < 3; ++leg) {
            int length = (20 + random.below(90)) * (random.below(2) ? 1 : -1);
            int nx = leg % 2 == 0 ? x + length : x;
            int ny = leg % 2 == 0 ? y : y + length;
            c.trace(x, y, nx, ny);
            x = nx;
            y = ny;
        }
        c.pad(x, y, 2);
    }

    // A gauge in the lower right corner: a ring with tick marks.
    const double gx = 410, gy = 380, radius = 110;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double d = std::hypot(x - gx, y - gy);
            if (std::fabs(d - radius) < 5) c.at(x, y) += 0.05;
            if (std::fabs(d - radius - 5.5) < 1) c.at(x, y) -= 0.04;
        }
    for (int tick = 0; tick <= 12; ++tick) {
        double a = 3.14159265 * (0.75 + 1.5 * tick / 12.0);
        int x0 = static_cast<int>(gx + std::cos(a) * (radius - 18)), y0 = static_cast<int>(gy + std::sin(a) * (radius - 18));
        int x1 = static_cast<int>(gx + std::cos(a) * (radius - 8)), y1 = static_cast<int>(gy + std::sin(a) * (radius - 8));
        c.trace(x0, y0, x1, y1);
    }
    double needle = 3.14159265 * 1.55;
    c.trace(static_cast<int>(gx), static_cast<int>(gy), static_cast<int>(gx + std::cos(needle) * (radius - 24)),
            static_cast<int>(gy + std::sin(needle) * (radius - 24)));
    c.pad(static_cast<int>(gx), static_cast<int>(gy), 6);
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8 & 0xFF);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::vector<uint8_t> bitmap_file(Canvas& c) {
    const uint32_t row = (kWidth + 3) & ~3u;
    const uint32_t table = 256 * 4;
    const uint32_t offset = 14 + 40 + table;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + row * kHeight);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);  // BITMAPINFOHEADER
    put32(out, kWidth);
    put32(out, kHeight);  // positive: rows bottom first
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);  // no compression
    put32(out, row * kHeight);
    put32(out, 3780);  // 96 dpi
    put32(out, 3780);
    put32(out, 0);  // colours used: all 256 of the table
    put32(out, 0);
    for (int i = 0; i < 256; ++i) {
        uint32_t rgb = i < kShades ? shade_colour(i) : kSystemColours[i - kShades];
        out.push_back(rgb & 0xFF);
        out.push_back(rgb >> 8 & 0xFF);
        out.push_back(rgb >> 16 & 0xFF);
        out.push_back(0);
    }
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x) {
            // An ordered dither between neighbouring shades keeps the ramp smooth.
            static const double kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
            double level = std::clamp(c.at(x, y), 0.0, 1.0) * (kShades - 1) + (kBayer[y & 3][x & 3] + 0.5) / 16 - 0.5;
            out.push_back(static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(level)), 0, kShades - 1)));
        }
        for (uint32_t pad = kWidth; pad < row; ++pad) out.push_back(0);
    }
    return out;
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_background OUTPUT.cpp [OUTPUT.bmp]\n");
        return 2;
    }
    Canvas canvas;
    draw(canvas);
    std::vector<uint8_t> bmp = bitmap_file(canvas);

    std::string source =
        "// Drawn by sensors/art/make_background.cpp at build time.\n"
        "#include <cstddef>\n\n"
        "extern const unsigned char kBackgroundBitmap[];\n"
        "extern const size_t kBackgroundBitmapSize;\n"
        "const unsigned char kBackgroundBitmap[] = {";
    for (size_t i = 0; i < bmp.size(); ++i) {
        if (i % 24 == 0) source += "\n";
        source += std::to_string(bmp[i]) + ",";
    }
    source += "\n};\nconst size_t kBackgroundBitmapSize = sizeof kBackgroundBitmap;\n";
    if (!write_file(argv[1], source)) {
        std::fprintf(stderr, "make_background: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !write_file(argv[2], std::string(bmp.begin(), bmp.end()))) {
        std::fprintf(stderr, "make_background: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
