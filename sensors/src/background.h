// The background picture of the pages (bitmap 132) and its palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kelvane/sensors.h"

namespace kv::sensors {

// Reads a Windows bitmap file of 8 or fewer bits per pixel without
// compression; an empty picture (width 0) when the bytes are not one.
DIBitmap decode_bitmap(const uint8_t* data, size_t size);
// Bitmap 132 of the library's resources.
DIBitmap load_background();
// The same picture, decoded once while any page holds it: a host with many
// modules (each embeds a page) keeps one copy, not one per module.
std::shared_ptr<const DIBitmap> shared_background();
// One palette entry per colour of the picture's table.
std::vector<PALETTEENTRY> palette_of(const DIBitmap& bitmap);
// Scales red, green and blue of the first 240 entries by the button face's
// red, green and blue over 192, truncated.
void tint_palette(std::vector<PALETTEENTRY>& palette, COLORREF button_face);

}  // namespace kv::sensors
