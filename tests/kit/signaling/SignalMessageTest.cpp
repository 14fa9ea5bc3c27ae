/*
 * Tests the JSON form of SignalMessage. Encoding must emit exactly the fields that are set, with
 * no nulls, in compact form, and decode back to an equal message. Decoding ignores unknown keys
 * and reads null as absent, but rejects the whole message when any known field has the wrong type
 * or range, or when the text is not a JSON object. Role names are checked last.
 */
#include "tovari/SignalMessage.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovari {

// Lets gtest show a failing message as its encoded JSON.
void PrintTo(const SignalMessage& message, std::ostream* os)
{
    *os << message.encoded().toStdString();
}

namespace {

using nlohmann::json;

// Walks arrays and objects recursively, since iterating a JSON object yields its values, so a null
// nested at any depth is found.
bool containsNull(const json& value)
{
    if (value.is_null())
        return true;
    if (value.is_structured()) {
        for (const auto& item : value)
            if (containsNull(item))
                return true;
    }
    return false;
}

TEST(SignalMessage, EncodesExactlyThePresentFields)
{
    // A TURN entry with two URLs and both credentials beside a STUN entry with none shows that
    // credentials are left out per server.
    const ICEConfiguration::Server turn{{QStringLiteral("turn:t:3478"), QStringLiteral("turns:t:5349")},
                                        QStringLiteral("u"), QStringLiteral("p")};
    const ICEConfiguration::Server stun{{QStringLiteral("stun:s:3478")}, std::nullopt, std::nullopt};
    // Designated initializers leave every other field absent, so each expected text lists only the
    // keys the case sets.
    const struct {
        const char* name;
        SignalMessage message;
        const char* expected;
    } cases[] = {
        {"bye", {.type = QStringLiteral("bye")}, R"({"type":"bye"})"},
        {"await-approval", {.type = QStringLiteral("await-approval")}, R"({"type":"await-approval"})"},
        {"join",
         {.type = QStringLiteral("join"),
          .room = QStringLiteral("r00m"),
          .role = rawValue(SignalingRole::host),
          .hostProof = QStringLiteral("s3cret")},
         R"({"type":"join","room":"r00m","role":"host","hostProof":"s3cret"})"},
        {"candidate without media tag",
         {.type = QStringLiteral("candidate"), .candidate = QStringLiteral("candidate:1 1 udp 1 127.0.0.1 5000 typ host"), .sdpMLineIndex = 0},
         R"({"type":"candidate","candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMLineIndex":0})"},
        {"candidate with media tag",
         {.type = QStringLiteral("candidate"), .candidate = QStringLiteral("c"), .sdpMid = QStringLiteral("video0"), .sdpMLineIndex = 2},
         R"({"type":"candidate","candidate":"c","sdpMid":"video0","sdpMLineIndex":2})"},
        {"reject", {.type = QStringLiteral("reject"), .reason = QStringLiteral("host-not-signed-in")},
         R"({"type":"reject","reason":"host-not-signed-in"})"},
        {"ice servers, absent credentials left out",
         {.type = QStringLiteral("ice-servers"), .iceServers = std::vector{stun, turn}},
         R"({"type":"ice-servers","iceServers":[{"urls":["stun:s:3478"]},{"urls":["turn:t:3478","turns:t:5349"],"username":"u","credential":"p"}]})"},
        {"non-ASCII text", {.type = QStringLiteral("peer-joined"), .userEmail = QStringLiteral("zoë@exämple.org — ✓")},
         R"({"type":"peer-joined","userEmail":"zoë@exämple.org — ✓"})"},
    };
    for (const auto& c : cases) {
        const QByteArray encoded = c.message.encoded();
        const json actual = json::parse(encoded.toStdString());
        EXPECT_EQ(actual, json::parse(c.expected)) << c.name;
        EXPECT_FALSE(containsNull(actual)) << c.name;
        // A newline in the output would mean pretty-printed rather than compact JSON.
        EXPECT_FALSE(encoded.contains('\n')) << c.name << ": not compact";
        // Decoding the encoding must give back the same message, which also holds for the
        // non-ASCII case.
        EXPECT_EQ(SignalMessage::decode(encoded), c.message) << c.name << ": does not round-trip";
    }
}

TEST(SignalMessage, DecodesLeniently)
{
    // Accepted edge cases: the full int32 range for sdpMLineIndex, 1.0 read as 1, and an empty
    // iceServers array kept as present but empty, unlike a null one, which reads as absent. The
    // accessToken field is read when present.
    const struct {
        const char* name;
        const char* text;
        SignalMessage expected;
    } cases[] = {
        {"unknown keys ignored, missing fields absent",
         R"({"type":"peer-joined","clientID":"c1","deviceName":"Tab","extra":{"a":[1,null]}})",
         {.type = QStringLiteral("peer-joined"), .clientID = QStringLiteral("c1")}},
        {"null reads as absent",
         R"({"type":"candidate","candidate":"c","sdpMid":null,"sdpMLineIndex":null,"iceServers":null})",
         {.type = QStringLiteral("candidate"), .candidate = QStringLiteral("c")}},
        {"negative and extreme line indexes",
         R"({"type":"candidate","sdpMLineIndex":-2147483648})",
         {.type = QStringLiteral("candidate"), .sdpMLineIndex = INT32_MIN}},
        {"largest line index", R"({"type":"candidate","sdpMLineIndex":2147483647})",
         {.type = QStringLiteral("candidate"), .sdpMLineIndex = INT32_MAX}},
        {"integral number written with a fraction", R"({"type":"candidate","sdpMLineIndex":1.0})",
         {.type = QStringLiteral("candidate"), .sdpMLineIndex = 1}},
        {"empty server list", R"({"type":"ice-servers","iceServers":[]})",
         {.type = QStringLiteral("ice-servers"), .iceServers = std::vector<ICEConfiguration::Server>{}}},
        {"server with null credentials", R"({"type":"ice-servers","iceServers":[{"urls":["stun:a"],"username":null}]})",
         {.type = QStringLiteral("ice-servers"),
          .iceServers = std::vector{ICEConfiguration::Server{{QStringLiteral("stun:a")}, std::nullopt, std::nullopt}}}},
        {"error without reason", R"({"type":"error"})", {.type = QStringLiteral("error")}},
        {"access token read when present", R"({"type":"join","role":"client","accessToken":"tok"})",
         {.type = QStringLiteral("join"), .role = QStringLiteral("client"), .accessToken = QStringLiteral("tok")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignalMessage::decode(QByteArray(c.text)), c.expected) << c.name;
}

TEST(SignalMessage, RejectsWholeMessageOnAnyWrongType)
{
    // Each text either fails as JSON or has one bad field; the test expects nullopt, never a
    // message with that field dropped. The bounds pair with the accepted cases: 2147483647
    // decodes, 2147483648 does not.
    const char* cases[] = {
        R"({"sdp":"v=0"})",                                           // no type
        R"({"type":null})",                                           // type null
        R"({"type":5})",                                              // type not a string
        R"({"type":"answer","sdp":42})",                              // number where text expected
        R"({"type":"candidate","sdpMLineIndex":"0"})",                // index as a string
        R"({"type":"candidate","sdpMLineIndex":1.5})",                // non-integral
        R"({"type":"candidate","sdpMLineIndex":2147483648})",         // above int32
        R"({"type":"candidate","sdpMLineIndex":-2147483649})",        // below int32
        R"({"type":"candidate","sdpMLineIndex":1e300})",              // far out of range
        R"({"type":"candidate","sdpMLineIndex":true})",               // boolean
        R"({"type":"ice-servers","iceServers":[{"urls":"stun:a"}]})", // urls a single string
        R"({"type":"ice-servers","iceServers":[{"urls":["stun:a",1]}]})",
        R"({"type":"ice-servers","iceServers":[{"username":"u"}]})",  // urls missing
        R"({"type":"ice-servers","iceServers":[{"urls":null}]})",     // urls null
        R"({"type":"ice-servers","iceServers":[{"urls":["a"],"credential":7}]})",
        R"({"type":"ice-servers","iceServers":{"urls":["a"]}})",      // not an array
        R"({"type":"ice-servers","iceServers":["stun:a"]})",          // element not an object
        R"({"type":"peer-joined","clientID":["c1"]})",
        R"(["type","bye"])",                                          // not an object
        R"("bye")",
        R"({"type":"bye")",                                           // truncated
        "not json",
        "",
        "{\"type\":\"bye\",\"reason\":\"\xff\xfe\"}",                  // invalid UTF-8
    };
    for (const char* text : cases)
        EXPECT_EQ(SignalMessage::decode(QByteArray(text)), std::nullopt) << text;
}

TEST(SignalMessage, RoleTexts)
{
    // These are the texts that go into the role field of a join message.
    EXPECT_EQ(rawValue(SignalingRole::host), QStringLiteral("host"));
    EXPECT_EQ(rawValue(SignalingRole::client), QStringLiteral("client"));
}

}  // namespace
}  // namespace tovari
