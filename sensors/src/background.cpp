#include "background.h"

#include <algorithm>
#include <mutex>

extern const unsigned char kBackgroundBitmap[];
extern const size_t kBackgroundBitmapSize;

namespace kv::sensors {

namespace {

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr int kTintedEntries = 240;
constexpr int kClassicGrey = 192;

}  // namespace

DIBitmap decode_bitmap(const uint8_t* data, size_t size) {
    DIBitmap none;
    if (!data || size < kFileHeader + kInfoHeader || data[0] != 'B' || data[1] != 'M') return none;
    const uint8_t* info = data + kFileHeader;
    const uint32_t header_size = le32(info);
    const int32_t width = static_cast<int32_t>(le32(info + 4));
    const int32_t height = static_cast<int32_t>(le32(info + 8));
    const uint32_t bits = le16(info + 14);
    const uint32_t compression = le32(info + 16);
    const uint32_t used = le32(info + 32);
    const uint32_t pixel_offset = le32(data + 10);
    if (header_size < kInfoHeader || compression != 0 || width <= 0 || height == 0 || width > 32768 ||
        height > 32768 || height < -32768 || (bits != 1 && bits != 4 && bits != 8))
        return none;
    // The colour count: the bitmap's count of colours used, or all its bits can name.
    const uint32_t colours = used ? used : 1u << bits;
    if (colours > (1u << bits)) return none;
    const size_t table = kFileHeader + header_size;
    if (table + colours * 4 > size) return none;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    const size_t stride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    if (pixel_offset > size || stride * rows > size - pixel_offset) return none;

    DIBitmap b;
    b.width = width;
    b.height = static_cast<int>(rows);
    b.bits_per_pixel = static_cast<int>(bits);
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* q = data + table + i * 4;  // blue, green, red, reserved
        b.colours.push_back(static_cast<uint32_t>(q[2]) << 16 | q[1] << 8 | q[0]);
    }
    b.pixels.resize(static_cast<size_t>(width) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        // Positive heights store the bottom row first.
        const uint8_t* row = data + pixel_offset + stride * (height > 0 ? rows - 1 - y : y);
        for (int32_t x = 0; x < width; ++x) {
            const size_t bit = static_cast<size_t>(x) * bits;
            uint8_t byte = row[bit / 8];
            uint8_t index = static_cast<uint8_t>((byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
            // An index past the table shows the table's first colour.
            b.pixels[static_cast<size_t>(y) * width + x] = index < colours ? index : 0;
        }
    }
    return b;
}

DIBitmap load_background() { return decode_bitmap(kBackgroundBitmap, kBackgroundBitmapSize); }

std::shared_ptr<const DIBitmap> shared_background() {
    // Pages are made on the host's threads as it likes.
    static std::mutex mutex;
    static std::weak_ptr<const DIBitmap> current;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<const DIBitmap> picture = current.lock();
    if (!picture) {
        picture = std::make_shared<const DIBitmap>(load_background());
        current = picture;
    }
    return picture;
}

std::vector<PALETTEENTRY> palette_of(const DIBitmap& bitmap) {
    std::vector<PALETTEENTRY> palette;
    for (uint32_t rgb : bitmap.colours)
        palette.push_back({static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb), 0});
    return palette;
}

// A button face lighter than the classic grey would carry a bright entry
// past 255; such entries stay at full strength instead of wrapping round to dark.
void tint_palette(std::vector<PALETTEENTRY>& palette, COLORREF face) {
    const int red = face & 0xFF, green = face >> 8 & 0xFF, blue = face >> 16 & 0xFF;
    // In whole numbers, so that 96 of 192 halves exactly.
    auto scale = [](uint8_t c, int factor) { return static_cast<uint8_t>(std::min(255, c * factor / kClassicGrey)); };
    const size_t count = std::min<size_t>(palette.size(), kTintedEntries);
    for (size_t i = 0; i < count; ++i) {
        palette[i].peRed = scale(palette[i].peRed, red);
        palette[i].peGreen = scale(palette[i].peGreen, green);
        palette[i].peBlue = scale(palette[i].peBlue, blue);
    }
}

}  // namespace kv::sensors
