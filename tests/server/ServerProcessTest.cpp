// The tovari-server process as deployed: its options, TLS, what it logs, liveness and shutdown.
#include "TestPeer.h"

#include "EventLoop.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace tovari::test {
namespace {

// A short or failed write is recorded as a failure, but the path is still returned, so the caller
// goes on with whatever file exists.
QString writeFile(const QTemporaryDir& folder, const char* name, const QByteArray& contents)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

TEST(ServerProcess, SendsTheConfiguredICEServersToEveryHostThatJoins)
{
    // There are two ICE entries, and the second carries credentials. Each joining host must get
    // back exactly this array.
    const json servers = json::parse(R"([
        {"urls":["stun:127.0.0.1:3478"]},
        {"urls":["turn:127.0.0.1:3478?transport=udp","turns:127.0.0.1:5349"],"username":"user","credential":"pass"}
    ])");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // writeFile runs as an argument, so the file exists before the server process starts.
    ServerProcess server({QStringLiteral("--ice-servers"),
                          writeFile(folder, "ice.json", QByteArray::fromStdString(servers.dump()))});
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    const QString proof = newProof();
    // Two hosts join the same room in turn, and each is destroyed at the end of its pass. The
    // replacing host must also get the list as its first message.
    for (const char* which : {"first host", "host replacing it"}) {
        SCOPED_TRACE(which);
        const auto host = connectTo(server.url());
        ASSERT_TRUE(host);
        host->send(hostJoin(roomFor(proof), proof));
        // The whole message is compared, so any extra field would fail the test.
        EXPECT_EQ(host->nextJson(), (json{{"type", "ice-servers"}, {"iceServers", servers}}));
    }
}

TEST(ServerProcess, RefusesToStartOnAMistake)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The authority's key is a valid PEM key that does not belong to the served certificate, which
    // makes it the mismatched key case.
    const auto certificates = TestCertificates::make();
    ASSERT_TRUE(certificates);
    const QString caKey = certificates->folder.filePath(QStringLiteral("ca.key"));
    // Every file gets its own name, so a case can expect that name in the error message.
    const auto file = [&](const char* name, const char* contents) {
        return writeFile(folder, name, QByteArray(contents));
    };
    const QString ice = QStringLiteral("--ice-servers");
    const QString cert = QStringLiteral("--tls-cert");
    const QString key = QStringLiteral("--tls-key");
    const struct {
        const char* name;
        QStringList arguments;
        QString saying;  // the message names what is wrong
    } cases[] = {
        {"ICE file not JSON", {ice, file("a.json", "[{\"urls\":")}, QStringLiteral("a.json")},
         {"ICE file holds an object", {ice, file("b.json", R"({"urls":["stun:a"]})")}, QStringLiteral("b.json")},
        {"urls given as one string", {ice, file("c.json", R"([{"urls":"stun:a"}])")}, QStringLiteral("entry 1 of")},
        {"username a number", {ice, file("d.json", R"([{"urls":["stun:a"]},{"urls":["turn:b"],"username":7}])")},
         QStringLiteral("entry 2 of")},
        {"server without URLs", {ice, file("e.json", R"([{"urls":[]}])")}, QStringLiteral("no urls")},
        {"ICE file missing", {ice, folder.filePath(QStringLiteral("missing.json"))}, QStringLiteral("missing.json")},
        {"certificate without key", {cert, certificates->certificateFile}, QStringLiteral("--tls-key")},
        {"key without certificate", {key, certificates->keyFile}, QStringLiteral("--tls-cert")},
        {"certificate file not PEM", {cert, file("cert.pem", "not a certificate"), key, certificates->keyFile},
         QStringLiteral("cert.pem")},
        {"key of another certificate", {cert, certificates->certificateFile, key, caKey},
         QStringLiteral("not the private key")},
        {"port out of range", {QStringLiteral("--port"), QStringLiteral("65536")}, QStringLiteral("--port")},
        {"listen on a name", {QStringLiteral("--listen"), QStringLiteral("example.org")}, QStringLiteral("--listen")},
        {"token lifetime zero", {QStringLiteral("--token-lifetime"), QStringLiteral("0")}, QStringLiteral("--token-lifetime")},
        {"no connections allowed", {QStringLiteral("--max-connections"), QStringLiteral("0")},
         QStringLiteral("--max-connections")},
        {"a limit that is no number", {QStringLiteral("--join-deadline"), QStringLiteral("soon")},
         QStringLiteral("--join-deadline")},
        {"an origin with a path", {QStringLiteral("--allow-origin"), QStringLiteral("https://a.example/page")},
         QStringLiteral("--allow-origin")},
        {"a database that is not PostgreSQL", {QStringLiteral("--database"), QStringLiteral("mysql://u@h/db")},
         QStringLiteral("--database")},
        {"a short signing key", {QStringLiteral("--signing-key-file"), file("short.key", "only-twenty-characters")},
         QStringLiteral("at least 32")},
        {"an unknown command", {QStringLiteral("users")}, QStringLiteral("unknown command")},
        {"a command without accounts", {QStringLiteral("--no-accounts"), QStringLiteral("key")},
         QStringLiteral("--no-accounts")},
    };
    // The binary is started directly instead of through ServerProcess, so that a start that must
    // fail can be observed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        // A case that gives its own --port overrides this one: the last value counts.
        process.start(QStringLiteral(TOVARI_SERVER_BINARY),
                      QStringList{QStringLiteral("--port"), QStringLiteral("0")} + c.arguments);
        // A process still running after ten seconds has failed the case, since it must exit on
        // every mistake.
        ASSERT_TRUE(process.waitForFinished(10000)) << "still running";
        // The message may go to either stream, so both are searched.
        const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        // A normal exit with a nonzero code means the process refused to start, rather than
        // crashing.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(process.exitCode(), 0);
        EXPECT_FALSE(output.contains(QStringLiteral("listening on"))) << output.toStdString();
        EXPECT_TRUE(output.contains(c.saying)) << output.toStdString();
    }
}

