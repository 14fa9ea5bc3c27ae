/*
 * Tests SignalingClient against scripted WebSocket servers, raw TCP servers, a closed port and the
 * real server process. Each test attaches a Recording to the client's three callbacks, drives the
 * event loop with waitUntil or runEventLoopFor, and then checks what was delivered, what reached
 * the server and how the close was reported. The cases cover dropped undecodable frames, the
 * message size limit, messages queued from onOpen, the kinds of connection failure, silence after
 * disconnect or destruction, and TLS verification against a test authority installed either in the
 * default SSL configuration or through TOVARI_CA_FILE.
 */
#include "tovari/SignalingClient.h"

#include "tovari/DeviceIdentity.h"

#include "EventLoop.h"
#include "Printers.h"
#include "ScriptedServer.h"
#include "ServerProcess.h"

#include "tovari/TransportPolicy.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::ScriptedServer;
using test::waitUntil;

// Everything a client reported. Shared with the callbacks, so a callback that comes after
// the client is gone is still seen (and counted against it).
struct Recording {
    int opens = 0;
    std::vector<SignalMessage> messages;
    // Each close report in arrival order; the tests expect at most one per client.
    std::vector<std::optional<SignalingError>> closes;

    // Replaces all three callbacks, so a test that needs more must set its own after attaching, as
    // several do. The callbacks hold the shared_ptr, so the recording outlives the client.
    static std::shared_ptr<Recording> attach(SignalingClient& client)
    {
        auto recording = std::make_shared<Recording>();
        client.onOpen = [recording] { ++recording->opens; };
        client.onMessage = [recording](const SignalMessage& message) { recording->messages.push_back(message); };
        client.onClose = [recording](const std::optional<SignalingError>& error) {
            recording->closes.push_back(error);
        };
        return recording;
    }
};

SignalMessage typeOnly(const char* type)
{
    // Latin-1 is enough because every type passed here is an ASCII literal.
    return SignalMessage{.type = QString::fromLatin1(type)};
}

TEST(SignalingClient, DropsUndecodableFramesAndKeepsArrivalOrder)
{
    ScriptedServer server;
    // All six frames go out as soon as the connection is accepted. The first three (not JSON, a
    // number as type, two raw bytes) must be dropped without closing.
    server.onConnection = [](ScriptedServer::Peer& peer) {
        peer.socket->sendTextMessage(QStringLiteral("not json"));
        peer.socket->sendTextMessage(QStringLiteral(R"({"type":5})"));
        peer.socket->sendBinaryMessage(QByteArray("\x00\xff", 2));
        peer.socket->sendTextMessage(QStringLiteral(R"({"type":"peer-joined","clientID":"c1","new":1})"));
        peer.socket->sendBinaryMessage(QByteArray(R"({"type":"answer","sdp":"v=0"})"));
        peer.socket->sendTextMessage(QStringLiteral(R"({"type":"peer-left"})"));
    };
    SignalingClient client(server.url());
    const auto recording = Recording::attach(client);
    client.connect();
    // opens is 1 right after connect returns, before the event loop has run.
    EXPECT_EQ(recording->opens, 1) << "onOpen runs inside connect()";

    ASSERT_TRUE(waitUntil([&] { return recording->messages.size() == 3; }));
    // After the three expected messages arrive, the extra 100 ms would catch any later delivery.
    test::runEventLoopFor(100ms);
    ASSERT_EQ(recording->messages.size(), 3u);
    // The unknown key "new" is dropped, and a binary frame decodes like a text frame.
    EXPECT_EQ(recording->messages[0], (SignalMessage{.type = QStringLiteral("peer-joined"), .clientID = QStringLiteral("c1")}));
    EXPECT_EQ(recording->messages[1], (SignalMessage{.type = QStringLiteral("answer"), .sdp = QStringLiteral("v=0")}));
    EXPECT_EQ(recording->messages[2], typeOnly("peer-left"));
    EXPECT_TRUE(recording->closes.empty());
}

