#include "tovari/InputInjector.h"

#include "RecordingEventPoster.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovari {
namespace {

using test::PostedEvent;
using test::RecordingEventPoster;

const QRectF kFrame(0, 0, 1440, 900);
constexpr auto kCommand = EventFlagMask::command;
constexpr auto kShift = EventFlagMask::shift;
constexpr auto kAlternate = EventFlagMask::alternate;
constexpr auto kControl = EventFlagMask::control;

// Events are written as the wire carries them.
InputEvent wire(const char* json)
{
    const auto event = InputEvent::decode(QByteArray(json));
    EXPECT_TRUE(event) << json;
    return event.value_or(InputEvent{});
}

PostedEvent mouse(EventType type, MouseButton button, double x, double y, std::int64_t clicks = 1,
                  std::optional<EventFlags> flags = std::nullopt)
{
    return MouseEvent{.type = type, .button = button, .location = {x, y}, .clickState = clicks, .flags = flags};
}

PostedEvent moved(double x, double y, std::optional<EventFlags> flags = std::nullopt,
                  std::optional<MouseDeltas> deltas = std::nullopt)
{
    return MouseEvent{.type = EventType::mouseMoved, .location = {x, y}, .deltas = deltas, .flags = flags};
}

PostedEvent wheels(std::int32_t vertical, std::int32_t horizontal, double x, double y)
{
    return ScrollWheelEvent{.wheel1 = vertical, .wheel2 = horizontal, .location = {x, y}};
}

PostedEvent keyEvent(std::uint16_t key, bool down, std::optional<EventFlags> flags)
{
    return KeyboardEvent{.virtualKey = key, .keyDown = down, .flags = flags};
}

PostedEvent typed(bool down, std::u16string units)
{
    return KeyboardEvent{.virtualKey = 0, .keyDown = down, .unicodeString = std::move(units)};
}

struct Case {
    const char* name;
    std::vector<InputEvent> events;
    std::vector<PostedEvent> expected;
    QRectF frame = kFrame;
};

void run(const Case& c)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputInjector injector(c.frame, poster);
    for (const InputEvent& event : c.events)
        injector.handle(event);
    EXPECT_EQ(poster->take(), c.expected) << c.name;
}

