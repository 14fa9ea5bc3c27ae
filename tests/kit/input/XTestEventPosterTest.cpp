// The X11 event poster against the real display: what an X client receives for each kind of
// injected event, on both monitors (LEFT 0…1919, RIGHT 1920…3839, both 1080 high).
#include "DisplayInputLock.h"
#include "KeyboardLayout.h"
#include "TestServices.h"
#include "XInputRecorder.h"
#include "tovari/InputInjector.h"
#include "tovari/Platform.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>


#include <algorithm>
#include <tuple>

namespace tovari {
namespace {

using test::XInputRecord;

const QRectF kLeft(0, 0, 1920, 1080);
const QRectF kRight(1920, 0, 1920, 1080);
constexpr std::uint16_t kButtonMasks = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3;
constexpr std::uint16_t kModifierMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

InputEvent wire(const char* json)
{
    const auto event = InputEvent::decode(QByteArray(json));
    EXPECT_TRUE(event) << json;
    return event.value_or(InputEvent{});
}

std::vector<XInputRecord> ofType(const std::vector<XInputRecord>& records, std::uint8_t type)
{
    std::vector<XInputRecord> kept;
    std::copy_if(records.begin(), records.end(), std::back_inserter(kept), [&](const XInputRecord& r) { return r.type == type; });
    return kept;
}

bool isModifierKeysym(std::uint32_t keysym)
{
    return keysym >= 0xffe1 && keysym <= 0xffee;  // Shift_L … Hyper_R
}

class XTestEventPosterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveDisplay());
        ASSERT_TRUE(lock_.acquire());
        recorder = std::make_unique<test::XInputRecorder>();
        ASSERT_TRUE(recorder->ready());
        poster = openPoster();
        ASSERT_TRUE(poster);
    }

    static std::shared_ptr<EventPoster> openPoster()
    {
        auto opened = platform::openEventPoster();
        EXPECT_TRUE(opened.ok()) << opened.error().description.toStdString();
        if (!opened)
            return nullptr;
        std::shared_ptr<EventPoster> poster = std::move(opened).value();
        EXPECT_TRUE(poster->isTrusted()) << "XTest is not usable on the display";
        return poster;
    }

    std::vector<XInputRecord> collect(const std::function<void()>& act = {}) { return recorder->collect(*poster, act); }

private:
    test::DisplayInputLock lock_;  // declared first: held until everything below is gone

protected:
    std::unique_ptr<test::XInputRecorder> recorder;
    std::shared_ptr<EventPoster> poster;
};

TEST_F(XTestEventPosterTest, PointerLandsOnEitherMonitor)
{
    const struct {
        const char* name;
        QRectF frame;
        InputEvent event;
        int x;
        int y;
    } cases[] = {
        {"left monitor", kLeft, wire(R"({"kind":"move","x":0.25,"y":0.5})"), 480, 540},
        {"right monitor", kRight, wire(R"({"kind":"move","x":0.5,"y":0.5})"), 2880, 540},
        {"relative, on the right monitor", kRight, wire(R"({"kind":"moveRel","dx":-10.7,"dy":20})"), 2869, 560},
        {"right monitor's first column", kRight, wire(R"({"kind":"move","x":0,"y":0.25})"), 1920, 270},
    };
    for (const auto& c : cases) {
        InputInjector injector(c.frame, poster);
        const auto motions = ofType(collect([&] { injector.handle(c.event); }), XCB_MOTION_NOTIFY);
        ASSERT_FALSE(motions.empty()) << c.name;
        EXPECT_EQ(motions.back().rootX, c.x) << c.name;
        EXPECT_EQ(motions.back().rootY, c.y) << c.name;
    }
}

TEST_F(XTestEventPosterTest, ButtonsPressReleaseAndDrag)
{
    const struct {
        const char* name;
        std::uint8_t button;
        std::uint16_t mask;
    } cases[] = {
        {"left", 1, XCB_BUTTON_MASK_1},
        {"right", 3, XCB_BUTTON_MASK_3},
        {"middle", 2, XCB_BUTTON_MASK_2},
    };
    InputInjector injector(kRight, poster);
    for (const auto& c : cases) {
        const QString button = QString::fromLatin1(c.name);
        const auto records = collect([&] {
            injector.handle({.kind = QStringLiteral("down"), .x = 0.1, .y = 0.1, .button = button});
            injector.handle({.kind = QStringLiteral("move"), .x = 0.2, .y = 0.2});
            injector.handle({.kind = QStringLiteral("up"), .x = 0.2, .y = 0.2, .button = button});
        });
        // (type, button, x, y, buttons down)
        using Seen = std::tuple<int, int, int, int, int>;
        std::vector<Seen> seen;
        for (const XInputRecord& r : records) {
            // A move to where the pointer already is may be reported again; that is no change.
            const Seen next(r.type, r.type == XCB_MOTION_NOTIFY ? 0 : r.detail, r.rootX, r.rootY, r.state & kButtonMasks);
            if (seen.empty() || next != seen.back() || r.type != XCB_MOTION_NOTIFY)
                seen.push_back(next);
        }
        const std::vector<Seen> expected = {
            {XCB_MOTION_NOTIFY, 0, 2112, 108, 0},
            {XCB_BUTTON_PRESS, c.button, 2112, 108, 0},
            {XCB_MOTION_NOTIFY, 0, 2304, 216, c.mask},  // the drag carries the held button
            {XCB_BUTTON_RELEASE, c.button, 2304, 216, c.mask},
        };
        EXPECT_EQ(seen, expected) << c.name;
        EXPECT_EQ(recorder->pointer().mask & kButtonMasks, 0) << c.name;
    }
}