// As the server's own limit: a message up to 1 MiB is taken, a larger one ends the connection.
TEST(SignalingClient, TakesMessagesUpToOneMebibyte)
{
    // Builds a frame of exactly total bytes: a 27-byte head, 'x' padding and a 2-byte tail. For
    // example, total 30 gives one 'x'. All characters are ASCII, so the UTF-8 size equals total.
    const auto padded = [](qsizetype total) {
        const QByteArray head = R"({"type":"peer-left","pad":")";
        const QByteArray tail = R"("})";
        return QString::fromLatin1(head + QByteArray(total - head.size() - tail.size(), 'x') + tail);
    };
    ScriptedServer server;
    server.onConnection = [&](ScriptedServer::Peer& peer) {
        peer.socket->sendTextMessage(padded(SignalingClient::kMaxMessageBytes));
        // One byte over the limit; the following error message must never arrive because the
        // connection has ended.
        peer.socket->sendTextMessage(padded(SignalingClient::kMaxMessageBytes + 1));
        peer.socket->sendTextMessage(QStringLiteral(R"({"type":"error"})"));
    };
    SignalingClient client(server.url());
    const auto recording = Recording::attach(client);
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return !recording->closes.empty(); }));
    ASSERT_EQ(recording->messages.size(), 1u);
    EXPECT_EQ(recording->messages[0], typeOnly("peer-left"));
    // The close that the oversized frame caused is reported with an error.
    ASSERT_TRUE(recording->closes[0].has_value());
}

TEST(SignalingClient, MessagesSentFromOnOpenGoOutOnceOpenInOrder)
{
    ScriptedServer server;
    SignalingClient client(server.url());
    client.onOpen = [&client] {
        client.send(SignalMessage{.type = QStringLiteral("join"), .room = QStringLiteral("r"), .role = QStringLiteral("host"),
                                  .hostProof = QStringLiteral("p")});
        client.send(typeOnly("bye"));
    };
    client.connect();
    // Both sends made inside onOpen reach the server, in the order they were made.
    ASSERT_TRUE(waitUntil([&] { return !server.peers().empty() && server.peers()[0]->received.size() == 2; }));
    const auto& received = server.peers()[0]->received;
    EXPECT_FALSE(received[0].binary) << "one text frame per message";
    EXPECT_EQ(SignalMessage::decode(received[0].bytes)->type, QStringLiteral("join"));
    // The exact bytes show the encoding is compact, with no extra keys.
    EXPECT_EQ(received[1].bytes, QByteArray(R"({"type":"bye"})"));
}

TEST(SignalingClient, ReportsHowTheConnectionEnded)
{
    using Kind = SignalingError::Kind;
    test::RawHttpServer silent;
    test::RawHttpServer refusing("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ScriptedServer closing;
    closing.onConnection = [](ScriptedServer::Peer& peer) {
        // 4001 lies in the application range; the description is expected to carry both the code
        // and the reason.
        peer.socket->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("go away"));
    };
    ScriptedServer aborting;  // drops the connection once the client has spoken
    aborting.onFrame = [](ScriptedServer::Peer& peer, const ScriptedServer::Frame&) { peer.socket->abort(); };

    const struct {
        const char* name;
        QUrl url;
        Kind kind;
        const char* mentions;
        // Only the aborting server needs the client to speak, because it drops the connection from
        // onFrame.
        bool speak = false;
    } cases[] = {
        {"nothing listens", test::closedPortURL(), Kind::unreachable, "could not reach"},
        {"handshake never completes", silent.url(), Kind::timedOut, "did not complete"},
        {"handshake refused", refusing.url(), Kind::handshakeRefused, "refused"},
        {"server closes", closing.url(), Kind::serverClosed, "4001: go away"},
        {"server drops the connection", aborting.url(), Kind::connectionLost, "lost", true},
    };
    for (const auto& c : cases) {
        SignalingClient client(c.url);
        // A short handshake timeout makes the silent server's case end as timedOut quickly.
        client.setHandshakeTimeout(500ms);
        const auto recording = Recording::attach(client);
        if (c.speak) {
            // Replaces the recording's onOpen, so it counts the open itself before sending.
            client.onOpen = [&client, recording] {
                ++recording->opens;
                client.send(typeOnly("hello"));
            };
        }
        client.connect();
        // Even the failing connections count one open, since onOpen runs inside connect and not
        // after the handshake.
        EXPECT_EQ(recording->opens, 1) << c.name;
        ASSERT_TRUE(waitUntil([&] { return !recording->closes.empty(); })) << c.name;
        // The extra wait would reveal a second close report for the same connection.
        test::runEventLoopFor(50ms);
        ASSERT_EQ(recording->closes.size(), 1u) << c.name;
        ASSERT_TRUE(recording->closes[0]) << c.name;
        EXPECT_EQ(recording->closes[0]->kind, c.kind) << c.name << ": " << recording->closes[0]->description.toStdString();
        EXPECT_TRUE(recording->closes[0]->description.contains(QLatin1String(c.mentions)))
            << c.name << ": " << recording->closes[0]->description.toStdString();
        EXPECT_TRUE(recording->messages.empty()) << c.name;
    }
}

