/*
 * Fakes the event poster: each posted mouse, scroll or key event is appended to one vector under a
 * mutex. take() swaps that vector out under the same lock, so each event is handed out once, in
 * posting order. The PrintTo overloads make GoogleTest failure output readable, printing optional
 * fields only when they are set.
 */
#pragma once

// The platform edge of the injector, faked: every posted event is kept, in order. Posted on one
// thread (the injector's), read on another (the test's).

#include "tovari/EventPoster.h"

#include <atomic>
#include <mutex>
#include <ostream>
#include <utility>
#include <variant>
#include <vector>

namespace tovari::test {

using PostedEvent = std::variant<MouseEvent, ScrollWheelEvent, KeyboardEvent>;

class RecordingEventPoster final : public EventPoster {
public:
    void post(const MouseEvent& event) override { record(event); }
    void post(const ScrollWheelEvent& event) override { record(event); }
    void post(const KeyboardEvent& event) override { record(event); }
    // Read from an atomic, so a test can change trusted while the injector's thread queries it.
    bool isTrusted() const override { return trusted; }

    // Hands out what was posted so far and forgets it.
    std::vector<PostedEvent> take()
    {
        std::lock_guard lock(mutex_);
        // std::exchange leaves events_ empty, so the next take() returns only events posted after
        // this one.
        return std::exchange(events_, {});
    }

    std::atomic<bool> trusted{true};

private:
    // Takes the variant by value, so each overload's event is converted once and then moved into
    // the vector.
    void record(PostedEvent event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::mutex mutex_;
    std::vector<PostedEvent> events_;
};

}  // namespace tovari::test

namespace tovari {

inline void PrintTo(const MouseEvent& e, std::ostream* os)
{
    *os << "mouse{type " << static_cast<int>(e.type) << ", button " << static_cast<int>(e.button) << ", at ("
        << e.location.x() << ", " << e.location.y() << ")";
    if (e.clickState)
        *os << ", clicks " << *e.clickState;
    if (e.deltas)
        *os << ", deltas (" << e.deltas->x << ", " << e.deltas->y << ")";
    if (e.flags)
        *os << ", flags 0x" << std::hex << *e.flags << std::dec;
    *os << '}';
}

inline void PrintTo(const ScrollWheelEvent& e, std::ostream* os)
{
    *os << "scroll{units " << static_cast<int>(e.units) << ", wheels " << e.wheelCount << ": " << e.wheel1 << ", "
        << e.wheel2 << ", " << e.wheel3 << ", at (" << e.location.x() << ", " << e.location.y() << ")}";
}

inline void PrintTo(const KeyboardEvent& e, std::ostream* os)
{
    *os << "key{" << e.virtualKey << (e.keyDown ? " down" : " up");
    if (e.flags)
        *os << ", flags 0x" << std::hex << *e.flags << std::dec;
    // UTF-16 units print as hex numbers, e.g. U+00E9 prints as e9.
    if (!e.unicodeString.empty()) {
        *os << ", units" << std::hex;
        for (const char16_t unit : e.unicodeString)
            *os << ' ' << static_cast<int>(unit);
        *os << std::dec;
    }
    *os << '}';
}

inline void PrintTo(const std::variant<MouseEvent, ScrollWheelEvent, KeyboardEvent>& event, std::ostream* os)
{
    // std::visit calls the overload for whichever alternative the variant holds.
    std::visit([os](const auto& e) { PrintTo(e, os); }, event);
}

}  // namespace tovari