TEST_F(XTestEventPosterTest, ScrollPixelsBecomeWheelClicks)
{
    const struct {
        const char* name;
        std::vector<InputEvent> events;
        std::vector<std::uint8_t> buttons;
    } cases[] = {
        {"100 pixels up", {wire(R"({"kind":"scroll","dy":100})")}, {4, 4}},
        {"50 pixels down", {wire(R"({"kind":"scroll","dy":-50})")}, {5}},
        {"left and right", {wire(R"({"kind":"scroll","dx":50})"), wire(R"({"kind":"scroll","dx":-120})")}, {6, 7, 7}},
        {"pixels short of a click wait", {wire(R"({"kind":"scroll","dy":30})"), wire(R"({"kind":"scroll","dy":30})")}, {4}},
        {"too little for a click", {wire(R"({"kind":"scroll","dy":-49.9})")}, {}},
    };
    for (const auto& c : cases) {
        auto fresh = openPoster();  // each case with its own wheel remainders
        ASSERT_TRUE(fresh);
        InputInjector injector(kLeft, fresh);
        const auto records = recorder->collect(*fresh, [&] {
            for (const InputEvent& event : c.events)
                injector.handle(event);
        });
        std::vector<std::uint8_t> pressed, released;
        for (const XInputRecord& r : ofType(records, XCB_BUTTON_PRESS))
            pressed.push_back(r.detail);
        for (const XInputRecord& r : ofType(records, XCB_BUTTON_RELEASE))
            released.push_back(r.detail);
        EXPECT_EQ(pressed, c.buttons) << c.name;
        EXPECT_EQ(released, c.buttons) << c.name;
    }
}

struct KeyCase {
    std::uint16_t keyCode;
    std::vector<const char*> mods;
    std::uint32_t us;
    std::uint32_t french;
    std::uint16_t modifiers;
};

// Key codes are key positions: on a French layout the A position types q.
const KeyCase kKeys[] = {
    {0, {}, 'a', 'q', 0},
    {12, {}, 'q', 'a', 0},
    {13, {}, 'w', 'z', 0},
    {6, {}, 'z', 'w', 0},
    {41, {}, ';', 'm', 0},
    {18, {}, '1', '&', 0},
    {0, {"shift"}, 'A', 'Q', XCB_MOD_MASK_SHIFT},
    {0, {"ctrl"}, 'a', 'q', XCB_MOD_MASK_CONTROL},
    {0, {"alt"}, 'a', 'q', XCB_MOD_MASK_1},
    {0, {"cmd"}, 'a', 'q', XCB_MOD_MASK_4},
    {12, {"cmd", "shift"}, 'Q', 'A', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT},
    {36, {}, 0xff0d, 0xff0d, 0},  // Return
    {123, {}, 0xff51, 0xff51, 0},  // Left
    {53, {}, 0xff1b, 0xff1b, 0},  // Escape
};

void expectKeys(test::XInputRecorder& recorder, EventPoster& poster, bool french)
{
    InputInjector injector(kLeft, std::shared_ptr<EventPoster>(&poster, [](EventPoster*) {}));
    for (const KeyCase& c : kKeys) {
        InputEvent event{.kind = QStringLiteral("key"), .keyCode = c.keyCode, .mods = QStringList{}};
        for (const char* mod : c.mods)
            event.mods->append(QString::fromLatin1(mod));
        const auto records = recorder.collect(poster, [&] { injector.handle(event); });
        std::vector<XInputRecord> presses;
        for (const XInputRecord& r : ofType(records, XCB_KEY_PRESS)) {
            if (!isModifierKeysym(r.keysym))
                presses.push_back(r);
        }
        const std::string name = "key code " + std::to_string(c.keyCode) + (french ? " (fr)" : " (us)");
        ASSERT_EQ(presses.size(), 1u) << name << ": " << ::testing::PrintToString(records);
        EXPECT_EQ(presses[0].keysym, french ? c.french : c.us) << name;
        EXPECT_EQ(presses[0].state & kModifierMasks, c.modifiers) << name;
        EXPECT_EQ(recorder.keysDown(), std::vector<std::uint8_t>{}) << name << ": modifiers left down";
    }
}

