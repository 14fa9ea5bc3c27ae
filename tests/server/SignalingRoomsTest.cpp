// The room logic without sockets, for what a real socket cannot show on demand: frames that
// are still arriving from a connection the rooms have already closed.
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

class RecordingConnection final : public Connection {
public:
    void sendText(const QByteArray& utf8) override { sent.push_back(utf8); }
    void sendBinary(const QByteArray& bytes) override { sent.push_back(bytes); }
    void close(std::uint16_t code) override { closedWith = code; }

    std::vector<QByteArray> sent;
    std::optional<std::uint16_t> closedWith;
};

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
             s.rooms.received(s.first, kHostJoin, false);
             s.rooms.received(s.second, kClientJoin, false);
             s.rooms.received(s.first, R"({"type":"reject","reason":"denied"})", false);
         },
         [](Setting& s) { s.rooms.received(s.second, R"({"type":"answer","sdp":"late"})", false); }, true},
        {"a replaced host's offer",
         [](Setting& s) {
             s.rooms.received(s.first, kHostJoin, false);
             s.rooms.received(s.second, kClientJoin, false);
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
             s.rooms.received(s.first, R"({"type":"join","role":"host","room":"00","hostProof":"x"})", false);
         },
         [](Setting& s) { s.rooms.received(s.first, kHostJoin, false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Setting s;
        c.before(s);
        const auto sentBefore = std::vector{s.first.sent, s.second.sent, s.third.sent};
        c.late(s);
        EXPECT_EQ((std::vector{s.first.sent, s.second.sent, s.third.sent}), sentBefore);
        EXPECT_EQ(s.rooms.isHostOnline(kRoom), c.hostOnlineAfter);
    }
}

}  // namespace
}  // namespace tovari::server
