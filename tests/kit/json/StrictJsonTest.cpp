// The strict reader under every decoder of outside input: what a record's bytes decode to
// does not depend on how the reader stores objects, repeated keys included; nesting is bounded;
// hostile frames of the full 1 MiB are read whole or refused. (How long they take is the
// business of the json_decode bench, not of a test.)
#include "backend/BackendSession.h"
#include "json/StrictJson.h"
#include "signaling/PresenceJson.h"
#include "tovari/AccountStore.h"
#include "tovari/BackendError.h"
#include "tovari/FileTransfer.h"
#include "tovari/ICEConfiguration.h"
#include "tovari/InputEvent.h"
#include "tovari/SignalMessage.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tovari {
namespace {

constexpr qsizetype kMiB = 1 << 20;
const std::string kRefused = "refused";

// Each decoder's result as its own encoded text, or "refused".
std::string signal(const QByteArray& bytes)
{
    const auto message = SignalMessage::decode(bytes);
    return message ? message->encoded().toStdString() : kRefused;
}

std::string input(const QByteArray& bytes)
{
    const auto event = InputEvent::decode(bytes);
    return event ? event->encoded().value_or("not encodable").toStdString() : kRefused;
}

std::string fileControl(const QByteArray& bytes)
{
    const auto control = FileTransfer::Control::decode(QString::fromUtf8(bytes));
    return control ? control->encoded().value_or("not encodable").toStdString() : kRefused;
}

std::string iceConfiguration(const QByteArray& bytes)
{
    const auto configuration = ICEConfiguration::decode(bytes);
    return configuration ? configuration->encoded().toStdString() : kRefused;
}

std::string iceServer(const QByteArray& bytes)
{
    const auto server = ICEConfiguration::Server::decode(bytes);
    return server ? server->encoded().toStdString() : kRefused;
}

std::string session(const QByteArray& bytes)
{
    const auto decoded = BackendSession::decode(bytes, 100);
    return decoded ? decoded->encoded().toStdString() : kRefused;
}

// The device names, one after the other.
std::string devices(const QByteArray& bytes)
{
    const auto decoded = AccountStore::decodeDevices(bytes);
    if (!decoded)
        return kRefused;
    std::string names;
    for (const auto& device : *decoded)
        names += device.name.toStdString() + ';';
    return names;
}

// "room=true;…" in room order; an unreadable answer gives no rooms.
std::string presenceAnswer(const QByteArray& bytes)
{
    const auto online = presenceJson::decodeAnswer(bytes);
    if (online.isEmpty())
        return kRefused;
    std::string text;
    for (auto it = online.cbegin(); it != online.cend(); ++it)
        text += it.key().toStdString() + (it.value() ? "=true;" : "=false;");
    return text;
}

TEST(StrictJson, DecodersReadKeysAsBefore)
{
    using Decoder = std::string (*)(const QByteArray&);
    const struct {
        const char* name;
        Decoder decode;
        const char* bytes;
        const char* expected;
    } cases[] = {
        // A repeated key: the last occurrence is the value, whatever came before it.
        {"repeated key", signal, R"({"type":"a","type":"b"})", R"({"type":"b"})"},
        {"wrong type, then a good value", signal, R"({"type":"bye","sdp":1,"sdp":"x"})", R"({"type":"bye","sdp":"x"})"},
        {"good value, then a wrong type", signal, R"({"type":"bye","sdp":"x","sdp":1})", "refused"},
        {"value, then null", signal, R"({"type":"bye","sdp":"x","sdp":null})", R"({"type":"bye"})"},
        {"repeated key in a server object", signal,
         R"({"type":"ice-servers","iceServers":[{"urls":["a"],"username":"u","urls":["b"]}]})",
         R"({"type":"ice-servers","iceServers":[{"urls":["b"],"username":"u"}]})"},
        {"repeated server list", signal, R"({"type":"ice-servers","iceServers":"x","iceServers":[]})",
         R"({"type":"ice-servers","iceServers":[]})"},
        {"repeated key code, the last out of range", input, R"({"kind":"key","keyCode":1,"keyCode":65536})", "refused"},
        {"repeated modifier list", input, R"({"kind":"key","mods":["a"],"mods":["b","c"]})",
         R"({"kind":"key","mods":["b","c"]})"},
        {"repeated size", fileControl, R"({"kind":"begin","size":1,"name":"a","size":2})",
         R"({"kind":"begin","name":"a","size":2})"},
        {"repeated relay flag", iceConfiguration, R"({"forceRelay":false,"servers":[],"forceRelay":true})",
         R"({"servers":[],"forceRelay":true})"},
        {"repeated credential", iceServer, R"({"urls":["a"],"credential":7,"credential":"p"})",
         R"({"urls":["a"],"credential":"p"})"},
        {"repeated user", session,
         R"({"access_token":"a","refresh_token":"r","expires_in":60,"user":{"id":"u"},"user":{"id":"v","email":"e"}})",
         R"({"access_token":"a","token_type":"bearer","expires_in":60,"expires_at":160,"refresh_token":"r",)"
         R"("user":{"id":"v","email":"e"}})"},
        {"repeated device name", devices,
         R"([{"id":"5f0c6a2e-1b7d-4c1a-9f43-2d8e7b6a1c90","device_id":"d","name":"a","platform":"p","name":"b"}])",
         "b;"},
        {"repeated room, the last a boolean", presenceAnswer, R"({"online":{"a":1,"a":true,"b":false}})",
         "a=true;b=false;"},
        {"repeated room, the last not a boolean", presenceAnswer, R"({"online":{"a":true,"a":1}})", "refused"},
        {"repeated online object", presenceAnswer, R"({"online":{"b":true},"online":{"a":false}})", "a=false;"},
        // How keys are matched.
        {"keys in any order", signal, R"({"sdp":"x","room":"r","type":"offer"})",
         R"({"type":"offer","room":"r","sdp":"x"})"},
        {"a key written with escapes is that key", signal, R"({"t\u0079pe":"bye","s\u0064p":"x"})",
         R"({"type":"bye","sdp":"x"})"},
        {"keys that differ in case, by a NUL or are empty are unknown", signal,
         R"({"type":"bye","SDP":1,"sdp\u0000":1,"":1,"sdpMLineIndex ":"x"})", R"({"type":"bye"})"},
        {"a repeated unknown key", input, R"({"kind":"up","z":1,"z":[2],"z":{"a":null}})", R"({"kind":"up"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.decode(QByteArray(c.bytes)), c.expected) << c.name;
}

TEST(StrictJson, ReadsExactlyOneValue)
{
    const struct {
        const char* bytes;
        bool value;
        bool object;
    } cases[] = {
        {"{}", true, true},
        {" \n{}\t ", true, true},
        {"[]", true, false},
        {"1", true, false},
        {R"("text")", true, false},
        {"null", true, false},
        {"{}{}", false, false},
        {"{},", false, false},
        {"", false, false},
        {" ", false, false},
        {"/**/{}", false, false},
        {R"({"a":1,})", false, false},
        {R"({"a":01})", false, false},
        {R"({"a":NaN})", false, false},
        {R"({"a":"\ud800"})", false, false},  // half a surrogate pair
        {"{\"a\":\"\xc3\"}", false, false},    // cut UTF-8
        {"{'a':1}", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::parse(QByteArray(c.bytes)).has_value(), c.value) << c.bytes;
        EXPECT_EQ(json::parseObject(QByteArray(c.bytes)).has_value(), c.object) << c.bytes;
    }
}

QByteArray arraysIn(const QByteArray& head, int depth, const QByteArray& tail)
{
    return head + QByteArray(depth, '[') + QByteArray(depth, ']') + tail;
}

QByteArray objectsIn(const QByteArray& head, int depth, const QByteArray& tail)
{
    return head + QByteArray(R"({"a":)").repeated(depth) + "0" + QByteArray(depth, '}') + tail;
}

TEST(StrictJson, NestingPastTheBoundIsRefused)
{
    constexpr int kMax = json::kMaxDepth;
    // The record itself is one level.
    EXPECT_NE(signal(arraysIn(R"({"type":"bye","x":)", kMax - 1, "}")), kRefused);
    EXPECT_EQ(signal(arraysIn(R"({"type":"bye","x":)", kMax, "}")), kRefused);
    EXPECT_NE(signal(objectsIn(R"({"type":"bye","x":)", kMax - 1, "}")), kRefused);
    EXPECT_EQ(signal(objectsIn(R"({"type":"bye","x":)", kMax, "}")), kRefused);
    EXPECT_TRUE(json::parse(arraysIn("", kMax, "")));
    EXPECT_FALSE(json::parse(arraysIn("", kMax + 1, "")));
    // Depth is counted down again on the way out: siblings each as deep as allowed are fine.
    const QByteArray sibling = arraysIn("", kMax - 1, "");
    EXPECT_TRUE(json::parse("[" + sibling + "," + sibling + "," + sibling + "]"));
    EXPECT_TRUE(json::parse(R"({"a":)" + sibling + R"(,"b":)" + objectsIn("", kMax - 1, "") + "}"));
}

// `head`, then `item` as often as fits before `tail` in one MiB, then `tail`.
QByteArray oneMiB(const QByteArray& head, const std::function<QByteArray(int)>& item, const QByteArray& tail)
{
    QByteArray bytes = head;
    for (int i = 0;; ++i) {
        const QByteArray next = item(i);
        if (bytes.size() + next.size() + tail.size() > kMiB)
            break;
        bytes += next;
    }
    bytes += tail;
    return bytes;
}

TEST(StrictJson, HostileFramesOfOneMiBAreReadWholeOrRefused)
{
    const auto key = [](int i) { return "\"K" + QByteArray::number(i, 36) + "\":0,"; };
    const struct {
        const char* name;
        QByteArray bytes;
        std::string expected;
    } cases[] = {
        {"many distinct keys before the record's own",
         oneMiB("{", key, R"("type":"offer","sdp":"x","sdpMLineIndex":3})"),
         R"({"type":"offer","sdp":"x","sdpMLineIndex":3})"},
        {"one key over and over",
         oneMiB(R"({"type":"bye",)", [](int i) { return "\"sdp\":\"" + QByteArray::number(i) + "\","; },
                R"("sdp":"last"})"),
         R"({"type":"bye","sdp":"last"})"},
        {"nested as deep as the frame allows", arraysIn(R"({"type":"bye","x":)", (kMiB - 20) / 2, "}"), kRefused},
        {"objects nested as deep as the frame allows", objectsIn(R"({"type":"bye","x":)", (kMiB - 20) / 6, "}"),
         kRefused},
        {"nesting that never closes", QByteArray(R"({"type":"bye","x":)") + QByteArray(kMiB - 20, '['), kRefused},
    };
    for (const auto& c : cases) {
        ASSERT_LE(c.bytes.size(), kMiB) << c.name;
        ASSERT_GT(c.bytes.size(), kMiB - 64) << c.name;
        EXPECT_EQ(signal(c.bytes), c.expected) << c.name;
    }

    // A text of nothing but escapes, each a character outside the BMP.
    const QByteArray head = R"({"type":"offer","sdp":")";
    const QByteArray escapes = oneMiB(head, [](int) { return QByteArray(R"(\ud83d\ude00)"); }, R"("})");
    const auto offer = SignalMessage::decode(escapes);
    ASSERT_TRUE(offer && offer->sdp);
    EXPECT_EQ(*offer->sdp, QStringLiteral("😀").repeated((escapes.size() - head.size() - 2) / 12));
}

TEST(StrictJson, ObjectInOrderKeepsTheFirstPlaceAndValueOfEachKey)
{
    EXPECT_EQ(json::dump(json::objectInOrder({})), "{}");
    EXPECT_EQ(json::dump(json::objectInOrder({{"b", 1}, {"a", true}, {"b", 3}, {"", "x"}, {"a", false}})),
              R"({"b":1,"a":true,"":"x"})");
}

}  // namespace
}  // namespace tovari
