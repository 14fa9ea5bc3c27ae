#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace tovari::x11 {

// X has no click count: each client counts presses of one button that follow each other
// fast enough at nearly the same spot. This keeps the count those clients will reach, so a
// press that must be the n-th of a series can be preceded by the presses still missing.
class XTestClickSeries {
public:
    using Clock = std::chrono::steady_clock;

    // The double-click time and distance of the common X toolkits' defaults (Qt, GTK).
    static constexpr std::chrono::milliseconds kInterval{400};
    static constexpr int kDistance = 4;

    // A press of `button` at (x, y) at `time` that must count as click `clickState` (1…3).
    // Returns how many press/release pairs to send first, and counts them and the press.
    int pressesBefore(std::uint8_t button, int x, int y, std::int64_t clickState, Clock::time_point time);

private:
    struct Press {
        std::uint8_t button;
        int x;
        int y;
        Clock::time_point time;
        std::int64_t count;
    };
    std::optional<Press> last_;
};

}  // namespace tovari::x11
