#include "platform/x11/XTestWheel.h"

namespace tovari::x11 {

std::int32_t XTestWheel::clicks(std::int32_t pixels)
{
    const std::int64_t accumulated = remainder_ + pixels;
    const std::int64_t whole = accumulated / kPixelsPerClick;  // towards zero
    remainder_ = accumulated - whole * kPixelsPerClick;
    return static_cast<std::int32_t>(whole);
}

}  // namespace tovari::x11
