/*
 * Tests Presence::check, which asks a signaling server which rooms are online over a short-lived
 * WebSocket connection. Scripted servers answer in text or binary frames, answer badly, never
 * answer or never finish the handshake. Each test checks the returned map and, where the server
 * saw the client, that exactly one binary request frame arrived and that the client closed with
 * the going-away code 1001. The last test runs the real server process with a host joined to one
 * room and checks one online and one offline room.
 */
#include "tovari/Presence.h"

#include "tovari/DeviceIdentity.h"
#include "tovari/SignalingClient.h"

#include "EventLoop.h"
#include "Printers.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QTemporaryDir>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using test::waitUntil;
using Online = QMap<QString, bool>;

// Blocks on the coroutine with QCoro::waitFor, which runs the event loop until the check finishes;
// the timeout is five seconds unless a test shortens it.
Online check(const QUrl& url, const QStringList& rooms, double timeoutSeconds = 5)
{
    return QCoro::waitFor(Presence::check(url, rooms, timeoutSeconds));
}

TEST(Presence, EmptyRoomListAnswersAtOnceWithoutConnecting)
{
    ScriptedServer server;
    // An empty room list answers with an empty map.
    EXPECT_EQ(check(server.url(), {}), Online());
    // Runs the loop a little longer so that a late connection attempt would still show up among
    // the peers.
    test::runEventLoopFor(100ms);
    EXPECT_TRUE(server.peers().empty());
}

TEST(Presence, ReadsTheAnswerWhateverItsFrameAndClosesGoingAway)
{
    // The map is copied from the answer as it stands, including rooms never asked about, and rooms
    // the answer leaves out stay absent. Any malformed part empties the whole result:
    // {"a":true,"b":1} gives {} rather than {"a":true}.
    const struct {
        const char* name;
        QByteArray answer;
        bool binary;
        Online expected;
    } cases[] = {
        {"binary answer, rooms left out stay absent", R"({"type":"presence","online":{"a":true}})", true,
         {{QStringLiteral("a"), true}}},
        {"text answer", R"({"type":"presence","online":{"a":false,"b":true}})", false,
         {{QStringLiteral("a"), false}, {QStringLiteral("b"), true}}},
        {"rooms not asked about are kept", R"({"online":{"z":true}})", false, {{QStringLiteral("z"), true}}},
        {"no online object", R"({"type":"presence"})", false, {}},
        {"online is not an object", R"({"online":[true]})", false, {}},
        {"a value that is not a boolean", R"({"online":{"a":true,"b":1}})", false, {}},
        {"not JSON", "online", false, {}},
    };
    for (const auto& c : cases) {
        ScriptedServer server;
        // The scripted server answers only once the request frame has arrived, using the frame
        // type the case names.
        server.onFrame = [&c](ScriptedServer::Peer& peer, const ScriptedServer::Frame&) {
            if (c.binary)
                peer.socket->sendBinaryMessage(c.answer);
            else
                peer.socket->sendTextMessage(QString::fromUtf8(c.answer));
        };
        EXPECT_EQ(check(server.url(), {QStringLiteral("a"), QStringLiteral("b")}), c.expected) << c.name;

        ASSERT_EQ(server.peers().size(), 1u) << c.name;
        const auto& peer = *server.peers()[0];
        ASSERT_EQ(peer.received.size(), 1) << c.name;
        EXPECT_TRUE(peer.received[0].binary) << c.name << ": the request goes out as one binary frame";
        EXPECT_EQ(nlohmann::json::parse(peer.received[0].bytes.toStdString()),
                  nlohmann::json::parse(R"({"type":"presence","rooms":["a","b"]})"))
            << c.name;
        // The client is expected to close after the answer, and the server records the close code
        // when the socket disconnects.
        ASSERT_TRUE(waitUntil([&] { return peer.disconnected; })) << c.name;
        EXPECT_EQ(peer.closeCode, 1001) << c.name;
    }
}

TEST(Presence, ServerThatNeverAnswersGivesNothingAfterTheTimeOut)
{
    ScriptedServer server;  // accepts, reads the request, says nothing
    // A 0.3 second timeout keeps the silent case short; the client still closes with 1001
    // afterwards.
    EXPECT_EQ(check(server.url(), {QStringLiteral("a")}, 0.3), Online());
    ASSERT_EQ(server.peers().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return server.peers()[0]->disconnected; }));
    EXPECT_EQ(server.peers()[0]->closeCode, 1001);
}

TEST(Presence, UnreachableOrSilentServersGiveNothing)
{
    test::RawHttpServer silent;  // accepts TCP, never completes the WebSocket handshake
    // A closed port fails at once, while the silent server accepts TCP and then runs into the
    // timeout.
    EXPECT_EQ(check(test::closedPortURL(), {QStringLiteral("a")}, 2), Online());
    EXPECT_EQ(check(silent.url(), {QStringLiteral("a")}, 0.3), Online());
    // Exactly one TCP connection shows that the empty result came from the unfinished handshake
    // and not from a failure to connect.
    EXPECT_EQ(silent.connections(), 1);
}

TEST(Presence, AsksTheSignalingServer)
{
    QTemporaryDir dir;
    QFile iceFile(dir.filePath(QStringLiteral("ice.json")));
    ASSERT_TRUE(iceFile.open(QIODevice::WriteOnly));
    iceFile.write(R"([{"urls":["stun:127.0.0.1:3478"]}])");  // so that the host's join is confirmed
    iceFile.close();
    test::ServerProcess server({QStringLiteral("--ice-servers"), iceFile.fileName()});
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    // The host's room is the device ID derived from its secret, and the join proves ownership by
    // sending that secret as hostProof.
    const QString secret = DeviceIdentity::generateSecret().value();
    const QString online = DeviceIdentity::deviceID(secret);
    const QString offline = DeviceIdentity::deviceID(DeviceIdentity::generateSecret().value());
    SignalingClient host(server.url());
    bool joined = false;
    host.onOpen = [&] {
        host.send(SignalMessage{.type = QStringLiteral("join"), .room = online, .role = rawValue(SignalingRole::host),
                                .hostProof = secret});
    };
    // The ice-servers message is the server's confirmation of the join, so waiting for it ensures
    // the room is online before checking.
    host.onMessage = [&](const SignalMessage& message) { joined |= message.type == QStringLiteral("ice-servers"); };
    host.connect();
    ASSERT_TRUE(waitUntil([&] { return joined; }));

    EXPECT_EQ(check(server.url(), {online, offline}), (Online{{online, true}, {offline, false}}));
}

}  // namespace
}  // namespace tovari
