#include "tovari/HIDKeyMap.h"

#include <unordered_map>
#include <utility>

namespace tovari {
namespace {

constexpr std::int64_t kFirstModifier = 224;  // left Control
constexpr std::int64_t kLastModifier = 231;   // right GUI

// (HID usage, macOS virtual key code). Usages 49 and 50 are the same physical key.
constexpr std::pair<std::int64_t, std::uint16_t> kPairs[] = {
    // letters a…z
    {4, 0}, {5, 11}, {6, 8}, {7, 2}, {8, 14}, {9, 3}, {10, 5}, {11, 4}, {12, 34}, {13, 38}, {14, 40}, {15, 37},
    {16, 46}, {17, 45}, {18, 31}, {19, 35}, {20, 12}, {21, 15}, {22, 1}, {23, 17}, {24, 32}, {25, 9}, {26, 13},
    {27, 7}, {28, 16}, {29, 6},
    // digits 1…9, 0
    {30, 18}, {31, 19}, {32, 20}, {33, 21}, {34, 23}, {35, 22}, {36, 26}, {37, 28}, {38, 25}, {39, 29},
    // Return, Escape, Backspace, Tab, Space
    {40, 36}, {41, 53}, {42, 51}, {43, 48}, {44, 49},
    // minus, equals, brackets, backslash, non-US hash
    {45, 27}, {46, 24}, {47, 33}, {48, 30}, {49, 42}, {50, 42},
    // semicolon, quote, grave, comma, period, slash, Caps Lock
    {51, 41}, {52, 39}, {53, 50}, {54, 43}, {55, 47}, {56, 44}, {57, 57},
    // F1…F12
    {58, 122}, {59, 120}, {60, 99}, {61, 118}, {62, 96}, {63, 97}, {64, 98}, {65, 100}, {66, 101}, {67, 109},
    {68, 103}, {69, 111},
    // Print Screen, Scroll Lock, Pause as F13, F14, F15
    {70, 105}, {71, 107}, {72, 113},
    // Insert (as Help), Home, Page Up, Delete Forward, End, Page Down
    {73, 114}, {74, 115}, {75, 116}, {76, 117}, {77, 119}, {78, 121},
    // arrows right, left, down, up
    {79, 124}, {80, 123}, {81, 125}, {82, 126},
    // keypad Num Lock (as Clear), divide, multiply, minus, plus, Enter
    {83, 71}, {84, 75}, {85, 67}, {86, 78}, {87, 69}, {88, 76},
    // keypad 1…9, 0, decimal point
    {89, 83}, {90, 84}, {91, 85}, {92, 86}, {93, 87}, {94, 88}, {95, 89}, {96, 91}, {97, 92}, {98, 82}, {99, 65},
    // non-US backslash (ISO section), keypad equals
    {100, 10}, {103, 81},
    // International1, International3, LANG1, LANG2 (JIS underscore, yen, kana, eisu)
    {135, 94}, {137, 93}, {144, 104}, {145, 102},
    // left Control, Shift, Alt, GUI; right Control, Shift, Alt, GUI
    {224, 59}, {225, 56}, {226, 58}, {227, 55}, {228, 62}, {229, 60}, {230, 61}, {231, 54},
};

const std::unordered_map<std::int64_t, std::uint16_t>& table()
{
    // A function-local static: built once, and C++ makes concurrent first calls wait for it.
    static const std::unordered_map<std::int64_t, std::uint16_t> map = [] {
        std::unordered_map<std::int64_t, std::uint16_t> built;
        built.reserve(std::size(kPairs));
        for (const auto& [usage, keyCode] : kPairs)
            built.emplace(usage, keyCode);
        return built;
    }();
    return map;
}

}  // namespace

std::optional<std::uint16_t> HIDKeyMap::macVirtualKey(std::int64_t hidUsage)
{
    const auto& map = table();
    const auto it = map.find(hidUsage);
    if (it == map.end())
        return std::nullopt;
    return it->second;
}

bool HIDKeyMap::isModifier(std::int64_t hidUsage)
{
    return hidUsage >= kFirstModifier && hidUsage <= kLastModifier;
}

std::optional<QString> HIDKeyMap::modifierName(std::int64_t hidUsage)
{
    if (!isModifier(hidUsage))
        return std::nullopt;
    // Left (224…227) and right (228…231) come in the same order: Control, Shift, Alt, GUI.
    static constexpr const char* kNames[] = {"ctrl", "shift", "alt", "cmd"};
    return QString::fromLatin1(kNames[(hidUsage - kFirstModifier) % 4]);
}

}  // namespace tovari
