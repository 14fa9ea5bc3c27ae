// The pure parts of the X11 event poster: click counting, wheel steps, keysyms for text and
// key positions.
#include "platform/x11/KeyboardPositions.h"
#include "platform/x11/XTestClickSeries.h"
#include "platform/x11/XTestKeysyms.h"
#include "platform/x11/XTestWheel.h"
#include "tovari/HIDKeyMap.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tovari::x11 {
namespace {

using namespace std::chrono_literals;

TEST(XTestClickSeries, AddsOnlyThePressesClientsHaveNotSeen)
{
    struct Press {
        std::uint8_t button;
        int x;
        int y;
        std::int64_t clickState;
        std::chrono::milliseconds at;
        int expectedMissing;
    };
    const struct {
        const char* name;
        std::vector<Press> presses;
    } cases[] = {
        {"a lone double click", {{1, 10, 10, 2, 0ms, 1}}},
        {"a lone triple click", {{1, 10, 10, 3, 0ms, 2}}},
        {"a real series needs nothing", {{1, 10, 10, 1, 0ms, 0}, {1, 11, 9, 2, 150ms, 0}, {1, 11, 9, 3, 300ms, 0}}},
        {"too slow to continue", {{1, 10, 10, 1, 0ms, 0}, {1, 10, 10, 2, 401ms, 1}}},
        {"too far to continue", {{1, 10, 10, 1, 0ms, 0}, {1, 15, 10, 2, 100ms, 1}}},
        {"another button starts afresh", {{1, 10, 10, 1, 0ms, 0}, {3, 10, 10, 2, 100ms, 1}}},
        {"a press right after a synthesised double continues its series", {{1, 10, 10, 2, 0ms, 1}, {1, 10, 10, 2, 100ms, 0}}},
        {"single clicks never add", {{1, 10, 10, 1, 0ms, 0}, {1, 10, 10, 1, 100ms, 0}}},
    };
    for (const auto& c : cases) {
        XTestClickSeries series;
        const auto start = XTestClickSeries::Clock::now();
        for (const Press& p : c.presses)
            EXPECT_EQ(series.pressesBefore(p.button, p.x, p.y, p.clickState, start + p.at), p.expectedMissing)
                << c.name << " at " << p.at.count() << " ms";
    }
}

TEST(XTestWheel, WholeClicksOfFiftyPixelsWithASignedRemainder)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> pixelsAndClicks;
    } cases[] = {
        {"exact clicks", {{50, 1}, {150, 3}, {-100, -2}}},
        {"pixels add up", {{49, 0}, {1, 1}, {30, 0}, {30, 1}}},
        {"a remainder keeps its sign", {{-120, -2}, {30, 0}, {40, 1}}},
        {"the largest injected amount", {{1000, 20}, {-1000, -20}}},
    };
    for (const auto& c : cases) {
        XTestWheel wheel;
        for (const auto& [pixels, clicks] : c.pixelsAndClicks)
            EXPECT_EQ(wheel.clicks(pixels), clicks) << c.name << ": " << pixels;
    }
}

TEST(XTestKeysyms, OnePerCharacter)
{
    const struct {
        const char* name;
        std::u16string text;
        std::vector<std::uint32_t> keysyms;
    } cases[] = {
        {"Latin-1 is its own keysym", u"a\u00e9 ", {0x61, 0xe9, 0x20}},
        {"beyond Latin-1, and beyond the BMP", u"€中😀", {0x10020ac, 0x1004e2d, 0x101f600}},
        {"combining marks and flags are their code points", u"e\u0301🇫🇷", {0x65, 0x1000301, 0x101f1eb, 0x101f1f7}},
        {"control characters", u"\n\r\t\b\x1b\x7f\x01\u0085", {0xff0d, 0xff0d, 0xff09, 0xff08, 0xff1b, 0xffff}},
        {"unpaired surrogates are dropped", std::u16string{u'a', char16_t(0xD83D), u'b', char16_t(0xDE00)}, {0x61, 0x62}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysymsForText(c.text), c.keysyms) << c.name;
}

TEST(KeyboardPositions, EveryKeyOfTheMapHasItsOwnPosition)
{
    std::map<std::uint8_t, std::uint16_t> keyAt;
    for (std::int64_t usage = 0; usage < 256; ++usage) {
        const auto virtualKey = HIDKeyMap::macVirtualKey(usage);
        if (!virtualKey)
            continue;
        const auto keycode = keycodeForMacVirtualKey(*virtualKey);
        ASSERT_TRUE(keycode) << "virtual key " << *virtualKey;
        EXPECT_TRUE(isMacKeyPosition(*keycode));
        const auto [it, fresh] = keyAt.emplace(*keycode, *virtualKey);
        EXPECT_TRUE(fresh || it->second == *virtualKey)
            << "keycode " << int{*keycode} << " for virtual keys " << it->second << " and " << *virtualKey;
    }
    // Anchors in the evdev keymap of every X server: A, Return, backslash, ISO section, keypad
    // Enter, left Shift, left Super.
    const std::pair<std::uint16_t, std::uint8_t> anchors[] = {{0, 38}, {36, 36}, {42, 51}, {10, 94},
                                                               {76, 104}, {56, 50}, {55, 133}};
    for (const auto& [virtualKey, keycode] : anchors)
        EXPECT_EQ(keycodeForMacVirtualKey(virtualKey), keycode) << "virtual key " << virtualKey;
    for (const std::uint16_t unknown : {std::uint16_t{63}, std::uint16_t{106}, std::uint16_t{0xffff}})
        EXPECT_EQ(keycodeForMacVirtualKey(unknown), std::nullopt) << unknown;
    EXPECT_FALSE(isMacKeyPosition(8));
}

}  // namespace
}  // namespace tovari::x11
