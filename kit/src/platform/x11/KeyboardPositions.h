#pragma once

// Key codes name physical key positions, whatever the X keyboard layout: a macOS virtual key
// goes to its USB HID usage (the key map read backwards), the usage to the Linux evdev code
// of that position, and evdev code + 8 is the X keycode under the evdev keycodes every
// current X server uses.

#include <cstdint>
#include <optional>

namespace tovari::x11 {

// The X keycode of the key at a macOS virtual key's position, or nothing for a virtual key
// the key map does not produce (fn, F16…F20, volume keys…).
std::optional<std::uint8_t> keycodeForMacVirtualKey(std::uint16_t virtualKey);

// Whether `keycode` is the position of some macOS virtual key. Such keycodes stay out of the
// spare pool used for typing text, even when the current layout leaves them empty.
bool isMacKeyPosition(std::uint8_t keycode);

}  // namespace tovari::x11
