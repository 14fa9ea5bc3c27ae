#include "platform/x11/XTestClickSeries.h"

#include <algorithm>
#include <cstdlib>

namespace tovari::x11 {

int XTestClickSeries::pressesBefore(std::uint8_t button, int x, int y, std::int64_t clickState, Clock::time_point time)
{
    const bool continues = last_ && last_->button == button && time - last_->time <= kInterval
                           && std::abs(x - last_->x) <= kDistance && std::abs(y - last_->y) <= kDistance;
    const std::int64_t count = continues ? last_->count + 1 : 1;
    // A press already past the wanted count cannot be taken back; it stays as clients see it.
    const std::int64_t missing = std::max<std::int64_t>(0, clickState - count);
    last_ = Press{button, x, y, time, count + missing};
    return static_cast<int>(missing);
}

}  // namespace tovari::x11
