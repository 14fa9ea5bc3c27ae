#pragma once

#include <cstdint>
#include <ctime>

namespace tovari {

// Nanoseconds on the monotonic clock: the time base of captured pictures and sound.
inline std::int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace tovari