TEST(SignalingClient, UnsentMessagesOfAFailedConnectionAreReported)
{
    SignalingClient client(test::closedPortURL());
    const auto recording = Recording::attach(client);
    // The send is made before the connection is known to have failed, so the message is left
    // unsent when it does.
    client.onOpen = [&client] { client.send(typeOnly("bye")); };
    testing::internal::CaptureStdout();
    client.connect();
    const bool closed = waitUntil([&] { return !recording->closes.empty(); });
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    // rfind with position 0 tests for the prefix; the unsent message is printed together with the
    // failure description.
    EXPECT_EQ(output.rfind("[Signaling] send error: could not reach the signaling server: ", 0), 0u) << output;
    // A single newline means a single report for the one unsent message.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST(SignalingClient, SendWithoutSocketSendsAndReportsNothing)
{
    ScriptedServer server;
    server.onConnection = [](ScriptedServer::Peer& peer) {
        peer.socket->sendTextMessage(QStringLiteral(R"({"type":"peer-left"})"));
    };
    SignalingClient client(server.url());
    const auto recording = Recording::attach(client);
    testing::internal::CaptureStdout();
    // A send before connect goes nowhere and prints nothing.
    client.send(typeOnly("before-connect"));
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return recording->messages.size() == 1; }));
    client.send(typeOnly("while-open"));
    client.disconnect();
    // After disconnect a send is likewise dropped without output.
    client.send(typeOnly("after-disconnect"));
    ASSERT_TRUE(waitUntil([&] { return server.peers()[0]->disconnected; }));
    test::runEventLoopFor(50ms);
    const std::string output = testing::internal::GetCapturedStdout();

    const auto& peer = *server.peers()[0];
    ASSERT_EQ(peer.received.size(), 1);
    EXPECT_EQ(SignalMessage::decode(peer.received[0].bytes)->type, QStringLiteral("while-open"));
    // 1000 is the normal-closure code, which disconnect is expected to send.
    EXPECT_EQ(peer.closeCode, 1000);
    EXPECT_EQ(output, "");
    // The close that disconnect() started may be reported once, as a cancellation.
    ASSERT_LE(recording->closes.size(), 1u);
    if (!recording->closes.empty()) {
        EXPECT_EQ(recording->closes[0]->kind, SignalingError::Kind::cancelled);
    }
}