TEST(ServerProcess, ServesWssToAClientTrustingItsAuthority)
{
    const auto certificates = TestCertificates::make();
    ASSERT_TRUE(certificates);
    ServerProcess server({QStringLiteral("--tls-cert"), certificates->certificateFile, QStringLiteral("--tls-key"),
                          certificates->keyFile});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // With a certificate and key given, the server's URL must use the wss scheme.
    ASSERT_EQ(server.url().scheme(), QStringLiteral("wss"));

    // The client trusts the test authority, and it is used both to join the host and to query
    // presence.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates({certificates->authority});
    const QString proof = newProof();
    const auto host = joinHost(server.url(), proof, trusting);
    ASSERT_TRUE(host);
    EXPECT_TRUE(isOnline(server.url(), roomFor(proof), trusting));

    // Verification is on: without the authority the same server is refused.
    TestPeer untrusting;
    // A peer built without that configuration must fail to open and must report SSL errors.
    EXPECT_FALSE(untrusting.open(server.url()));
    EXPECT_FALSE(untrusting.sslErrors().isEmpty());
}

TEST(ServerProcess, LogsJoinsAndLeavesWithoutSecrets)
{
    ServerProcess server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString proof = newProof();
    const QString room = roomFor(proof);
    // Each secret is a distinctive marker, so finding it in the log cannot come from unrelated
    // text.
    const std::string token = "access-token-0b9e";
    const std::string email = "owner-7c1d@example.org";
    const std::string sdp = "v=0 sdp-5f3a";
    const std::string candidate = "candidate:9a4e 1 udp 1 127.0.0.1 9 typ host";
    {
        const auto host = joinHost(server.url(), proof);
        ASSERT_TRUE(host);
        const auto client = joinClient(server.url(), room, *host,
                                       {{"clientID", "tablet"}, {"userEmail", email}, {"accessToken", token}});
        ASSERT_TRUE(client);
        host->send({{"type", "offer"}, {"sdp", sdp}});
        host->send({{"type", "candidate"}, {"candidate", candidate}, {"sdpMLineIndex", 0}});
        // The client must receive both the offer and the candidate before it answers.
        ASSERT_TRUE(client->next() && client->next());
        client->send({{"type", "answer"}, {"sdp", sdp}});
        ASSERT_TRUE(host->next());
        client->send({{"type", "bye"}});
        EXPECT_EQ(host->nextJson(), (json{{"type", "peer-left"}}));
        host->send({{"type", "bye"}});
        // Once both sides have sent bye, the room must go offline, which is polled.
        EXPECT_TRUE(waitUntil([&] { return !isOnline(server.url(), room); }));
    }
    // The server is stopped before its output is read, so the log is complete.
    ASSERT_TRUE(server.terminate());
    const QString log = server.output();
    // The candidate is checked by its distinctive token only, so it is caught even if the log
    // reshapes the rest of the line.
    for (const QString& secret : {proof, QString::fromStdString(token), QString::fromStdString(email),
                                  QString::fromStdString(sdp), QStringLiteral("9a4e")})
        EXPECT_FALSE(log.contains(secret)) << "the log shows " << secret.toStdString() << ":\n" << log.toStdString();
    // Rooms are logged by their first twelve characters, and each event must appear followed by
    // that prefix.
    const QString shortRoom = room.left(12);
    for (const char* event : {"host joined room", "client joined room", "client left room", "host left room"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(event) + QLatin1Char(' ') + shortRoom))
            << event << " missing from:\n" << log.toStdString();
}

