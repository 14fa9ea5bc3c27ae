// The room logic without sockets, for what a real socket cannot show on demand: frames that
// are still arriving from a connection the rooms have already closed, the exact bytes of an
// answer, and frames of the full 1 MiB.
#include "SignalingRooms.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <functional>
#include <optional>
#include <vector>

namespace tovari::server {
namespace {

using nlohmann::json;

// A Connection that keeps every frame the rooms send it, text and binary alike, in one list in
// arrival order, and the code of the last close; the tests compare these to learn what the rooms
// sent and to whom.
class RecordingConnection final : public Connection {
public:
    void sendText(const QByteArray& utf8) override { sent.push_back(utf8); }
    void sendBinary(const QByteArray& bytes) override { sent.push_back(bytes); }
    void close(std::uint16_t code) override { closedWith = code; }

    std::vector<QByteArray> sent;
    std::optional<std::uint16_t> closedWith;
};

// The room is the lowercase hex SHA-256 of the proof's UTF-8 bytes, so kHostJoin carries a proof
// that matches its own room.
const QString kProof = QStringLiteral("host secret");
const QString kRoom =
    QString::fromLatin1(QCryptographicHash::hash(kProof.toUtf8(), QCryptographicHash::Sha256).toHex());

QByteArray bytes(const json& message)
{
    return QByteArray::fromStdString(message.dump());
}

const QByteArray kHostJoin =
    bytes({{"type", "join"}, {"role", "host"}, {"room", kRoom.toStdString()}, {"hostProof", kProof.toStdString()}});
const QByteArray kClientJoin = bytes({{"type", "join"}, {"role", "client"}, {"room", kRoom.toStdString()}});

// Rooms and three recorded connections made fresh for each case, so no room or frame from one case
// leaks into the next.
struct Setting {
    SignalingRooms rooms;
    RecordingConnection first, second, third;
};

TEST(SignalingRooms, IgnoresWhatAConnectionSendsAfterTheRoomsClosedIt)
{
    using Step = std::function<void(Setting&)>;
    const struct {
        const char* name;
        Step before;  // ends with the rooms closing one connection
        Step late;    // a frame from that connection, still in flight
        bool hostOnlineAfter;
    } cases[] = {
        {"a rejected client's answer",
         [](Setting& s) {
             // Host joins, client joins, then the host's reject is the step after which the rooms
             // close the client.
             s.rooms.received(s.first, kHostJoin, false);
             s.rooms.received(s.second, kClientJoin, false);
             s.rooms.received(s.first, R"({"type":"reject","reason":"denied"})", false);
         },
         [](Setting& s) { s.rooms.received(s.second, R"({"type":"answer","sdp":"late"})", false); }, true},
        {"a replaced host's offer",
         [](Setting& s) {
             s.rooms.received(s.first, kHostJoin, false);
             s.rooms.received(s.second, kClientJoin, false);
             // A third connection joins as host of the same room with the same proof and takes the
             // room from the first.
             s.rooms.received(s.third, kHostJoin, false);
         },
         [](Setting& s) { s.rooms.received(s.first, R"({"type":"offer","sdp":"late"})", true); }, true},
        {"a replaced host's bye",
         [](Setting& s) {
             s.rooms.received(s.first, kHostJoin, false);
             s.rooms.received(s.second, kClientJoin, false);
             s.rooms.received(s.third, kHostJoin, false);
         },
         [](Setting& s) { s.rooms.received(s.first, R"({"type":"bye"})", false); }, true},
        {"a valid join after a refused proof",
         [](Setting& s) {
             // The room "00" is not the digest of the proof "x", so this join is refused; the
             // valid join that follows must then be ignored, which is why this case expects the
             // host to be offline afterwards.
             s.rooms.received(s.first, R"({"type":"join","role":"host","room":"00","hostProof":"x"})", false);
         },
         [](Setting& s) { s.rooms.received(s.first, kHostJoin, false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Setting s;
        c.before(s);
        // A snapshot of all three connections' output: if it is unchanged after the late frame,
        // that frame made the rooms send nothing to anyone.
        const auto sentBefore = std::vector{s.first.sent, s.second.sent, s.third.sent};
        c.late(s);
        EXPECT_EQ((std::vector{s.first.sent, s.second.sent, s.third.sent}), sentBefore);
        EXPECT_EQ(s.rooms.isHostOnline(kRoom), c.hostOnlineAfter);
    }
}

TEST(SignalingRooms, AnEvictedHostIsToldWhyAndItsClientThatItLeft)
{
    Setting s;
    s.rooms.received(s.first, kHostJoin, false);
    s.rooms.received(s.second, kClientJoin, false);
    // Drops what the host received when the client joined, so that only what the evictions send is
    // counted.
    s.first.sent.clear();
    // A room with no host: eviction sends nothing to anyone.
    s.rooms.evictHost(QStringLiteral("another room"));
    EXPECT_TRUE(s.first.sent.empty());

    s.rooms.evictHost(kRoom);
    EXPECT_EQ(s.first.sent, std::vector<QByteArray>{R"({"type":"error","reason":"unregistered-device"})"});
    EXPECT_EQ(s.first.closedWith, std::optional<std::uint16_t>(1008));
    EXPECT_EQ(s.second.sent, std::vector<QByteArray>{R"({"type":"peer-left"})"});
    EXPECT_FALSE(s.rooms.isHostOnline(kRoom));
    // What the evicted host still sends goes nowhere.
    s.rooms.received(s.first, R"({"type":"offer","sdp":"late"})", false);
    // Still only the peer-left: the late offer was not relayed to the client.
    EXPECT_EQ(s.second.sent.size(), 1u);
}

TEST(SignalingRooms, PresenceAnswersEachRoomOnceInTheOrderAsked)
{
    Setting s;
    s.rooms.received(s.first, kHostJoin, false);
    // "b" and "a" are asked twice and the empty name once; the answer lists each name once, at its
    // first position: b, the host's room, a, "".
    const QByteArray request = bytes({{"type", "presence"}, {"rooms", {"b", kRoom.toStdString(), "a", "b", "", "a"}}});
    s.rooms.received(s.second, request, true);
    ASSERT_EQ(s.second.sent.size(), 1u);
    EXPECT_EQ(s.second.sent[0],
              R"({"type":"presence","online":{"b":false,")" + kRoom.toUtf8() + R"(":true,"a":false,"":false}})");
    EXPECT_FALSE(s.second.closedWith);
}

// 1,048,576 bytes.
constexpr qsizetype kMiB = 1 << 20;

// `head`, then `item(i)` for i = 0, 1, … as long as `tail` still fits in one MiB, then `tail`.
QByteArray oneMiB(const QByteArray& head, const std::function<QByteArray(int)>& item, const QByteArray& tail,
                  int* items = nullptr)
{
    // Items are appended until the next one would push head, items and tail past kMiB; the count
    // appended goes to *items. With a 10-byte head, 2-byte tail and 5-byte items, it stops at the
    // first n where 10 + 5n + 5 + 2 > 1,048,576.
    QByteArray frame = head;
    int i = 0;
    for (;; ++i) {
        const QByteArray next = item(i);
        if (frame.size() + next.size() + tail.size() > kMiB)
            break;
        frame += next;
    }
    if (items)
        *items = i;
    return frame + tail;
}

TEST(SignalingRooms, FramesOfOneMiBAreReadWholeOrIgnored)
{
    // A request naming ~150,000 rooms after the host's, every tenth of them twice.
    const auto room = [](int i) { return QByteArray::number(i % 10 == 9 ? i - 1 : i, 36); };
    int rooms = 0;
    const QByteArray request = oneMiB(R"({"type":"presence","rooms":[")" + kRoom.toUtf8() + '"',
                                      [&](int i) { return ",\"" + room(i) + '"'; }, "]}", &rooms);
    QByteArray expected = R"({"type":"presence","online":{")" + kRoom.toUtf8() + "\":true";
    // The skipped names are the repeats, which the answer must list only once.
    for (int i = 0; i < rooms; ++i) {
        if (i % 10 != 9)
            expected += ",\"" + room(i) + "\":false";
    }
    expected += "}}";
    // Within 16 bytes of the limit, so the frame really is a full MiB and not merely under it.
    ASSERT_GT(request.size(), kMiB - 16);
    // The host's join comes after a MiB of keys the rooms do not know.
    const QByteArray hostJoin = oneMiB(
        "{", [](int i) { return "\"k" + QByteArray::number(i, 36) + "\":[0],"; },
        R"("type":"join","role":"host","room":")" + kRoom.toUtf8() + R"(","hostProof":")" + kProof.toUtf8() + "\"}");
    ASSERT_GT(hostJoin.size(), kMiB - 16);
    // 27 + 2 × 524,268 + 1 = 1,048,564 bytes of nesting, just under one MiB: the frame is within
    // the size limit yet must give no answer.
    const QByteArray tooDeep =
        R"({"type":"presence","rooms":)" + QByteArray(kMiB / 2 - 20, '[') + QByteArray(kMiB / 2 - 20, ']') + "}";

    Setting s;
    // Accepted despite a MiB of keys before the ones that matter.
    s.rooms.received(s.first, hostJoin, false);
    EXPECT_TRUE(s.rooms.isHostOnline(kRoom));
    EXPECT_FALSE(s.first.closedWith);

    s.rooms.received(s.second, tooDeep, false);
    EXPECT_TRUE(s.second.sent.empty());
    s.rooms.received(s.second, request, true);
    ASSERT_EQ(s.second.sent.size(), 1u);
    // Compared whole: every room once, in the order asked.
    EXPECT_TRUE(s.second.sent[0] == expected) << "answer of " << s.second.sent[0].size() << " bytes, expected "
                                              << expected.size();
}

}  // namespace
}  // namespace tovari::server
