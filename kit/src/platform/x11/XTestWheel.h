#pragma once

#include <cstdint>

namespace tovari::x11 {

// X scrolls in wheel clicks (buttons 4–7), the injector in pixels. One click scrolls about
// three text lines in the common toolkits and browsers, some 50 pixels, so 50 pixels make a
// click and content moves about as far as the remote user's fingers did. Pixels short of a
// click wait, with their sign, for the next scroll on the same axis.
class XTestWheel {
public:
    static constexpr std::int32_t kPixelsPerClick = 50;

    // Whole clicks for `pixels` more, signed like the pixels.
    std::int32_t clicks(std::int32_t pixels);

private:
    std::int64_t remainder_ = 0;
};

}  // namespace tovari::x11