// A host that stops says "bye" and releases its client at once: both the message and the close
// still reach the server, and the released client reports nothing.
TEST(SignalingClient, ReleasedRightAfterDisconnectItsLastMessageAndCloseStillGoOut)
{
    ScriptedServer server;
    std::shared_ptr<Recording> recording;
    {
        SignalingClient client(server.url());
        recording = Recording::attach(client);
        client.connect();
        ASSERT_TRUE(waitUntil([&] { return !server.peers().empty() && server.peers()[0]->socket->isValid(); }));
        test::runEventLoopFor(50ms);  // the handshake has completed
        client.send(typeOnly("bye"));
        client.disconnect();
    }
    ASSERT_TRUE(waitUntil([&] { return server.peers()[0]->disconnected; }));
    const auto& peer = *server.peers()[0];
    ASSERT_EQ(peer.received.size(), 1);
    EXPECT_EQ(SignalMessage::decode(peer.received[0].bytes)->type, QStringLiteral("bye"));
    EXPECT_EQ(peer.closeCode, 1000);
    // closingConnections counts closes that continue after their client is gone; it must fall back
    // to zero.
    EXPECT_TRUE(waitUntil([] { return SignalingClient::closingConnections() == 0; }));
    EXPECT_TRUE(recording->closes.empty());
}

TEST(SignalingClient, NothingIsDeliveredAfterDisconnect)
{
    ScriptedServer server;
    // Twenty messages are already in flight when the client handles the first of them.
    server.onFrame = [](ScriptedServer::Peer& peer, const ScriptedServer::Frame&) {
        for (int i = 0; i < 20; ++i)
            peer.socket->sendTextMessage(QStringLiteral(R"({"type":"candidate","candidate":"c"})"));
    };
    SignalingClient client(server.url());
    const auto recording = Recording::attach(client);
    client.onMessage = [&client, recording](const SignalMessage& message) {
        recording->messages.push_back(message);
        client.disconnect();  // from inside a callback, with more frames already received
    };
    client.onOpen = [&client] { client.send(typeOnly("go")); };
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return !server.peers().empty() && server.peers()[0]->disconnected; }));
    test::runEventLoopFor(50ms);
    // Only the first message is delivered; those that arrived after the disconnect made inside the
    // callback are not.
    EXPECT_EQ(recording->messages.size(), 1u);
}

TEST(SignalingClient, ReleasedClientNeverCallsBack)
{
    // connecting: released before the handshake completes.
    // idle: released while its receive is pending, before the server sends anything.
    // insideOnMessage: released by its owner while handling the first of many frames in flight.
    enum class Moment { connecting, idle, insideOnMessage };
    for (const Moment moment : {Moment::connecting, Moment::idle, Moment::insideOnMessage}) {
        ScriptedServer server;
        // Fifty messages followed by a close give the client plenty to deliver if it wrongly keeps
        // calling back.
        const auto flood = [](ScriptedServer::Peer& peer) {
            for (int i = 0; i < 50; ++i)
                peer.socket->sendTextMessage(QStringLiteral(R"({"type":"peer-left"})"));
            peer.socket->close();
        };
        if (moment == Moment::insideOnMessage)
            server.onFrame = [flood](ScriptedServer::Peer& peer, const ScriptedServer::Frame&) { flood(peer); };
        auto client = std::make_unique<SignalingClient>(server.url());
        const auto recording = Recording::attach(*client);
        // The callbacks capture the unique_ptr by reference, so they reach whichever client it
        // holds, and onMessage can release it.
        client->onOpen = [&client] { client->send(typeOnly("go")); };
        client->onMessage = [&client, recording](const SignalMessage& message) {
            recording->messages.push_back(message);
            // Destroys the client from inside its own callback; no further callback may follow.
            client.reset();
        };
        client->connect();
        // onOpen has already run inside connect, so the client is released while its handshake is
        // pending.
        if (moment == Moment::connecting)
            client.reset();
        if (moment == Moment::idle) {
            ASSERT_TRUE(waitUntil([&] { return !server.peers().empty() && !server.peers()[0]->received.isEmpty(); }));
            client.reset();
            // The flood starts only after the release, so nothing may be delivered.
            flood(*server.peers()[0]);
        }
        if (moment != Moment::connecting) {
            ASSERT_TRUE(waitUntil([&] { return !server.peers().empty() && server.peers()[0]->disconnected; }));
        }
        test::runEventLoopFor(100ms);
        // Only the insideOnMessage run delivers a message: the one whose handler released the
        // client.
        EXPECT_EQ(recording->messages.size(), moment == Moment::insideOnMessage ? 1u : 0u) << static_cast<int>(moment);
        EXPECT_TRUE(recording->closes.empty()) << static_cast<int>(moment);
    }
}

