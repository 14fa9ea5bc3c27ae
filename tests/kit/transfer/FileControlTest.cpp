/*
 * Tests the file channel's control message: encoding to compact JSON that holds only the fields
 * that are set, decoding that treats missing and null fields alike, and strict rejection of
 * anything else. Each test loops over a table of cases and streams the case's name or text into
 * every failure message. PrintTo lets gtest show a Control in failures as its encoded text.
 */
#include "tovari/FileTransfer.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovari {

// Declared in namespace tovari so gtest finds it by argument-dependent lookup; the placeholder
// stands in when encoded() yields an empty optional.
void PrintTo(const FileTransfer::Control& control, std::ostream* os)
{
    *os << control.encoded().value_or("<no encoding>").toStdString();
}

namespace {

using nlohmann::json;
using Control = FileTransfer::Control;

TEST(FileControl, EncodesExactlyThePresentFieldsCompactly)
{
    // A case with no name or size, such as end, must encode to exactly its kind key; the largest
    // case checks that the int64 maximum survives as an exact integer.
    const struct {
        const char* name;
        Control control;
        const char* expected;
    } cases[] = {
        {"begin", {.kind = QStringLiteral("begin"), .name = QStringLiteral("a.bin"), .size = 40000},
         R"({"kind":"begin","name":"a.bin","size":40000})"},
        {"end: the single key kind", {.kind = QStringLiteral("end")}, R"({"kind":"end"})"},
        {"empty file", {.kind = QStringLiteral("begin"), .name = QStringLiteral("e"), .size = 0},
         R"({"kind":"begin","name":"e","size":0})"},
        {"non-ASCII and quoting", {.kind = QStringLiteral("begin"), .name = QStringLiteral("résumé \"v2\" — ✓.pdf"), .size = 1},
         R"({"kind":"begin","name":"résumé \"v2\" — ✓.pdf","size":1})"},
        {"largest size", {.kind = QStringLiteral("begin"), .size = std::numeric_limits<std::int64_t>::max()},
         R"({"kind":"begin","size":9223372036854775807})"},
    };
    for (const auto& c : cases) {
        const auto encoded = c.control.encoded();
        ASSERT_TRUE(encoded) << c.name;
        // Parsed JSON is compared, so key order and spacing do not matter here; compactness is
        // checked on its own by the next line.
        EXPECT_EQ(json::parse(encoded->toStdString()), json::parse(c.expected)) << c.name;
        EXPECT_FALSE(encoded->contains('\n')) << c.name << ": not compact";
        // Decoding the encoded text must give back an equal control, not merely equal JSON.
        EXPECT_EQ(Control::decode(QString::fromUtf8(*encoded)), c.control) << c.name << ": does not round-trip";
    }
}

TEST(FileControl, DecodesMissingAndNullAsAbsentAndIgnoresUnknownKeys)
{
    // The cases cover null versus missing fields, unknown keys in any position, a whole-valued
    // float size such as 104857601.0 taken as an integer, surrounding whitespace, and an escaped
    // NUL kept as a real character in a three-character name.
    const struct {
        const char* text;
        Control expected;
    } cases[] = {
        {R"({"kind":"begin"})", {.kind = QStringLiteral("begin")}},
        {R"({"kind":"begin","name":null,"size":null})", {.kind = QStringLiteral("begin")}},
        {R"({"size":-1,"kind":"begin","extra":[1,{}]})", {.kind = QStringLiteral("begin"), .size = -1}},
        {R"({"kind":"begin","size":104857601.0})", {.kind = QStringLiteral("begin"), .size = 104857601}},
        {R"( {"kind":"pause","name":""} )", {.kind = QStringLiteral("pause"), .name = QString()}},
        {R"({"kind":"end","name":"a\u0000b"})", {.kind = QStringLiteral("end"), .name = QString::fromUtf8("a\0b", 3)}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Control::decode(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(FileControl, RejectsWhatDoesNotDecodeStrictly)
{
    // Rejected are non-objects, a missing or non-string kind, wrongly typed fields, fractional
    // sizes, sizes past the int64 range (9223372036854775808 is the maximum plus one), a second
    // object after the first, and a lone surrogate escape.
    const char* cases[] = {
        "",
        "begin",
        "{",
        R"(["kind","begin"])",
        R"("begin")",
        R"({"name":"a","size":1})",
        R"({"kind":null})",
        R"({"kind":1})",
        R"({"kind":"begin","name":5})",
        R"({"kind":"begin","name":["a"]})",
        R"({"kind":"begin","size":"5"})",
        R"({"kind":"begin","size":1.5})",
        R"({"kind":"begin","size":true})",
        R"({"kind":"begin","size":9223372036854775808})",
        R"({"kind":"begin","size":1e300})",
        R"({"kind":"end"} {"kind":"end"})",
        R"({"kind":"begin","name":"\ud800"})",
    };
    for (const char* text : cases)
        EXPECT_EQ(Control::decode(QString::fromUtf8(text)), std::nullopt) << text;
}

}  // namespace
}  // namespace tovari