TEST(InputInjector, PointerEventsLandOnTheDisplayFrame)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"move to the far corner, then a relative move stays on the last pixel",
         {wire(R"({"kind":"move","x":1,"y":1})"), wire(R"({"kind":"moveRel","dx":5,"dy":5})")},
         {moved(1440, 900), moved(1439, 899, std::nullopt, MouseDeltas{5, 5})}},
        {"relative moves are limited to 1000 and report what was asked",
         {wire(R"({"kind":"moveRel","dx":5000,"dy":-5000})"), wire(R"({"kind":"moveRel","dx":-3000})")},
         {moved(3000, 500, std::nullopt, MouseDeltas{1000, -1000}), moved(2000, 500, std::nullopt, MouseDeltas{-1000, 0})},
         QRectF(0, 0, 4000, 3000)},
        {"a relative move of nothing posts nothing and keeps the pointer",
         {wire(R"({"kind":"moveRel"})"), wire(R"({"kind":"moveRel","dx":0,"dy":null})"), wire(R"({"kind":"down"})")},
         {mouse(EventType::leftMouseDown, MouseButton::left, 720, 450)}},
        {"a delta that is not a number counts as zero",
         {InputEvent{.kind = QStringLiteral("moveRel"), .dx = nan, .dy = 3}},
         {moved(720, 453, std::nullopt, MouseDeltas{0, 3})}},
        {"coordinates are clamped; a point needs both",
         {wire(R"({"kind":"move","x":-0.5,"y":2})"), wire(R"({"kind":"move","x":0.5})"),
          wire(R"({"kind":"drag","y":0.5})"), wire(R"({"kind":"move","x":null,"y":0.5})"),
          InputEvent{.kind = QStringLiteral("move"), .x = 0.5, .y = nan}},
         {moved(0, 900)}},
        {"a frame away from the origin, presses without a point at the last one",
         {wire(R"({"kind":"move","x":0.5,"y":0.5})"), wire(R"({"kind":"down"})"),
          wire(R"({"kind":"up","button":"right","x":0,"y":0})"), wire(R"({"kind":"click","button":"left"})")},
         {moved(2880, 540), mouse(EventType::leftMouseDown, MouseButton::left, 2880, 540),
          mouse(EventType::rightMouseUp, MouseButton::right, 1920, 0),
          mouse(EventType::leftMouseDown, MouseButton::left, 1920, 0), mouse(EventType::leftMouseUp, MouseButton::left, 1920, 0)},
         QRectF(1920, 0, 1920, 1080)},
        {"flags: exact names, repeats add nothing, none set when empty",
         {wire(R"({"kind":"move","x":0,"y":0,"mods":["cmd","Shift","alt","cmd","option"]})"),
          wire(R"({"kind":"move","x":0,"y":0,"mods":[]})"),
          wire(R"({"kind":"click","x":0,"y":0,"mods":["shift","ctrl"]})")},
         {moved(0, 0, kCommand | kAlternate), moved(0, 0),
          mouse(EventType::leftMouseDown, MouseButton::left, 0, 0, 1, kShift | kControl),
          mouse(EventType::leftMouseUp, MouseButton::left, 0, 0, 1, kShift | kControl)}},
        {"click counts are limited to 1…3",
         {wire(R"({"kind":"down","clickCount":0})"), wire(R"({"kind":"up","clickCount":-4})"),
          wire(R"({"kind":"click","button":"middle","clickCount":7})"), wire(R"({"kind":"click","clickCount":2})")},
         {mouse(EventType::leftMouseDown, MouseButton::left, 720, 450, 1),
          mouse(EventType::leftMouseUp, MouseButton::left, 720, 450, 1),
          mouse(EventType::otherMouseDown, MouseButton::center, 720, 450, 3),
          mouse(EventType::otherMouseUp, MouseButton::center, 720, 450, 3),
          mouse(EventType::leftMouseDown, MouseButton::left, 720, 450, 2),
          mouse(EventType::leftMouseUp, MouseButton::left, 720, 450, 2)}},
        {"unknown kinds are ignored", {wire(R"({"kind":"Move","x":0,"y":0})"), wire(R"({"kind":"wheel","dy":5})")}, {}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(InputInjector, MovesDragTheFirstHeldButton)
{
    const auto down = [](const char* button) {
        return InputEvent{.kind = QStringLiteral("down"), .button = QString::fromLatin1(button)};
    };
    const InputEvent move = wire(R"({"kind":"move","x":0,"y":0})");
    const InputEvent relative = wire(R"({"kind":"moveRel","dx":1})");
    const struct {
        const char* name;
        std::vector<InputEvent> before;
        EventType type;
        MouseButton button;
    } cases[] = {
        {"left", {down("left")}, EventType::leftMouseDragged, MouseButton::left},
        {"left before right", {down("right"), down("left")}, EventType::leftMouseDragged, MouseButton::left},
        {"right before middle", {down("middle"), down("right")}, EventType::rightMouseDragged, MouseButton::right},
        {"middle", {down("middle")}, EventType::otherMouseDragged, MouseButton::center},
        {"released again", {down("right"), InputEvent{.kind = QStringLiteral("up"), .button = QStringLiteral("right")}},
         EventType::mouseMoved, MouseButton::left},
        {"clicks and drags hold nothing",
         {InputEvent{.kind = QStringLiteral("click")}, wire(R"({"kind":"drag","x":0.5,"y":0.5})")},
         EventType::mouseMoved, MouseButton::left},
    };
    for (const auto& c : cases) {
        auto poster = std::make_shared<RecordingEventPoster>();
        InputInjector injector(kFrame, poster);
        for (const InputEvent& event : c.before)
            injector.handle(event);
        poster->take();
        injector.handle(move);
        injector.handle(relative);
        const auto posted = poster->take();
        ASSERT_EQ(posted.size(), 2u) << c.name;
        for (const PostedEvent& event : posted) {
            const auto& motion = std::get<MouseEvent>(event);
            EXPECT_EQ(motion.type, c.type) << c.name;
            EXPECT_EQ(motion.button, c.button) << c.name;
            // A plain move carries no click state; a drag carries 1.
            EXPECT_EQ(motion.clickState, c.type == EventType::mouseMoved ? std::nullopt : std::optional<std::int64_t>(1))
                << c.name;
        }
    }
}

TEST(InputInjector, ScrollingEmitsWholePixelsAndKeepsSignedFractions)
{
    const auto scroll = [](double dy, double dx = 0) {
        return InputEvent{.kind = QStringLiteral("scroll"), .dx = dx, .dy = dy};
    };
    const Case cases[] = {
        {"three times 0.4: the third emits one pixel, about 0.2 is left",
         {scroll(0.4), scroll(0.4), scroll(0.4), scroll(0.7), scroll(0.15)},
         {wheels(1, 0, 720, 450), wheels(1, 0, 720, 450)}},
        {"-2.5 emits -2 and keeps -0.5; -0.6 more emits -1",
         {scroll(-2.5), scroll(-0.6), scroll(0.15)},
         {wheels(-2, 0, 720, 450), wheels(-1, 0, 720, 450)}},
        {"a negative fraction keeps its sign", {scroll(-2.5), scroll(0.6)}, {wheels(-2, 0, 720, 450)}},
        {"both axes, limited to 1000, at the last pointer position",
         {wire(R"({"kind":"move","x":0.5,"y":0})"), scroll(5000, -1.5), scroll(0, -0.5)},
         {moved(720, 0), wheels(1000, -1, 720, 0), wheels(0, -1, 720, 0)}},
        {"mods are not applied", {wire(R"({"kind":"scroll","dy":3,"mods":["cmd"]})")}, {wheels(3, 0, 720, 450)}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(InputInjector, KeysAlwaysCarryTheirFlags)
{
    const Case cases[] = {
        {"down then up, zero flags written",
         {wire(R"({"kind":"key","keyCode":0})")},
         {keyEvent(0, true, 0), keyEvent(0, false, 0)}},
        {"one direction with modifiers",
         {wire(R"({"kind":"key","keyCode":56,"down":true,"mods":["shift"]})"),
          wire(R"({"kind":"key","keyCode":0,"down":false,"mods":["shift","cmd","ctrl"]})")},
         {keyEvent(56, true, kShift), keyEvent(0, false, kShift | kCommand | kControl)}},
        {"no key code, nothing", {wire(R"({"kind":"key","down":true})")}, {}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(InputInjector, TextIsTypedOneGraphemeAtATime)
{
    const auto text = [](const QString& t) { return InputEvent{.kind = QStringLiteral("text"), .text = t}; };
    const Case cases[] = {
        {"a letter and a precomposed e-acute",
         {text(QStringLiteral("a\u00e9"))},
         {typed(true, u"a"), typed(false, u"a"), typed(true, u"\u00e9"), typed(false, u"\u00e9")}},
        {"a base with its combining mark is one character",
         {text(QStringLiteral("e\u0301"))},
         {typed(true, u"e\u0301"), typed(false, u"e\u0301")}},
        {"a flag is one character of four code units",
         {text(QStringLiteral("🇫🇷"))},
         {typed(true, u"\U0001F1EB\U0001F1F7"), typed(false, u"\U0001F1EB\U0001F1F7")}},
        {"mods are not applied", {wire(R"({"kind":"text","text":"x","mods":["cmd"]})")}, {typed(true, u"x"), typed(false, u"x")}},
        {"empty or absent text, nothing", {text(QString()), InputEvent{.kind = QStringLiteral("text")}}, {}},
    };
    for (const Case& c : cases)
        run(c);

    // One event types at most so many characters; the rest is dropped.
    auto poster = std::make_shared<RecordingEventPoster>();
    InputInjector injector(kFrame, poster);
    injector.handle(text(QString(InputInjector::kMaxTypedCharacters + 5, QLatin1Char('z'))));
    EXPECT_EQ(poster->take().size(), 2u * InputInjector::kMaxTypedCharacters);
}

// A modifier held by a client that left would change every key the user presses next.
TEST(InputInjector, ReleaseAllLetsGoOfHeldKeys)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputInjector injector(kFrame, poster);
    injector.handle(wire(R"({"kind":"key","keyCode":56,"down":true,"mods":["shift"]})"));
    injector.handle(wire(R"({"kind":"key","keyCode":59,"down":true})"));
    injector.handle(wire(R"({"kind":"key","keyCode":0,"down":true})"));
    injector.handle(wire(R"({"kind":"key","keyCode":0,"down":false})"));
    injector.handle(wire(R"({"kind":"key","keyCode":1})"));  // pressed and released at once
    poster->take();
    injector.releaseAll();
    EXPECT_EQ(poster->take(), (std::vector{keyEvent(56, false, 0), keyEvent(59, false, 0)}));
    injector.releaseAll();
    EXPECT_TRUE(poster->take().empty()) << "released once";
}

TEST(InputInjector, ReleaseAllLetsGoOfHeldButtonsAndScrollFractions)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputInjector injector(kFrame, poster);
    injector.releaseAll();
    EXPECT_TRUE(poster->take().empty()) << "nothing held, nothing posted";

    injector.handle(wire(R"({"kind":"down","button":"middle","x":0.5,"y":0.5,"mods":["cmd"],"clickCount":2})"));
    injector.handle(wire(R"({"kind":"down","x":0.25,"y":0.5})"));
    injector.handle(wire(R"({"kind":"scroll","dy":0.6,"dx":-0.6})"));
    poster->take();
    injector.releaseAll();
    EXPECT_EQ(poster->take(), (std::vector{mouse(EventType::leftMouseUp, MouseButton::left, 360, 450),
                                           mouse(EventType::otherMouseUp, MouseButton::center, 360, 450)}));

    injector.releaseAll();
    injector.handle(wire(R"({"kind":"scroll","dy":0.6,"dx":-0.6})"));
    injector.handle(wire(R"({"kind":"move","x":0,"y":0})"));
    EXPECT_EQ(poster->take(), std::vector{moved(0, 0)}) << "fractions forgotten, buttons no longer held";
}

TEST(InputInjector, FrameChangesMoveTargetsNotThePointer)
{
    auto poster = std::make_shared<RecordingEventPoster>();
    InputInjector injector(kFrame, poster);
    injector.setDisplayFrame(QRectF(1920, 0, 1920, 1080));
    EXPECT_EQ(injector.displayFrame(), QRectF(1920, 0, 1920, 1080));
    injector.handle(wire(R"({"kind":"click"})"));
    injector.handle(wire(R"({"kind":"move","x":0,"y":1})"));
    EXPECT_EQ(poster->take(), (std::vector{mouse(EventType::leftMouseDown, MouseButton::left, 720, 450),
                                           mouse(EventType::leftMouseUp, MouseButton::left, 720, 450), moved(1920, 1080)}));

    poster->trusted = false;
    EXPECT_FALSE(injector.isTrusted());
}

}  // namespace
}  // namespace tovari