TEST_F(XTestEventPosterTest, KeyCodesAreKeyPositionsWhateverTheLayout)
{
    expectKeys(*recorder, *poster, false);
    test::KeyboardLayout french(QStringLiteral("fr"));
    expectKeys(*recorder, *poster, true);
}

TEST_F(XTestEventPosterTest, ModifiersHeldThroughKeysAreLeftAlone)
{
    InputInjector injector(kLeft, poster);
    const std::uint8_t leftShift = 50;
    const auto records = collect([&] {
        injector.handle(wire(R"({"kind":"key","keyCode":56,"down":true,"mods":["shift"]})"));
        injector.handle(wire(R"({"kind":"key","keyCode":0,"mods":["shift"]})"));
        injector.handle(wire(R"({"kind":"key","keyCode":0,"mods":["cmd"]})"));
    });
    EXPECT_EQ(recorder->keysDown(), std::vector{leftShift}) << "the held Shift stays down";
    std::vector<std::uint16_t> statesOfA;
    int shiftPresses = 0;
    for (const XInputRecord& r : records) {
        if (r.type == XCB_KEY_PRESS && r.detail == leftShift)
            ++shiftPresses;
        if (r.type == XCB_KEY_PRESS && r.detail == 38)
            statesOfA.push_back(r.state & kModifierMasks);
        EXPECT_FALSE(r.type == XCB_KEY_RELEASE && r.detail == leftShift) << "Shift released behind the user's back";
    }
    EXPECT_EQ(shiftPresses, 1);
    EXPECT_EQ(statesOfA, (std::vector<std::uint16_t>{XCB_MOD_MASK_SHIFT, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4}));

    collect([&] { injector.handle(wire(R"({"kind":"key","keyCode":56,"down":false})")); });
    EXPECT_EQ(recorder->keysDown(), std::vector<std::uint8_t>{});
}

std::vector<std::uint32_t> typedKeysyms(const std::vector<XInputRecord>& records)
{
    std::vector<std::uint32_t> keysyms;
    for (const XInputRecord& r : ofType(records, XCB_KEY_PRESS))
        keysyms.push_back(r.keysym);
    return keysyms;
}

TEST_F(XTestEventPosterTest, TextIsTypedThroughSpareKeycodesAndTheKeymapRestored)
{
    const auto keymapBefore = recorder->keyboardMapping();
    {
        InputInjector injector(kLeft, poster);
        const auto records = collect([&] {
            injector.handle({.kind = QStringLiteral("text"), .text = QStringLiteral("é€中😀")});
            injector.handle({.kind = QStringLiteral("text"), .text = QStringLiteral("e\u0301")});
        });
        EXPECT_EQ(typedKeysyms(records), (std::vector<std::uint32_t>{0xe9, 0x10020ac, 0x1004e2d, 0x101f600, 0x65, 0x1000301}))
            << ::testing::PrintToString(records);

        // More distinct characters than spare keycodes: keycodes are lent again, never under
        // a client still reading the previous character.
        const QString many = QStringLiteral("一二三四五六七八九十百千万亿零壹贰叁肆伍陆柒捌玖拾佰仟áàâäãåçèêë");
        std::vector<std::uint32_t> expected;
        for (const QChar ch : many)
            expected.push_back(ch.unicode() < 0x100 ? ch.unicode() : 0x1000000u | ch.unicode());
        EXPECT_EQ(typedKeysyms(collect([&] { injector.handle({.kind = QStringLiteral("text"), .text = many}); })), expected);
    }
    poster.reset();
    EXPECT_EQ(recorder->keyboardMapping(), keymapBefore) << "spare keycodes not given back";
}

TEST_F(XTestEventPosterTest, HeldButtonsAreReleasedInTheServer)
{
    auto injector = std::make_unique<InputInjector>(kLeft, poster);
    collect([&] { injector->handle(wire(R"({"kind":"down","x":0.5,"y":0.5})")); });
    EXPECT_EQ(recorder->pointer().mask & kButtonMasks, XCB_BUTTON_MASK_1);
    collect([&] { injector->releaseAll(); });
    EXPECT_EQ(recorder->pointer().mask & kButtonMasks, 0) << "releaseAll";

    // A poster that goes away lets go of what it still holds: the server would keep it down.
    collect([&] { injector->handle(wire(R"({"kind":"down","button":"right"})")); });
    EXPECT_EQ(recorder->pointer().mask & kButtonMasks, XCB_BUTTON_MASK_3);
    injector.reset();
    poster.reset();
    EXPECT_EQ(recorder->pointer().mask & kButtonMasks, 0) << "poster gone";
}

}  // namespace
}  // namespace tovari
