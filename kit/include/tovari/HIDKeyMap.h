#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tovari {

// The fixed translation from USB HID keyboard usages (Keyboard/Keypad page 0x07) to what an
// input event carries: the macOS virtual key code for `keyCode` and the modifier name for
// `mods`. Built once on first use; every function is pure and callable from any thread.
struct HIDKeyMap {
    HIDKeyMap() = delete;

    // The virtual key code of a usage, or nothing for a usage the table does not hold.
    static std::optional<std::uint16_t> macVirtualKey(std::int64_t hidUsage);
    // True exactly for the eight modifier usages 224…231.
    static bool isModifier(std::int64_t hidUsage);
    // "ctrl", "shift", "alt" or "cmd" for a modifier usage (left and right alike), else nothing.
    static std::optional<QString> modifierName(std::int64_t hidUsage);
};

}  // namespace tovari