TEST(SignalingClient, TalksToTheSignalingServer)
{
    // With ICE servers configured, the server's first message to a host confirms its join.
    QTemporaryDir dir;
    QFile iceFile(dir.filePath(QStringLiteral("ice.json")));
    ASSERT_TRUE(iceFile.open(QIODevice::WriteOnly));
    // With a TURN entry carrying credentials, the forwarded list shows that username and
    // credential pass through.
    iceFile.write(R"([{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"p"}])");
    iceFile.close();
    test::ServerProcess server({QStringLiteral("--ice-servers"), iceFile.fileName()});
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    const QString secret = DeviceIdentity::generateSecret().value();
    const QString room = DeviceIdentity::deviceID(secret);
    SignalingClient host(server.url());
    const auto recording = Recording::attach(host);
    host.onOpen = [&] {
        host.send(SignalMessage{.type = QStringLiteral("join"), .room = room, .role = rawValue(SignalingRole::host),
                                .hostProof = secret});
    };
    host.connect();
    ASSERT_TRUE(waitUntil([&] { return !recording->messages.empty(); }));
    EXPECT_EQ(recording->messages[0].type, QStringLiteral("ice-servers"));
    EXPECT_EQ(recording->messages[0].iceServers,
              (std::vector{ICEConfiguration::Server{{QStringLiteral("turn:127.0.0.1:3478")}, QStringLiteral("u"),
                                                    QStringLiteral("p")}}));

    // A plain QWebSocket stands in for the tablet, joining the host's room as a client with a
    // clientID.
    QWebSocket tablet;
    QStringList tabletReceived;
    QObject::connect(&tablet, &QWebSocket::textMessageReceived, [&](const QString& text) { tabletReceived.append(text); });
    QObject::connect(&tablet, &QWebSocket::connected, [&] {
        tablet.sendTextMessage(
            QStringLiteral(R"({"type":"join","room":"%1","role":"client","clientID":"tab-1"})").arg(room));
    });
    tablet.open(server.url());
    ASSERT_TRUE(waitUntil([&] { return recording->messages.size() == 2; }));
    // The host sees only the type and clientID of the newcomer.
    EXPECT_EQ(recording->messages[1],
              (SignalMessage{.type = QStringLiteral("peer-joined"), .clientID = QStringLiteral("tab-1")}));

    // The host's offer is relayed to the tablet unchanged, CRLF included.
    host.send(SignalMessage{.type = QStringLiteral("offer"), .sdp = QStringLiteral("v=0\r\n")});
    ASSERT_TRUE(waitUntil([&] { return !tabletReceived.isEmpty(); }));
    EXPECT_EQ(SignalMessage::decode(tabletReceived.constLast().toUtf8()),
              (SignalMessage{.type = QStringLiteral("offer"), .sdp = QStringLiteral("v=0\r\n")}));

    // The tablet answers in a binary frame, which the host decodes like text.
    tablet.sendBinaryMessage(QByteArray(R"({"type":"answer","sdp":"v=0 answer"})"));
    ASSERT_TRUE(waitUntil([&] { return recording->messages.size() == 3; }));
    EXPECT_EQ(recording->messages[2],
              (SignalMessage{.type = QStringLiteral("answer"), .sdp = QStringLiteral("v=0 answer")}));

    host.send(typeOnly("bye"));
    // The host's bye reaches the tablet as peer-left.
    ASSERT_TRUE(waitUntil([&] { return tabletReceived.size() == 2; }));
    EXPECT_EQ(SignalMessage::decode(tabletReceived.constLast().toUtf8()), typeOnly("peer-left"));
    host.disconnect();
}

