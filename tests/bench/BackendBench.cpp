// tovari-server as a backend: password sign-ins per second (Argon2id at 19 MiB, two passes, one
// lane), host+client join pairs per second through authorised rooms, on SQLite and on the test
// services' PostgreSQL; then the peak memory of the server while attackers from other loopback
// addresses hold it (sockets that never join, one that never reads, endless fragmented messages,
// a connection flood), beside the presence round trip of an honest client meanwhile.
// Prints: BENCH backend_signin_per_s_<db>, signaling_joins_per_s_<db>, server_rss_under_attack_mb,
// presence_p99_ms_under_attack.
#include "BackendClients.h"
#include "BenchFigures.h"
#include "RawClient.h"
#include "TestPeer.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "ServerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace tovari;
using namespace tovari::test;

namespace {

const QString kPassword = QStringLiteral("a good long password");

// Sign-ins of one account, `count` of them with up to six at a time (the access manager's
// connections per host); the rate, or 0 when one failed.
double signInsPerSecond(const ServerProcess& server, const QString& email, int count)
{
    QNetworkAccessManager network;
    const QByteArray body = QByteArray::fromStdString(
        json{{"email", email.toStdString()}, {"password", kPassword.toStdString()}}.dump());
    int done = 0;
    int failed = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        QNetworkRequest request(QUrl(server.httpUrl().toString() + QStringLiteral("/auth/v1/token?grant_type=password")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("apikey", server.apiKey().toUtf8());
        QNetworkReply* reply = network.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
            ++done;
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                ++failed;
            reply->deleteLater();
        });
    }
    if (!waitUntil([&] { return done == count; }, std::chrono::seconds(120)) || failed > 0)
        return 0;
    return count / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

// Host and client join pairs through the authorised rooms, one after another.
double joinsPerSecond(const ServerProcess& server, AccountStore& owner, int pairs)
{
    const QString proof = newProof();
    awaitTask(owner.registerDevice(roomFor(proof), proof, QStringLiteral("bench"), QStringLiteral("linux")));
    const auto token = awaitTask(owner.currentAccessToken());
    if (!token)
        return 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < pairs; ++i) {
        TestPeer host;
        TestPeer client;
        if (!host.open(server.url()) || !client.open(server.url()))
            return 0;
        // The server confirms a host's join with its ICE servers; then the client may come.
        host.send(hostJoin(roomFor(proof), proof));
        if (host.nextJson().value("type", std::string()) != "ice-servers")
            return 0;
        client.send(clientJoin(roomFor(proof), {{"clientID", "bench"}, {"accessToken", token->toStdString()}}));
        if (host.nextJson().value("type", std::string()) != "peer-joined")
            return 0;
        host.send({{"type", "bye"}});
        client.send({{"type", "bye"}});
    }
    return pairs / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

bool measureDatabase(const char* label, bool postgres)
{
    QTemporaryDir folder;
    const QString ice = folder.filePath(QStringLiteral("ice.json"));
    QFile file(ice);
    if (!file.open(QIODevice::WriteOnly) || file.write(R"([{"urls":["stun:127.0.0.1:3478"]}])") <= 0)
        return false;
    file.close();
    ServerProcess server(ServerProcess::WithAccounts{
        {QStringLiteral("--auth-attempts"), QStringLiteral("100000"), QStringLiteral("--ice-servers"), ice}, postgres});
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(server.error()));
        return false;
    }
    auto owner = storeFor(server);
    awaitTask(owner->signUp(QStringLiteral("bench@example.org"), kPassword));
    const double signIns = signInsPerSecond(server, QStringLiteral("bench@example.org"), 60);
    const double joins = joinsPerSecond(server, *owner, 100);
    std::printf("BENCH backend_signin_per_s_%s %.1f per_s\n", label, signIns);
    std::printf("BENCH signaling_joins_per_s_%s %.1f per_s\n", label, joins);
    std::fflush(stdout);
    return signIns > 0 && joins > 0;
}

bool measureUnderAttack()
{
    ServerProcess server(ServerProcess::WithAccounts{});
    if (!server.started()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(server.error()));
        return false;
    }
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    // Sockets that never join, up to the per-address cap, from several addresses.
    for (int address = 2; address < 6; ++address)
        for (int i = 0; i < 64; ++i)
            if (auto socket = connectFrom(server.url(), QStringLiteral("127.0.0.%1").arg(address)))
                attackers.push_back(std::move(socket));
    // Endless fragmented messages.
    for (int i = 0; i < 60; ++i) {
        auto socket = connectFrom(server.url(), QStringLiteral("127.0.0.10"));
        if (socket && upgrade(*socket).startsWith("HTTP/1.1 101")) {
            sendFrame(*socket, 1, false, QByteArray(512 * 1024, 'a'));
            attackers.push_back(std::move(socket));
        }
    }
    // A socket that asks for large answers and reads none.
    QStringList rooms;
    for (int i = 0; i < 8000; ++i)
        rooms << roomFor(QString::number(i));
    const QByteArray presence = QByteArray::fromStdString(presenceRequest(rooms).dump());
    auto deaf = connectFrom(server.url(), QStringLiteral("127.0.0.11"), 4096);
    if (deaf && upgrade(*deaf).startsWith("HTTP/1.1 101"))
        for (int i = 0; i < 30; ++i)
            sendFrame(*deaf, 1, true, presence);

    std::vector<double> samples;
    const QString room = roomFor(newProof());
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer clock;
        clock.start();
        auto peer = connectTo(server.url());
        if (!peer)
            return false;
        peer->send(presenceRequest({room}));
        if (peer->nextJson().value("type", std::string()) != "presence")
            return false;
        samples.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        if (deaf && i % 20 == 0)
            sendFrame(*deaf, 1, true, presence);
    }
    std::printf("BENCH server_rss_under_attack_mb %.1f MiB\n", server.peakResidentMiB());
    std::printf("BENCH presence_p99_ms_under_attack %.1f ms\n", bench::percentile(samples, 0.99));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    bool ok = measureDatabase("sqlite", false);
    ok = measureDatabase("postgresql", true) && ok;
    ok = measureUnderAttack() && ok;
    return ok ? 0 : 1;
}
