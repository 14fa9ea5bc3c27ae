#include "tovari/InputEvent.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tovari {

void PrintTo(const InputEvent& event, std::ostream* os)
{
    const auto encoded = event.encoded();
    *os << (encoded ? encoded->toStdString() : std::string("<not encodable>"));
}

namespace {

using nlohmann::json;

TEST(InputEvent, EncodesExactlyThePresentFields)
{
    const struct {
        const char* name;
        InputEvent event;
        const char* expected;
    } cases[] = {
        {"kind only", {.kind = QStringLiteral("scroll")}, R"({"kind":"scroll"})"},
        {"a move", {.kind = QStringLiteral("move"), .x = 0.5, .y = 0.5}, R"({"kind":"move","x":0.5,"y":0.5})"},
        {"every field",
         {.kind = QStringLiteral("key"),
          .x = 0.25,
          .y = 1,
          .button = QStringLiteral("right"),
          .clickCount = 2,
          .dx = -3.5,
          .dy = 1e-3,
          .keyCode = 65535,
          .down = false,
          .mods = QStringList{QStringLiteral("cmd"), QStringLiteral("shift")},
          .text = QStringLiteral("é€中😀")},
         R"({"kind":"key","x":0.25,"y":1.0,"button":"right","clickCount":2,"dx":-3.5,"dy":0.001,"keyCode":65535,
             "down":false,"mods":["cmd","shift"],"text":"é€中😀"})"},
        {"empty list and text stay present", {.kind = QStringLiteral("text"), .mods = QStringList{}, .text = QString()},
         R"({"kind":"text","mods":[],"text":""})"},
    };
    for (const auto& c : cases) {
        const auto encoded = c.event.encoded();
        ASSERT_TRUE(encoded) << c.name;
        EXPECT_EQ(json::parse(encoded->toStdString()), json::parse(c.expected)) << c.name;
        EXPECT_FALSE(encoded->contains('\n') || encoded->contains("\": ")) << c.name << ": not compact";
        EXPECT_EQ(InputEvent::decode(*encoded), c.event) << c.name << ": does not round-trip";
    }
}

TEST(InputEvent, NumbersJsonCannotCarryAreNotEncoded)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const InputEvent& event : {InputEvent{.kind = QStringLiteral("move"), .x = nan, .y = 0},
                                    InputEvent{.kind = QStringLiteral("scroll"), .dy = -inf}})
        EXPECT_EQ(event.encoded(), std::nullopt);
}

TEST(InputEvent, DecodesLeniently)
{
    const struct {
        const char* name;
        const char* text;
        InputEvent expected;
    } cases[] = {
        {"missing fields absent", R"({"kind":"move","x":0.5,"y":0.5})", {.kind = QStringLiteral("move"), .x = 0.5, .y = 0.5}},
        {"null reads as absent",
         R"({"kind":"down","x":null,"y":0.5,"button":null,"clickCount":null,"dx":null,"dy":null,"keyCode":null,
             "down":null,"mods":null,"text":null})",
         {.kind = QStringLiteral("down"), .y = 0.5}},
        {"unknown keys and kinds", R"({"kind":"wheel","extra":{"a":[1,null]},"X":"x"})", {.kind = QStringLiteral("wheel")}},
        {"integers as coordinates", R"({"kind":"moveRel","dx":-5,"dy":18446744073709551615})",
         {.kind = QStringLiteral("moveRel"), .dx = -5.0, .dy = 18446744073709551615.0}},
        {"key code limits and integral floats", R"({"kind":"key","keyCode":65535.0,"clickCount":-9223372036854775808})",
         {.kind = QStringLiteral("key"), .clickCount = INT64_MIN, .keyCode = 65535}},
        {"key code zero", R"({"kind":"key","keyCode":0,"down":true})", {.kind = QStringLiteral("key"), .keyCode = 0, .down = true}},
        {"names kept as sent", R"({"kind":"click","button":"Left","mods":["cmd","Shift",""]})",
         {.kind = QStringLiteral("click"), .button = QStringLiteral("Left"),
          .mods = QStringList{QStringLiteral("cmd"), QStringLiteral("Shift"), QString()}}},
        {"text beyond the BMP", R"({"kind":"text","text":"\ud83c\uddeb\ud83c\uddf7 ok"})",
         {.kind = QStringLiteral("text"), .text = QStringLiteral("🇫🇷 ok")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputEvent::decode(QByteArray(c.text)), c.expected) << c.name;
}

TEST(InputEvent, RejectsWholeRecordOnAnyWrongValue)
{
    const char* cases[] = {
        R"({"x":0.5,"y":0.5})",                      // no kind
        R"({"kind":null})",                          // kind null
        R"({"kind":1})",                             // kind not a string
        R"({"kind":"move","x":"0.5","y":0.5})",      // string for a number
        R"({"kind":"move","x":0.5,"y":true})",       // boolean for a number
        R"({"kind":"scroll","dy":[1]})",             // array for a number
        R"({"kind":"move","x":1e400,"y":0})",        // beyond a double
        R"({"kind":"key","keyCode":70000})",         // above 16 bits
        R"({"kind":"key","keyCode":65536})",
        R"({"kind":"key","keyCode":-1})",
        R"({"kind":"key","keyCode":1.5})",           // non-integral
        R"({"kind":"key","keyCode":"0"})",
        R"({"kind":"click","clickCount":1.5})",
        R"({"kind":"click","clickCount":"2"})",
        R"({"kind":"click","clickCount":9223372036854775808})",  // above int64
        R"({"kind":"key","keyCode":0,"down":1})",    // not a boolean
        R"({"kind":"key","keyCode":0,"down":"true"})",
        R"({"kind":"key","mods":"cmd"})",            // not an array
        R"({"kind":"key","mods":["cmd",1]})",        // not all strings
        R"({"kind":"key","mods":["cmd",null]})",
        R"({"kind":"click","button":2})",
        R"({"kind":"text","text":["a"]})",
        R"(["kind","move"])",                        // not an object
        R"({"kind":"move")",                         // truncated
        "",
        "{\"kind\":\"text\",\"text\":\"\xff\xfe\"}",  // invalid UTF-8
        R"({"kind":"text","text":"\ud800"})",        // unpaired surrogate
    };
    for (const char* text : cases)
        EXPECT_EQ(InputEvent::decode(QByteArray(text)), std::nullopt) << text;
}

TEST(InputEvent, WireNames)
{
    EXPECT_STREQ(InputEvent::channelLabel, "tovari-input");
    const char* const kinds[] = {InputEvent::Kind::move,   InputEvent::Kind::moveRel, InputEvent::Kind::down,
                                 InputEvent::Kind::up,     InputEvent::Kind::click,   InputEvent::Kind::drag,
                                 InputEvent::Kind::scroll, InputEvent::Kind::key,     InputEvent::Kind::text};
    const char* const expected[] = {"move", "moveRel", "down", "up", "click", "drag", "scroll", "key", "text"};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_STREQ(kinds[i], expected[i]);
}

}  // namespace
}  // namespace tovari
