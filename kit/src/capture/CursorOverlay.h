#pragma once

#include <cstdint>

namespace tovari::capture {

// A pointer image: premultiplied A, R, G, B in one 32-bit word per pixel, row after row.
struct CursorImage {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

// Draws the pointer into a B, G, R, x picture with its top-left corner at (x, y) in picture
// coordinates; the parts outside the picture are cut off.
void drawCursor(std::uint8_t* bgrx, int stride, int width, int height, const CursorImage& cursor, int x, int y);

}  // namespace tovari::capture
