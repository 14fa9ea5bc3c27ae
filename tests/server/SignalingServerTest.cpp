// The rooms of the real tovari-server process, driven by raw WebSocket clients on loopback.
#include "TestPeer.h"

#include "EventLoop.h"
#include "Printers.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <functional>

namespace tovari::test {
namespace {

// 1,048,576 bytes.
constexpr qsizetype kMiB = 1 << 20;

// The error frame the server sends, compared as parsed JSON so that spacing and key order do not
// matter.
json error(const char* reason)
{
    return {{"type", "error"}, {"reason", reason}};
}

const json kPeerLeft = {{"type", "peer-left"}};

// gtest builds a new fixture per test, so each test runs against its own server process; SetUp
// fails the test with the process's error text when it did not start.
class SignalingServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.started()) << server_.error().toStdString(); }

    QUrl url() const { return server_.url(); }

    ServerProcess server_;
};

TEST_F(SignalingServer, HostJoinNeedsTheProofOfItsRoom)
{
    using Make = std::function<json(const QString& proof)>;
    // Each case builds a host join from a fresh proof; only a room that is the lowercase hex
    // SHA-256 of the proof's UTF-8 bytes is accepted.
    const struct {
        const char* name;
        Make join;
        bool accepted;
    } cases[] = {
        {"room is the digest of the proof", [](const QString& p) { return hostJoin(roomFor(p), p); }, true},
        {"non-ASCII proof, digest of its UTF-8 bytes",
         [](const QString& p) {
             // "✓" is outside Latin-1; roomFor hashes the UTF-8 bytes, which is the accepted form.
             const QString proof = QStringLiteral("sécret ✓ ") + p;
             return hostJoin(roomFor(proof), proof);
         },
         true},
        {"digest of the proof's Latin-1 bytes",
         [](const QString& p) {
             // "é" is in Latin-1 and its Latin-1 byte differs from its UTF-8 bytes, so this digest
             // is of other bytes and must be refused.
             const QString proof = QStringLiteral("sécret ") + p;
             return hostJoin(QString::fromLatin1(
                                 QCryptographicHash::hash(proof.toLatin1(), QCryptographicHash::Sha256).toHex()),
                             proof);
         },
         false},
        {"uppercase hex", [](const QString& p) { return hostJoin(roomFor(p).toUpper(), p); }, false},
        {"not hex", [](const QString& p) { return hostJoin(roomFor(p).chopped(1) + QLatin1Char('g'), p); }, false},
        {"digest of another proof", [](const QString& p) { return hostJoin(roomFor(p + QLatin1Char('x')), p); }, false},
        {"one digit short", [](const QString& p) { return hostJoin(roomFor(p).chopped(1), p); }, false},
        {"one digit more", [](const QString& p) { return hostJoin(roomFor(p) + QLatin1Char('0'), p); }, false},
        {"the room as its own proof", [](const QString& p) { return hostJoin(roomFor(p), roomFor(p)); }, false},
        {"no proof", [](const QString& p) { return hostJoin(roomFor(p), std::nullopt); }, false},
        {"no room",
         [](const QString& p) {
             json join = hostJoin(roomFor(p), p);
             join.erase("room");
             return join;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new proof per case, so a room accepted in one case cannot make a later one look
        // online.
        const json join = c.join(newProof());
        // The "no room" case yields an empty name, which must then be reported offline.
        const QString room = QString::fromStdString(join.value("room", std::string()));
        const auto host = connectTo(url());
        ASSERT_TRUE(host);
        host->send(join);
        if (c.accepted) {
            // The join is handled asynchronously, so presence is polled until the room appears.
            EXPECT_TRUE(waitUntil([&] { return isOnline(url(), room); }));
            EXPECT_TRUE(host->isOpen());
        } else {
            // A refused host gets the error first and only then a close with 1008, and its room
            // never comes online.
            EXPECT_EQ(host->nextJson(), error("bad-host-proof"));
            ASSERT_TRUE(host->waitClosed());
            EXPECT_EQ(host->closeCode(), 1008);
            EXPECT_FALSE(isOnline(url(), room));
        }
    }
}

TEST_F(SignalingServer, SecondHostReplacesTheFirst)
{
    const QString proof = newProof();
    const QString room = roomFor(proof);
    const auto first = joinHost(url(), proof);
    ASSERT_TRUE(first);
    // A non-ASCII userEmail, to check it reaches the next host unchanged.
    const auto client = joinClient(url(), room, *first, {{"clientID", "tablet-1"}, {"userEmail", "zoë@example.org"}});
    ASSERT_TRUE(client);

    const auto second = connectTo(url());
    ASSERT_TRUE(second);
    second->send(hostJoin(room, proof));
    // A replaced host is closed with 1000, unlike the 1008 given to a refused proof.
    EXPECT_EQ(first->nextJson(), error("replaced"));
    ASSERT_TRUE(first->waitClosed());
    EXPECT_EQ(first->closeCode(), 1000);
    // The client's session with the first host is over; the second host learns of the client.
    EXPECT_EQ(client->nextJson(), kPeerLeft);
    // The second host is told of the client with the same clientID and userEmail it joined with.
    EXPECT_EQ(second->nextJson(),
              (json{{"type", "peer-joined"}, {"clientID", "tablet-1"}, {"userEmail", "zoë@example.org"}}));

    // The first host's closed socket does not take the room from the second.
    ASSERT_TRUE(isOnline(url(), room));
    // Relaying works in both directions between the new host and the client that stayed.
    const json offer = {{"type", "offer"}, {"sdp", "v=0 second"}};
    second->send(offer);
    EXPECT_EQ(client->nextJson(), offer);
    const json answer = {{"type", "answer"}, {"sdp", "v=0 answer"}};
    client->send(answer);
    EXPECT_EQ(second->nextJson(), answer);
}

TEST_F(SignalingServer, ClientJoinIsRefusedWithoutHostOrWhenBusy)
{
    // The two refusals a client join can get, each checked with the same retry afterwards.
    const struct {
        const char* name;
        bool hostJoined;
        bool clientThere;
        json expected;
    } cases[] = {
        {"no host in the room", false, false, error("host-offline")},
        {"another client in the room", true, true, error("room-busy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString proof = newProof();
        const QString room = roomFor(proof);
        // Null when that case has no host or no client already in the room.
        std::unique_ptr<TestPeer> host, present;
        if (c.hostJoined) {
            host = joinHost(url(), proof);
            ASSERT_TRUE(host);
        }
        if (c.clientThere) {
            // joinClient also consumes the host's peer-joined for this client.
            present = joinClient(url(), room, *host);
            ASSERT_TRUE(present);
        }
        const auto refused = connectTo(url());
        ASSERT_TRUE(refused);
        refused->send(clientJoin(room, {{"clientID", "late"}}));
        EXPECT_EQ(refused->nextJson(), c.expected);
        // A refused client join does not close the connection.
        EXPECT_TRUE(refused->isOpen());

        // Not in the room: the host hears nothing of it, and the client there is unaffected.
        if (host) {
            // If the refused join had reached the host, its peer-joined would come before this
            // answer and the comparison would fail.
            const json answer = {{"type", "answer"}, {"sdp", "from the client in the room"}};
            present->send(answer);
            EXPECT_EQ(host->nextJson(), answer);
        }
        // Once there is room for it, the same connection may try again.
        if (present) {
            // The client in the room leaves by "bye", which frees the room and tells the host.
            present->send({{"type", "bye"}});
            EXPECT_EQ(host->nextJson(), kPeerLeft);
        } else {
            // In the case with no host, one joins now so the retry has a room to enter.
            host = joinHost(url(), proof);
            ASSERT_TRUE(host);
        }
        refused->send(clientJoin(room, {{"clientID", "late"}}));
        // Only clientID appears, since the join carried no userEmail.
        EXPECT_EQ(host->nextJson(), (json{{"type", "peer-joined"}, {"clientID", "late"}}));
    }
}

TEST_F(SignalingServer, RelaysExactlyTheListedTypesUnchanged)
{
    const QString proof = newProof();
    const auto host = joinHost(url(), proof);
    ASSERT_TRUE(host);
    const auto client = joinClient(url(), roomFor(proof), *host);
    ASSERT_TRUE(client);

    // Which of the two joined peers sends the case's frame.
    enum Sender { fromHost, fromClient };
    // Spacing, key order, unknown keys and number spelling survive: the bytes are passed on.
    const struct {
        const char* name;
        Sender sender;
        QByteArray payload;
        bool isBinary;
        bool relayed;
    } cases[] = {
        {"offer", fromHost, R"({ "sdp" : "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", "type":"offer", "x-extra":[1, 2.50, null]})",
         false, true},
        {"offer in a binary frame", fromHost, R"({"type":"offer","sdp":"v=0"})", true, true},
        {"host candidate", fromHost,
         R"({"type":"candidate","candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMLineIndex":0})", false,
         true},
        {"await-approval", fromHost, R"({"type":"await-approval"})", true, true},
        {"answer", fromClient, R"({"type":"answer","sdp":"v=0 ✓"})", false, true},
        {"answer in a binary frame", fromClient, R"({"type":"answer","sdp":"v=0"})", true, true},
        {"client candidate", fromClient, R"({"type":"candidate","candidate":"c","sdpMid":"0","sdpMLineIndex":1.0})",
         false, true},
        {"answer from the host", fromHost, R"({"type":"answer","sdp":"v=0"})", false, false},
        {"peer-joined from the host", fromHost, R"({"type":"peer-joined","clientID":"x"})", false, false},
        {"unknown type from the host", fromHost, R"({"type":"hello"})", false, false},
        {"second join from the host", fromHost, R"({"type":"join","role":"client","room":"r"})", false, false},
        {"offer from the client", fromClient, R"({"type":"offer","sdp":"v=0"})", false, false},
        {"await-approval from the client", fromClient, R"({"type":"await-approval"})", false, false},
        {"reject from the client", fromClient, R"({"type":"reject","reason":"denied"})", false, false},
        {"second join from the client", fromClient, R"({"type":"join","role":"client","room":"r"})", false, false},
        {"unknown type from the client", fromClient, R"({"type":"ping"})", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer& sender = c.sender == fromHost ? *host : *client;
        TestPeer& receiver = c.sender == fromHost ? *client : *host;
        // Each case sends as the frame type it names.
        c.isBinary ? sender.sendBinary(c.payload) : sender.sendText(c.payload);
        if (!c.relayed) {
            // Frames of one connection arrive in order: if the marker comes first, nothing came before it.
            sender.sendText(R"({"type":"candidate","candidate":"marker"})");
        }
        // For a relayed case this is the payload itself; otherwise it must be the marker.
        const auto frame = receiver.next();
        ASSERT_TRUE(frame);
        if (c.relayed) {
            EXPECT_EQ(frame->payload, c.payload);
            // The frame type is kept too: a binary frame is relayed as binary.
            EXPECT_EQ(frame->isBinary, c.isBinary);
        } else {
            EXPECT_EQ(frame->payload, R"({"type":"candidate","candidate":"marker"})");
        }
        // A dropped frame closes neither side.
        EXPECT_TRUE(host->isOpen() && client->isOpen());
    }
}

TEST_F(SignalingServer, RejectIsRelayedThenTheClientIsClosed)
{
    const QString proof = newProof();
    const auto host = joinHost(url(), proof);
    ASSERT_TRUE(host);
    const auto client = joinClient(url(), roomFor(proof), *host);
    ASSERT_TRUE(client);

    const QByteArray reject = R"({"type":"reject","reason":"denied"})";
    // The host rejects the client that has just joined.
    host->sendText(reject);
    const auto frame = client->next();
    ASSERT_TRUE(frame);
    // The reject itself reaches the client byte for byte before the server closes it with 1000.
    EXPECT_EQ(frame->payload, reject);
    ASSERT_TRUE(client->waitClosed());
    EXPECT_EQ(client->closeCode(), 1000);
    // The host is told the client left, and joinClient below succeeds only if the host's next
    // frame is the new client's peer-joined.
    EXPECT_EQ(host->nextJson(), kPeerLeft);
    // The room is free for the next client.
    EXPECT_TRUE(joinClient(url(), roomFor(proof), *host, {{"clientID", "next"}}));
}

TEST_F(SignalingServer, LeavingTellsTheOtherSide)
{
    enum Leaver { host, client };
    // Each case pairs a side that leaves with how it leaves: by "bye" or by closing its socket.
    const struct {
        const char* name;
        Leaver leaver;
        bool byBye;
    } cases[] = {
        {"client says bye", client, true},
        {"client's socket closes", client, false},
        {"host says bye", host, true},
        {"host's socket closes", host, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString proof = newProof();
        const QString room = roomFor(proof);
        auto hostPeer = joinHost(url(), proof);
        ASSERT_TRUE(hostPeer);
        auto clientPeer = joinClient(url(), room, *hostPeer);
        ASSERT_TRUE(clientPeer);
        // The side that leaves and the side that must be told.
        TestPeer& leaving = c.leaver == host ? *hostPeer : *clientPeer;
        TestPeer& staying = c.leaver == host ? *clientPeer : *hostPeer;

        if (c.byBye)
            leaving.send({{"type", "bye"}});
        else
            leaving.socket().close();
        EXPECT_EQ(staying.nextJson(), kPeerLeft);
        // After "bye" the connection is out of the room: what it still sends goes nowhere.
        if (c.byBye)
            leaving.send(c.leaver == host ? json{{"type", "offer"}, {"sdp", "stale"}}
                                          : json{{"type", "answer"}, {"sdp", "stale"}});

        // A client leaving keeps the host's room online.
        if (c.leaver == client) {
            EXPECT_TRUE(isOnline(url(), room));
            // The room is free again, and the stale answer never reached the host.
            EXPECT_TRUE(joinClient(url(), room, *hostPeer, {{"clientID", "next"}}));
        } else {
            // A host leaving takes the room offline, and a new client join is refused with
            // host-offline.
            EXPECT_FALSE(isOnline(url(), room));
            const auto late = connectTo(url());
            ASSERT_TRUE(late);
            late->send(clientJoin(room));
            EXPECT_EQ(late->nextJson(), error("host-offline"));
            // The client that stayed is announced to the next host, whose offer reaches it
            // (and the stale offer did not).
            const auto next = connectTo(url());
            ASSERT_TRUE(next);
            next->send(hostJoin(room, proof));
            // The client that stayed is announced to the new host at once, without joining again.
            EXPECT_EQ(next->nextJson(), (json{{"type", "peer-joined"}, {"clientID", "tablet"}}));
            const json offer = {{"type", "offer"}, {"sdp", "fresh"}};
            next->send(offer);
            // The stale offer, had it been relayed, would have reached the client first.
            EXPECT_EQ(clientPeer->nextJson(), offer);
        }
    }
}

TEST_F(SignalingServer, PresenceAnswersByTextAndBinaryFrame)
{
    const QString proof = newProof();
    const QString online = roomFor(proof);
    const QString offline = roomFor(newProof());
    const auto host = joinHost(url(), proof);
    ASSERT_TRUE(host);
    // Presence is answered on any path, not only the server's own URL.
    QUrl anyPath = url();
    anyPath.setPath(QStringLiteral("/any/path"));

    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary frame" : "text frame");
        const auto asker = connectTo(anyPath);
        ASSERT_TRUE(asker);
        const QByteArray request =
            QByteArray::fromStdString(presenceRequest({online, offline, QStringLiteral("")}).dump());
        binary ? asker->sendBinary(request) : asker->sendText(request);
        const json expected = {{online.toStdString(), true}, {offline.toStdString(), false}, {"", false}};
        EXPECT_EQ(asker->nextJson(), (json{{"type", "presence"}, {"online", expected}}));
    }
}

TEST_F(SignalingServer, MalformedPresenceIsIgnored)
{
    // Requests without a list of room names: missing, null, a string, a list holding a number, an
    // object.
    const char* malformed[] = {
        R"({"type":"presence"})",
        R"({"type":"presence","rooms":null})",
        R"({"type":"presence","rooms":"room"})",
        R"({"type":"presence","rooms":["a",1]})",
        R"({"type":"presence","rooms":{"a":true}})",
    };
    const auto asker = connectTo(url());
    ASSERT_TRUE(asker);
    for (const char* request : malformed)
        asker->sendText(request);
    // The first reply the asker gets must answer this request, so none of the malformed ones was
    // answered, and the connection was not closed by them.
    asker->send(presenceRequest({QStringLiteral("a")}));
    EXPECT_EQ(asker->nextJson(), (json{{"type", "presence"}, {"online", {{"a", false}}}}));
}

TEST_F(SignalingServer, FirstMessageMustBeJoinOrPresence)
{
    // Every relayed type, "bye" and an unknown type, each sent as a connection's first frame.
    const char* first[] = {
        R"({"type":"offer","sdp":"v=0"})", R"({"type":"answer","sdp":"v=0"})", R"({"type":"candidate","candidate":"c"})",
        R"({"type":"bye"})",               R"({"type":"hello"})",
    };
    for (const char* message : first) {
        SCOPED_TRACE(message);
        const auto peer = connectTo(url());
        ASSERT_TRUE(peer);
        peer->sendText(message);
        // Answered with join-first rather than a close.
        EXPECT_EQ(peer->nextJson(), error("join-first"));
        // Still open and still allowed to join.
        peer->send(clientJoin(roomFor(newProof())));
        // host-offline shows that the join was read and handled, not refused for coming second.
        EXPECT_EQ(peer->nextJson(), error("host-offline"));
    }
}

TEST_F(SignalingServer, UndecodableFramesAreIgnored)
{
    const QString proof = newProof();
    const auto host = joinHost(url(), proof);
    ASSERT_TRUE(host);
    const auto client = joinClient(url(), roomFor(proof), *host);
    ASSERT_TRUE(client);
    const auto fresh = connectTo(url());
    ASSERT_TRUE(fresh);

    // Frames that cannot be read as a message: not JSON, a JSON array, no type, a non-string type,
    // fields of the wrong type, truncated JSON and three raw bytes.
    const struct {
        QByteArray payload;
        bool isBinary;
    } junk[] = {
        {"not json", false},
        {"[\"type\",\"answer\"]", false},
        {R"({"sdp":"v=0"})", false},
        {R"({"type":7})", false},
        {R"({"type":"answer","sdp":5})", false},
        {R"({"type":"candidate","candidate":"c","sdpMLineIndex":"0"})", true},
        {R"({"type":"answer","sdp":"v=0")", false},
        {QByteArray("\x00\xff\x7b", 3), true},
    };
    for (const auto& j : junk) {
        SCOPED_TRACE(j.payload.toStdString());
        // A connection that has not joined gets no "join-first" for a frame it cannot mean...
        j.isBinary ? fresh->sendBinary(j.payload) : fresh->sendText(j.payload);
        // The presence reply is the first frame back, so the junk got no answer of any kind.
        fresh->send(presenceRequest({QStringLiteral("a")}));
        EXPECT_EQ(fresh->nextJson(), (json{{"type", "presence"}, {"online", {{"a", false}}}}));
        // ...and a client's junk is not relayed.
        j.isBinary ? client->sendBinary(j.payload) : client->sendText(j.payload);
        const json answer = {{"type", "answer"}, {"sdp", "after junk"}};
        client->send(answer);
        // The host's next frame is the answer, so the junk was not relayed.
        EXPECT_EQ(host->nextJson(), answer);
    }
}

TEST_F(SignalingServer, MessagesAboveOneMiBCloseWith1009)
{
    const QString proof = newProof();
    const QString room = roomFor(proof);
    const auto host = joinHost(url(), proof);
    ASSERT_TRUE(host);

    const struct {
        const char* name;
        // The client splits each message into frames of at most this many bytes; the limit must
        // apply to the whole message, not per frame.
        qint64 outgoingFrameSize;
        std::function<void(TestPeer&)> send;
    } cases[] = {
        {"one text frame", 2 * kMiB,
         [](TestPeer& p) { p.sendText(QByteArray(kMiB + 1, 'a')); }},
        {"a binary message in fragments", 256 * 1024,
         [](TestPeer& p) { p.sendBinary(QByteArray(kMiB + 1, 'a')); }},
        // Few UTF-16 units but more than 1 MiB of UTF-8: a limit counted in characters lets it pass.
        {"a text message of three-byte characters in fragments", 3 * 21845,
         [](TestPeer& p) { p.socket().sendTextMessage(QString(kMiB / 3 + 1, QChar(0x20AC))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client each time, joining the room the last one was closed out of.
        const auto client = joinClient(url(), room, *host);
        ASSERT_TRUE(client);
        client->socket().setOutgoingFrameSize(static_cast<quint64>(c.outgoingFrameSize));
        c.send(*client);
        ASSERT_TRUE(client->waitClosed());
        EXPECT_EQ(client->closeCode(), 1009);
        // The host hears peer-left for each closed client, so the room is free for the next case.
        EXPECT_EQ(host->nextJson(), kPeerLeft);
    }

    // Exactly 1 MiB is allowed, and relayed whole.
    const auto client = joinClient(url(), room, *host);
    ASSERT_TRUE(client);
    const QByteArray head = R"({"type":"answer","sdp":")";
    // The 24-byte head, 1,048,550 filler bytes and the 2-byte end make exactly 1,048,576 bytes.
    const QByteArray largest = head + QByteArray(kMiB - head.size() - 2, 'v') + "\"}";
    ASSERT_EQ(largest.size(), kMiB);
    client->sendBinary(largest);
    const auto frame = host->next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, largest);
    // The largest allowed message leaves the sender open.
    EXPECT_TRUE(client->isOpen());
}

}  // namespace
}  // namespace tovari::test
