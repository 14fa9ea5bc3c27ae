#pragma once

// What the screen capturer needs from a display system: its monitors, and an open capture of
// one of them that says whether the picture changed and hands over the picture with the
// pointer drawn in. The platform entry point (tovari/Platform.h) hands out the real one.

#include "tovari/Result.h"

#include <QRect>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovari::capture {

struct Monitor {
    std::uint32_t id = 0;  // stable for the display server's life
    QRect frame;           // in the coordinates of the whole desktop (pixels)
    bool primary = false;
};

// A picture in memory order B, G, R, x, owned by the grab and valid until its next call.
struct BgrxImage {
    const std::uint8_t* pixels = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// One open capture of one monitor. Used by one thread (the capture queue) only.
class ScreenGrab {
public:
    enum class Status {
        unchanged,
        changed,         // the picture or the pointer over it changed since the last poll
        monitorGone,     // the monitor was removed or its size changed
        disconnected,    // the connection to the display server broke
    };

    virtual ~ScreenGrab() = default;
    // What happened since the last call; the first call reports `changed`.
    virtual Status poll() = 0;
    // The whole monitor as it is now, pointer included; nothing on failure.
    virtual const BgrxImage* capture() = 0;

    // How to sleep while nothing changes: a descriptor that turns readable when something may
    // have, and the latest moment to poll regardless. Without a descriptor the grab is polled
    // at the frame rate.
    struct Wakeup {
        int fd = -1;
        std::chrono::steady_clock::time_point deadline;
    };
    virtual Wakeup wakeup() { return {}; }
};

// A connection to the display server. Used by one thread at a time.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The monitors with the primary one first, then in the server's order.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    virtual Result<std::unique_ptr<ScreenGrab>> open(const Monitor& monitor) = 0;
};

}  // namespace tovari::capture