TEST(ServerProcess, SigtermClosesConnectionsAndExitsWithZero)
{
    ServerProcess server;
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const QString proof = newProof();
    const auto host = joinHost(server.url(), proof);
    ASSERT_TRUE(host);
    const auto client = joinClient(server.url(), roomFor(proof), *host);
    ASSERT_TRUE(client);

    // Both the host and the client must then be closed with code 1001, the WebSocket code for
    // going away.
    EXPECT_TRUE(server.terminate()) << server.output().toStdString();
    for (TestPeer* peer : {host.get(), client.get()}) {
        ASSERT_TRUE(peer->waitClosed());
        EXPECT_EQ(peer->closeCode(), 1001);
    }
}

// Sends one masked text frame by hand (client frames must be masked; a zero mask keeps the bytes).
void sendRawTextFrame(QTcpSocket& socket, const QByteArray& payload)
{
    QByteArray frame;
    // 0x81 is the FIN bit together with the text opcode.
    frame.append(char(0x81));
    // The single-byte length form holds only lengths up to 125, which the caller checks before
    // sending.
    frame.append(char(0x80 | payload.size()));
    frame.append(QByteArray(4, '\0'));
    frame.append(payload);
    socket.write(frame);
}

TEST(ServerProcess, DropsAHostThatStopsAnsweringPings)
{
    // With a ping interval of one second, a host that never answers is found out within seconds.
    ServerProcess server({QStringLiteral("--ping-interval"), QStringLiteral("1")});
    ASSERT_TRUE(server.started()) << server.error().toStdString();

    // A host that vanished without closing: it completed the handshake and joined, and then
    // reads nothing and answers nothing.
    const QString silentProof = QStringLiteral("p");
    // A plain socket has no WebSocket handling, so the server's pings are never read or answered.
    QTcpSocket silent;
    silent.connectToHost(server.url().host(), static_cast<quint16>(server.url().port()));
    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::ConnectedState; }));
    silent.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Only the status line is read. The rest of the handshake head stays unread in the socket.
    ASSERT_TRUE(waitUntil([&] { return silent.canReadLine(); }));
    ASSERT_TRUE(silent.readLine().startsWith("HTTP/1.1 101"));
    const QByteArray join = QByteArray::fromStdString(hostJoin(roomFor(silentProof), silentProof).dump());
    ASSERT_LT(join.size(), 126);
    sendRawTextFrame(silent, join);
    // The room going online shows that the hand-built join was accepted.
    ASSERT_TRUE(waitUntil([&] { return isOnline(server.url(), roomFor(silentProof)); }));

    // A host whose client library answers pings, joined at the same time.
    const QString liveProof = newProof();
    const auto live = joinHost(server.url(), liveProof);
    ASSERT_TRUE(live);

    // The silent host's room must go offline, while the live host keeps both its room and its
    // connection.
    EXPECT_TRUE(waitUntil([&] { return !isOnline(server.url(), roomFor(silentProof)); }));
    EXPECT_TRUE(isOnline(server.url(), roomFor(liveProof)));
    EXPECT_TRUE(live->isOpen());
}

}  // namespace
}  // namespace tovari::test