// wss with a certificate authority made for the test: trusted, the connection works; not
// trusted, it fails as a TLS failure. Verification is never switched off.
TEST(SignalingClient, VerifiesTheServerCertificate)
{
    const auto certificates = test::TestCertificates::make();
    ASSERT_TRUE(certificates);
    test::ServerProcess server({QStringLiteral("--tls-cert"), certificates->certificateFile, QStringLiteral("--tls-key"),
                                certificates->keyFile});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // Giving the certificate and key makes the server listen for wss, so the connection needs TLS.
    ASSERT_EQ(server.url().scheme(), QStringLiteral("wss"));

    const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
    for (const bool trusted : {false, true}) {
        QSslConfiguration configuration = systemDefault;
        if (trusted)
            configuration.addCaCertificate(certificates->authority);
        // Changes the process-wide default, which the client is expected to use; the original is
        // restored after the loop.
        QSslConfiguration::setDefaultConfiguration(configuration);

        SignalingClient client(server.url());
        const auto recording = Recording::attach(client);
        client.onOpen = [&client] { client.send(typeOnly("offer")); };  // not joined: the server answers
        client.connect();
        // Either outcome ends the wait: the server's answer over a verified connection, or a
        // reported close.
        ASSERT_TRUE(waitUntil([&] { return !recording->messages.empty() || !recording->closes.empty(); }));
        if (trusted) {
            ASSERT_EQ(recording->messages.size(), 1u);
            EXPECT_EQ(recording->messages[0],
                      (SignalMessage{.type = QStringLiteral("error"), .reason = QStringLiteral("join-first")}));
        } else {
            // Without the test authority the certificate check fails, and the close is reported as
            // a TLS failure with no message delivered.
            ASSERT_TRUE(recording->closes[0]);
            EXPECT_EQ(recording->closes[0]->kind, SignalingError::Kind::tls)
                << recording->closes[0]->description.toStdString();
            EXPECT_TRUE(recording->messages.empty());
        }
        client.disconnect();
    }
    QSslConfiguration::setDefaultConfiguration(systemDefault);
}

// TOVARI_CA_FILE adds a private authority to those the system trusts; a bad file changes nothing.
TEST(SignalingClient, TrustsTheAuthorityOfTheCAFileVariable)
{
    const auto certificates = test::TestCertificates::make();
    ASSERT_TRUE(certificates);
    test::ServerProcess server({QStringLiteral("--tls-cert"), certificates->certificateFile, QStringLiteral("--tls-key"),
                                certificates->keyFile});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString authorityFile = certificates->folder.filePath(QStringLiteral("trusted-ca.pem"));
    QFile file(authorityFile);
    // Stores the test authority in PEM form, the format the variable's file is expected to hold.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(certificates->authority.toPem()) > 0);
    file.close();

    const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
    const auto withFile = [](const QString& path) {
        return Environment(QMap<QString, QString>{{QStringLiteral("TOVARI_CA_FILE"), path}});
    };
    EXPECT_FALSE(trustAuthoritiesFrom(withFile(certificates->keyFile)));  // a key, no certificate
    EXPECT_FALSE(trustAuthoritiesFrom(withFile(certificates->folder.filePath(QStringLiteral("missing.pem")))));
    // Neither failed call touched the default configuration.
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), systemDefault.caCertificates());
    ASSERT_TRUE(trustAuthoritiesFrom(withFile(authorityFile)));
    // A good file adds the authority to the default configuration instead of replacing the
    // system's authorities.
    EXPECT_TRUE(QSslConfiguration::defaultConfiguration().caCertificates().contains(certificates->authority));

    SignalingClient client(server.url());
    const auto recording = Recording::attach(client);
    client.onOpen = [&client] { client.send(typeOnly("offer")); };
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return !recording->messages.empty() || !recording->closes.empty(); }));
    EXPECT_EQ(recording->messages.size(), 1u) << "the connection was refused";
    client.disconnect();
    // Restores the default so that later tests see only the system authorities.
    QSslConfiguration::setDefaultConfiguration(systemDefault);
}

}  // namespace
}  // namespace tovari
