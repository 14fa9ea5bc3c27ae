#include "platform/x11/KeyboardPositions.h"

#include "tovari/HIDKeyMap.h"

#include <array>
#include <unordered_map>

namespace tovari::x11 {
namespace {

constexpr int kEvdevToX = 8;
constexpr std::int64_t kUsageCount = 256;

// Linux evdev key codes of the Keyboard/Keypad usages, as the kernel's HID input driver
// assigns them; 0 where the kernel has none. Only the first 232 usages matter here.
constexpr std::array<std::uint8_t, 232> kEvdevForUsage = {
    0,   0,   0,   0,   30,  48,  46,  32,  18,  33,  34,  35,  23,  36,  37,  38,   // 0x00
    50,  49,  24,  25,  16,  19,  31,  20,  22,  47,  17,  45,  21,  44,  2,   3,    // 0x10
    4,   5,   6,   7,   8,   9,   10,  11,  28,  1,   14,  15,  57,  12,  13,  26,   // 0x20
    27,  43,  43,  39,  40,  41,  51,  52,  53,  58,  59,  60,  61,  62,  63,  64,   // 0x30
    65,  66,  67,  68,  87,  88,  99,  70,  119, 110, 102, 104, 111, 107, 109, 106,  // 0x40
    105, 108, 103, 69,  98,  55,  74,  78,  96,  79,  80,  81,  75,  76,  77,  71,   // 0x50
    72,  73,  82,  83,  86,  127, 116, 117, 183, 184, 185, 186, 187, 188, 189, 190,  // 0x60
    191, 192, 193, 194, 134, 138, 130, 132, 128, 129, 131, 137, 133, 135, 136, 113,  // 0x70
    115, 114, 0,   0,   0,   121, 0,   89,  93,  124, 92,  94,  95,  0,   0,   0,    // 0x80
    122, 123, 90,  91,  85,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0x90
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xa0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xb0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xc0
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // 0xd0
    29,  42,  56,  125, 97,  54,  100, 126,                                          // 0xe0
};

// Virtual key → X keycode. Built once from the key map; where two usages give one virtual
// key (backslash and non-US hash), the lower usage wins, and both name the same position.
const std::unordered_map<std::uint16_t, std::uint8_t>& keycodes()
{
    static const std::unordered_map<std::uint16_t, std::uint8_t> map = [] {
        std::unordered_map<std::uint16_t, std::uint8_t> built;
        for (std::int64_t usage = 0; usage < kUsageCount; ++usage) {
            const auto virtualKey = HIDKeyMap::macVirtualKey(usage);
            if (!virtualKey || usage >= static_cast<std::int64_t>(kEvdevForUsage.size()))
                continue;
            const std::uint8_t evdev = kEvdevForUsage[static_cast<std::size_t>(usage)];
            if (evdev != 0)
                built.try_emplace(*virtualKey, static_cast<std::uint8_t>(evdev + kEvdevToX));
        }
        return built;
    }();
    return map;
}

}  // namespace

std::optional<std::uint8_t> keycodeForMacVirtualKey(std::uint16_t virtualKey)
{
    const auto& map = keycodes();
    const auto it = map.find(virtualKey);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

bool isMacKeyPosition(std::uint8_t keycode)
{
    static const std::array<bool, 256> positions = [] {
        std::array<bool, 256> built{};
        for (const auto& [virtualKey, code] : keycodes())
            built[code] = true;
        return built;
    }();
    return positions[keycode];
}

}  // namespace tovari::x11
