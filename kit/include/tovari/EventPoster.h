#pragma once

// The window-server events the input injector produces, as plain data shaped after Quartz
// event services (type numbers, mouse button numbers, event fields, flag masks), and the
// interface a platform backend implements to post them. Every event is meant as created
// without an event source and posted at the HID level, as a hardware device's would be.

#include <QPointF>

#include <cstdint>
#include <optional>
#include <string>

namespace tovari {

// Quartz event type numbers.
enum class EventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

// Quartz mouse button numbers.
enum class MouseButton : std::uint32_t { left = 0, right = 1, center = 2 };

// Modifier flag masks of an event.
using EventFlags = std::uint64_t;
struct EventFlagMask {
    static constexpr EventFlags shift = 0x20000;
    static constexpr EventFlags control = 0x40000;
    static constexpr EventFlags alternate = 0x80000;
    static constexpr EventFlags command = 0x100000;
};

struct MouseDeltas {
    double x = 0;
    double y = 0;
    bool operator==(const MouseDeltas&) const = default;
};

// A pointer event. Location in global display coordinates (origin top-left of the main
// display, y downwards). Fields that were not set on the event are absent.
struct MouseEvent {
    EventType type = EventType::mouseMoved;
    MouseButton button = MouseButton::left;
    QPointF location{};
    std::optional<std::int64_t> clickState{};
    std::optional<MouseDeltas> deltas{};
    std::optional<EventFlags> flags{};
    bool operator==(const MouseEvent&) const = default;
};

enum class ScrollEventUnit : std::uint32_t { pixel = 0, line = 1 };

// A scroll-wheel event: wheel 1 vertical, wheel 2 horizontal, signs as the user scrolled
// (positive wheel 1 = towards the top of the content, positive wheel 2 = towards its left).
struct ScrollWheelEvent {
    ScrollEventUnit units = ScrollEventUnit::pixel;
    std::uint32_t wheelCount = 2;
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    std::int32_t wheel3 = 0;
    QPointF location{};
    bool operator==(const ScrollWheelEvent&) const = default;
};

// A keyboard event for one macOS virtual key. A non-empty Unicode string replaces the
// key's own character: the event types that text instead.
struct KeyboardEvent {
    std::uint16_t virtualKey = 0;
    bool keyDown = true;
    std::optional<EventFlags> flags{};
    std::u16string unicodeString{};
    bool operator==(const KeyboardEvent&) const = default;
};

// Posts events into the local window server. One instance per connection to it; used
// from one thread at a time. An event the platform cannot create is skipped silently.
class EventPoster {
public:
    virtual ~EventPoster() = default;

    virtual void post(const MouseEvent& event) = 0;
    virtual void post(const ScrollWheelEvent& event) = 0;
    virtual void post(const KeyboardEvent& event) = 0;

    // Whether posted events take effect. Safe to ask from any thread.
    virtual bool isTrusted() const = 0;
};

}  // namespace tovari
