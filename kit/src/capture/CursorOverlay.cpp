/*
 * Blends a premultiplied pointer image onto a BGRx picture in place, clipping it to the picture's
 * edges.
 */
#include "capture/CursorOverlay.h"

#include <algorithm>

namespace tovari::capture {

void drawCursor(std::uint8_t* bgrx, int stride, int width, int height, const CursorImage& cursor, int x, int y)
{
    if (!bgrx || !cursor.pixels)
        return;
    // The visible cursor columns [left, right) and rows [top, bottom): at x = -3 its first three
    // columns are skipped, and a 16-wide pointer at x = 95 on a 100-wide picture keeps only five.
    const int left = std::max(0, -x), top = std::max(0, -y);
    const int right = std::min(cursor.width, width - x), bottom = std::min(cursor.height, height - y);
    for (int row = top; row < bottom; ++row) {
        const std::uint32_t* source = cursor.pixels + static_cast<std::ptrdiff_t>(row) * cursor.width;
        std::uint8_t* target = bgrx + static_cast<std::ptrdiff_t>(y + row) * stride + static_cast<std::ptrdiff_t>(x) * 4;
        for (int column = left; column < right; ++column) {
            const std::uint32_t pixel = source[column];
            const unsigned alpha = pixel >> 24;
            // Fully transparent pixels leave the picture untouched.
            if (alpha == 0)
                continue;
            std::uint8_t* out = target + static_cast<std::ptrdiff_t>(column) * 4;
            const unsigned keep = 255 - alpha;
            // Premultiplied: colour + background × (1 − alpha), rounded; capped in case an image
            // is not properly premultiplied.
            for (int channel = 0; channel < 3; ++channel) {
                const unsigned colour = (pixel >> (8 * channel)) & 0xff;
                // Colour 100 with alpha 128 over a background of 200 gives 100 + (200 × 127 + 127)
                // / 255 = 100 + 100 = 200.
                out[channel] = static_cast<std::uint8_t>(std::min(255u, colour + (out[channel] * keep + 127) / 255));
            }
        }
    }
}

}  // namespace tovari::capture
