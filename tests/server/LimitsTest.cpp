// The server's abuse limits, tried as an attacker would, from loopback addresses of their own
// (127.0.0.2 and up) while an honest client on 127.0.0.1 keeps being served.
#include "BackendClients.h"
#include "RawClient.h"
#include "TestPeer.h"

#include "EventLoop.h"
#include "SanitizedBuild.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovari::test {
namespace {

const QString kAlice = QStringLiteral("alice@example.org");

// Starts a server with accounts and the given options. A failed start is recorded as a non-fatal
// failure with the server's error text, and the process is still returned, so each test checks
// started() itself before going on.
std::unique_ptr<ServerProcess> startServer(const QStringList& arguments)
{
    auto server = std::make_unique<ServerProcess>(ServerProcess::WithAccounts{arguments});
    EXPECT_TRUE(server->started()) << server->error().toStdString();
    return server;
}

// The honest client still gets its presence answer.
::testing::AssertionResult honestClientServed(const ServerProcess& server)
{
    // Uses connectTo rather than connectFrom, so this peer binds no source address of its own and
    // is not counted against the addresses the other peers fill up.
    const auto peer = connectTo(server.url());
    if (!peer)
        return ::testing::AssertionFailure() << "the honest client could not connect";
    // A fresh proof gives a room that nobody uses. Success needs only that the first JSON answer
    // has type "presence", whatever it reports about the room.
    peer->send(presenceRequest({roomFor(newProof())}));
    const json answer = peer->nextJson();
    if (answer.value("type", std::string()) != "presence")
        return ::testing::AssertionFailure() << "the honest client got " << answer.dump();
    return ::testing::AssertionSuccess();
}

// Builds a password-grant token request that carries the server's API key both as apikey and as a
// bearer token. Host and Content-Length are added by httpRequest.
QByteArray signInRequest(const ServerProcess& server, const QString& email, const QString& password)
{
    const json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    return httpRequest("POST", "/auth/v1/token?grant_type=password",
                       "apikey: " + server.apiKey().toUtf8() + "\r\nAuthorization: Bearer " + server.apiKey().toUtf8() +
                           "\r\n",
                       QByteArray::fromStdString(body.dump()));
}

TEST(ServerLimits, SignInsArePacedPerAddressAndPerAccount)
{
    // The budget of three failed sign-ins applies both to the second address and to the account,
    // and this test exhausts each of them in turn.
    const auto server = startServer({QStringLiteral("--auth-attempts"), QStringLiteral("3")});
    ASSERT_TRUE(server->started());
    ASSERT_EQ(server->command({QStringLiteral("user"), QStringLiteral("add"), kAlice}, "right password\n").exitCode, 0);

    const auto attacker = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(attacker);
    // Attempts 1 to 3 send the passwords "guess 1" to "guess 3", and each gets a plain 400. The
    // limit therefore lets exactly three failures through before pacing starts.
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(exchange(*attacker, signInRequest(*server, kAlice, QStringLiteral("guess %1").arg(attempt))), 400);
    QByteArray head;
    // The fourth attempt must be refused with 429, and its head must carry a Retry-After header.
    // Lowercasing the head makes the header-name check case-insensitive.
    EXPECT_EQ(exchange(*attacker, signInRequest(*server, kAlice, QStringLiteral("guess 4")), &head), 429);
    EXPECT_TRUE(head.toLower().contains("retry-after: ")) << head.toStdString();
    // The same address for another account: the address has used its attempts.
    EXPECT_EQ(exchange(*attacker, signInRequest(*server, QStringLiteral("bob@example.org"), QStringLiteral("x"))), 429);

    // Another address for the same account: the account has used its attempts, even with the
    // right password.
    const auto second = connectFrom(server->url(), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(second);
    // The third address has made no attempts yet, so this 429 can only come from the account's
    // count, which reached three from the other address. Sending the correct password does not get
    // past it.
    EXPECT_EQ(exchange(*second, signInRequest(*server, kAlice, QStringLiteral("right password"))), 429);
    // Neither limit touches another address signing in to another account.
    EXPECT_EQ(exchange(*second, signInRequest(*server, QStringLiteral("carol@example.org"), QStringLiteral("x"))), 400);
    // After both limits have tripped, the client on the default address must still be served.
    EXPECT_TRUE(honestClientServed(*server));
}

TEST(ServerLimits, ConnectionsAreCappedPerAddressAndInTotal)
{
    // The caps are four connections per address and ten in total. The test reaches both caps with
    // upgraded WebSocket connections that it keeps open.
    const auto server = startServer({QStringLiteral("--max-connections-per-address"), QStringLiteral("4"),
                                     QStringLiteral("--max-connections"), QStringLiteral("10")});
    ASSERT_TRUE(server->started());
    // These sockets stay open while they are in the vector. pop_back and clear destroy them, which
    // closes their connections.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom(server->url(), QStringLiteral("127.0.0.2")));
        ASSERT_TRUE(held.back());
        // A connection counts as held only once the upgrade answers 101. Streaming i names the
        // connection that failed.
        ASSERT_TRUE(upgrade(*held.back()).startsWith("HTTP/1.1 101")) << i;
    }
    // A fifth connection from the same address must be refused or closed at once.
    EXPECT_TRUE(refusedFrom(server->url(), QStringLiteral("127.0.0.2")));
    EXPECT_TRUE(honestClientServed(*server));

    // One goes, another may come.
    held.pop_back();
    // Each try opens a fresh connection, and a failed one is dropped. The first one that upgrades
    // is kept, which brings the second address back to four held connections.
    EXPECT_TRUE(waitUntil([&] {
        auto again = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
        if (!again || !upgrade(*again).startsWith("HTTP/1.1 101"))
            return false;
        held.push_back(std::move(again));
        return true;
    }));

    // In total: four more addresses fill the ten; the next connection of anyone is refused.
    for (int i = 0; i < 6; ++i) {
        // For i from 0 to 5, 3 + i / 3 gives the suffixes 3,3,3,4,4,4. That is three connections
        // from each of two more addresses, within the per-address cap of four. Together with the
        // four from the second address, this makes ten.
        held.push_back(connectFrom(server->url(), QStringLiteral("127.0.0.%1").arg(3 + i / 3)));
        ASSERT_TRUE(held.back());
        ASSERT_TRUE(upgrade(*held.back()).startsWith("HTTP/1.1 101")) << i;
    }
    // This address has no connections open, so only the total cap of ten can refuse it.
    EXPECT_TRUE(refusedFrom(server->url(), QStringLiteral("127.0.0.9")));
    // Once they have gone, everyone is admitted again.
    held.clear();
    EXPECT_TRUE(waitUntil([&] {
        // The probe binds no address and is recreated on every poll. An upgrade answering 101
        // shows that the total cap has room again.
        QTcpSocket probe;
        probe.connectToHost(server->url().host(), static_cast<quint16>(server->url().port()));
        return upgrade(probe).startsWith("HTTP/1.1 101");
    }));
    EXPECT_TRUE(honestClientServed(*server));
}

TEST(ServerLimits, ASocketThatNeverSaysWhatItIsForIsClosed)
{
    // Both deadlines are one second. Two sockets from one address stay silent after connecting,
    // while a third socket asks for something.
    const auto server = startServer({QStringLiteral("--join-deadline"), QStringLiteral("1"),
                                     QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    ASSERT_TRUE(server->started());
    const auto silentWebSocket = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
    const auto silentHttp = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
    const auto asker = connectFrom(server->url(), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(silentWebSocket && silentHttp && asker);
    ASSERT_TRUE(upgrade(*silentWebSocket).startsWith("HTTP/1.1 101"));
    ASSERT_TRUE(upgrade(*asker).startsWith("HTTP/1.1 101"));
    // The asker sends a presence request right after its upgrade. Being served is what keeps it
    // connected past the deadlines.
    sendFrame(*asker, 1, true, QByteArray::fromStdString(presenceRequest({roomFor(newProof())}).dump()));
    // Only the request line is sent, without the blank line that ends a head, so the request never
    // completes.
    silentHttp->write("GET / HTTP/1.1\r\n");  // and nothing more

    // Five seconds leaves room past the one-second deadlines for the server's timers to fire.
    EXPECT_TRUE(closedByServer(*silentWebSocket, 5));
    EXPECT_TRUE(closedByServer(*silentHttp, 5));
    EXPECT_EQ(asker->state(), QAbstractSocket::ConnectedState) << "a presence request is what it is for";
    EXPECT_TRUE(honestClientServed(*server));
}

TEST(ServerLimits, MemoryStaysBoundedAgainstPeersThatDoNotReadOrNeverFinish)
{
    // The caps are two million bytes of answers queued but unread, and eight million bytes of
    // messages begun but not yet ended.
    const auto server = startServer({QStringLiteral("--max-unsent-bytes"), QStringLiteral("2000000"),
                                     QStringLiteral("--max-unfinished-bytes"), QStringLiteral("8000000")});
    ASSERT_TRUE(server->started());

    // Asks for large answers and reads none of them.
    const auto deaf = connectFrom(server->url(), QStringLiteral("127.0.0.2"), 4096);
    ASSERT_TRUE(deaf);
    ASSERT_TRUE(upgrade(*deaf).startsWith("HTTP/1.1 101"));
    QStringList rooms;
    // Eight thousand rooms make each presence answer large. The same request is then sent up to
    // forty times.
    for (int i = 0; i < 8000; ++i)
        rooms << roomFor(QString::number(i));
    const QByteArray presence = QByteArray::fromStdString(presenceRequest(rooms).dump());
    // The loop stops early once the server has closed the socket. waitForBytesWritten gives each
    // frame up to a second to leave.
    for (int i = 0; i < 40 && deaf->state() == QAbstractSocket::ConnectedState; ++i) {
        sendFrame(*deaf, 1, true, presence);
        deaf->waitForBytesWritten(1000);
    }

    // Messages that never end, from several sockets at once.
    std::vector<std::unique_ptr<QTcpSocket>> endless;
    // Each of the twelve sockets starts a text message of 400 KiB without fin, then adds four 100
    // KiB continuations, giving 819,200 unfinished bytes each. Nine sockets total 7,372,800 bytes,
    // and a tenth would reach 8,192,000.
    for (int i = 0; i < 12; ++i) {
        endless.push_back(connectFrom(server->url(), QStringLiteral("127.0.0.3")));
        ASSERT_TRUE(endless.back());
        ASSERT_TRUE(upgrade(*endless.back()).startsWith("HTTP/1.1 101"));
        sendFrame(*endless.back(), 1, false, QByteArray(400 * 1024, 'a'));
        for (int k = 0; k < 4; ++k)
            sendFrame(*endless.back(), 0, false, QByteArray(100 * 1024, 'a'));
    }
    // The honest client must be served while both kinds of pressure are in place.
    EXPECT_TRUE(honestClientServed(*server));
    EXPECT_TRUE(closedByServer(*deaf));
    // Past the budget for unfinished messages the socket that went over is closed; the first
    // ones fit.
    EXPECT_TRUE(waitUntil([&] {
        // At least one of the endless sockets must end up dropped. This is polled because the
        // server reaches each one only as its data arrives.
        return std::any_of(endless.begin(), endless.end(),
                           [](const auto& socket) { return socket->state() == QAbstractSocket::UnconnectedState; });
    }));
    // The first socket's 819,200 bytes fit within the eight-million budget, so that socket must
    // still be open.
    EXPECT_EQ(endless.front()->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(honestClientServed(*server));
    const double peak = server->peakResidentMiB();
    EXPECT_GT(peak, 0);
    // The 200 MiB bound is checked only in builds without a sanitizer.
    if (!kSanitizedBuild) {  // a sanitizer's quarantine and shadow memory come on top
        EXPECT_LT(peak, 200) << "peak resident memory in MiB";
    }
}

TEST(ServerLimits, OversizedAndEndlessRequestsAreAnswered413)
{
    // Requests are bounded at 65536 bytes.
    const auto server = startServer({QStringLiteral("--max-request-bytes"), QStringLiteral("65536")});
    ASSERT_TRUE(server->started());
    const QByteArray key = "apikey: " + server->apiKey().toUtf8() + "\r\n";
    // The body case sends 204,800 bytes of body. The header case sends 100 lines, each of 10 +
    // 1000 + 2 bytes, for 101,200 bytes of headers, and never sends the blank line that would end
    // the head.
    const struct {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"a body far too large", httpRequest("POST", "/auth/v1/signup", key, QByteArray(200 * 1024, '{'))},
        {"a flood of headers", "GET /auth/v1/user HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                   QByteArray("X-Filler: ").append(QByteArray(1000, 'x')).append("\r\n").repeated(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto socket = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(socket);
        // Each oversized request must get a 413, and then the server must close the connection.
        EXPECT_EQ(exchange(*socket, c.request), 413);
        EXPECT_TRUE(closedByServer(*socket));
    }
    // A request within the bound on a kept-alive connection is answered as usual, twice.
    const auto socket = connectFrom(server->url(), QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(socket);
    // Both requests go over the same socket, which shows that a normal request leaves the
    // connection open for the next one.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(exchange(*socket, httpRequest("GET", "/rest/v1/devices?select=id", key + "Authorization: Bearer " +
                                                                                         server->apiKey().toUtf8() + "\r\n")),
                  200);
    EXPECT_TRUE(honestClientServed(*server));
}

TEST(ServerLimits, PagesOfOtherOriginsAreRefused)
{
    // This option allows one origin besides the server's own.
    const auto server = startServer({QStringLiteral("--allow-origin"), QStringLiteral("https://app.example.org")});
    ASSERT_TRUE(server->started());
    const QByteArray own = "http://" + server->url().authority().toUtf8();
    // A Host header matching the URL's authority is sent, so httpRequest adds no default Host.
    const QByteArray key = "apikey: " + server->apiKey().toUtf8() + "\r\nAuthorization: Bearer " +
                           server->apiKey().toUtf8() + "\r\nHost: " + server->url().authority().toUtf8() + "\r\n";
    // Three of the cases must pass: no Origin, the server's own origin, and the allowed origin.
    // Three must be refused: another site, the same host on another port, and the own origin with
    // extra text after it. This shows the match is exact and not a prefix.
    const struct {
        const char* name;
        QByteArray origin;
        bool allowed;
    } cases[] = {
        {"no origin (not a browser)", {}, true},
        {"the server's own", own, true},
        {"one allowed by option", "https://app.example.org", true},
        {"another site", "https://evil.example", false},
        {"the own host on another port", "http://" + server->url().host().toUtf8() + ":1", false},
        {"the own origin as a prefix", own + ".evil.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty origin sends no Origin header at all.
        const QByteArray origin = c.origin.isEmpty() ? QByteArray() : "Origin: " + c.origin + "\r\n";
        const auto rest = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(rest);
        EXPECT_EQ(exchange(*rest, httpRequest("GET", "/rest/v1/devices?select=id", key + origin)), c.allowed ? 200 : 403);

        const auto webSocket = connectFrom(server->url(), QStringLiteral("127.0.0.2"));
        ASSERT_TRUE(webSocket);
        // The upgrade must answer 101 in every case. A refused origin shows only after the first
        // frame, when the server closes the socket.
        ASSERT_TRUE(upgrade(*webSocket, c.origin).startsWith("HTTP/1.1 101"));
        sendFrame(*webSocket, 1, true, QByteArray::fromStdString(presenceRequest({roomFor(newProof())}).dump()));
        if (c.allowed) {
            // An allowed socket must receive some answer and stay connected.
            EXPECT_TRUE(waitUntil([&] { return webSocket->bytesAvailable() > 0; }));
            EXPECT_EQ(webSocket->state(), QAbstractSocket::ConnectedState);
        } else {
            EXPECT_TRUE(closedByServer(*webSocket));
        }
    }
}

}  // namespace
}  // namespace tovari::test
