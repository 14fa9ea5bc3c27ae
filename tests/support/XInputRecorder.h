#pragma once

// A small X client that records the pointer and keyboard input the server delivers. It grabs
// the pointer and the keyboard to its own input-only window, so it hears every posted event
// whatever windows other processes put up, and it reads key symbols as a plain X client
// does: lazily, from the keymap of the moment it handles the event.

#include "tovari/EventPoster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace tovari::x11 {
class XcbConnection;
}

namespace tovari::test {

struct XInputRecord {
    std::uint8_t type = 0;    // XCB_KEY_PRESS … XCB_MOTION_NOTIFY
    std::uint8_t detail = 0;  // button or keycode
    std::int16_t rootX = 0;
    std::int16_t rootY = 0;
    std::uint16_t state = 0;  // modifiers and buttons down before the event
    std::uint32_t keysym = 0; // keys: level 2 when Shift is down, else level 1
};

inline void PrintTo(const XInputRecord& r, std::ostream* os)
{
    *os << "{type " << int{r.type} << ", detail " << int{r.detail} << ", at (" << r.rootX << ", " << r.rootY
        << "), state 0x" << std::hex << r.state << ", keysym 0x" << r.keysym << std::dec << '}';
}

class XInputRecorder {
public:
    XInputRecorder();
    ~XInputRecorder();
    XInputRecorder(const XInputRecorder&) = delete;
    XInputRecorder& operator=(const XInputRecorder&) = delete;

    ::testing::AssertionResult ready() const;

    // What the server delivered for `act` (or for what was posted before), in order: reads
    // while `act` runs, then posts a marker motion through `poster` and reads up to it.
    // Bounded in time; a missing marker fails the test.
    std::vector<XInputRecord> collect(EventPoster& poster, const std::function<void()>& act = {});

    struct Pointer {
        std::int16_t x = 0;
        std::int16_t y = 0;
        std::uint16_t mask = 0;
    };
    Pointer pointer();
    std::vector<std::uint8_t> keysDown();
    // The core keyboard mapping, all keycodes.
    std::vector<std::uint32_t> keyboardMapping();

private:
    bool grab();
    std::int16_t markerX();

    std::unique_ptr<x11::XcbConnection> x_;
    xcb_key_symbols_t* symbols_ = nullptr;
    std::uint32_t window_ = 0;
    bool grabbed_ = false;
    std::string error_;
};

}  // namespace tovari::test
