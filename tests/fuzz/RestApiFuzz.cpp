// Any request to the server's REST API: nothing crashes, every request is answered once at
// most (exactly once unless a password check went to the pool), and every answer has a valid
// status and, when it has a body, one JSON value. The database is an in-memory SQLite one that
// never fails, so an internal error (500) means a request broke a statement and is a fault too.
//
// Input: byte 0 picks the route, byte 1 the credentials (none, the API key as bearer, a live
// account's access token, or the first line as a raw Authorization value); then one line of
// query (percent-encoded as sent), and the rest is the body. Sign-ins and sign-ups are limited
// to one per address for the whole run, so only the first one costs a password hash.
#include "Accounts.h"
#include "Database.h"
#include "RestApi.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace std::chrono_literals;
using tovari::server::HttpReply;
using tovari::server::HttpRequest;

const QByteArray kApiKey = QByteArrayLiteral("fuzz-api-key");

struct Route {
    const char* method;
    const char* path;
    bool mayHash;  // may hand a password check to the pool and answer later
    bool endsSessions = false;
};

constexpr std::array kRoutes = {
    Route{"POST", "/auth/v1/signup", true},
    Route{"POST", "/auth/v1/token", true},
    Route{"POST", "/auth/v1/logout", false, true},
    Route{"GET", "/auth/v1/user", false},
    Route{"POST", "/rest/v1/rpc/register_device", false},
    Route{"POST", "/rest/v1/rpc/unregister_device", false},
    Route{"GET", "/rest/v1/devices", false},
    Route{"PATCH", "/rest/v1/devices", false},
    Route{"GET", "/api/v1/ice-servers", false},
    Route{"DELETE", "/rest/v1/devices", false},
};

struct Server {
    std::unique_ptr<tovari::server::Database> database;
    std::unique_ptr<tovari::server::Accounts> accounts;
    std::unique_ptr<tovari::server::RestApi> api;
    QByteArray accessToken;
    tovari::server::Account account;

    void renewSession()
    {
        auto session = accounts->startSession(account);
        if (!session)
            std::abort();
        accessToken = session->accessToken;
    }
};

Server& server()
{
    static Server* const instance = [] {
        auto* made = new Server;
        auto opened = tovari::server::Database::openSqlite(QStringLiteral(":memory:"));
        if (!opened)
            std::abort();
        made->database = std::move(*opened);
        // A still clock: tokens issued at the start stay valid for the whole run.
        made->accounts = std::make_unique<tovari::server::Accounts>(
            *made->database, tovari::server::AccessTokens(QByteArray(32, 'k')), 3600s, 10s,
            [] { return qint64{1'700'000'000}; });
        made->api = std::make_unique<tovari::server::RestApi>(*made->accounts, kApiKey, 1, 24h);
        // Any hash will do: the fuzzer signs in with the access token, never with the password.
        auto account = made->accounts->addAccount(QStringLiteral("user@example.org"), QByteArrayLiteral("not-a-hash"));
        if (!account || !*account)
            std::abort();
        made->account = **account;
        made->renewSession();
        made->api->setICEServers(QByteArrayLiteral(R"([{"urls":["stun:a"]}])"));
        return made;
    }();
    return *instance;
}

void checkReply(const HttpReply& reply)
{
    if (reply.status < 200 || reply.status > 599 || reply.status == 500)
        std::abort();
    if (reply.body.isEmpty())
        return;
    if (reply.contentType != "application/json" ||
        !nlohmann::json::accept(reply.body.cbegin(), reply.body.cend()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    (void)server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    Server& state = server();
    const Route& route = kRoutes[data[0] % kRoutes.size()];
    QByteArray rest(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    const auto takeLine = [&rest] {
        const qsizetype end = rest.indexOf('\n');
        const QByteArray line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? QByteArray() : rest.mid(end + 1);
        return line;
    };

    HttpRequest request;
    request.method = route.method;
    request.host = "127.0.0.1";
    request.path = QString::fromLatin1(route.path);
    request.apiKey = kApiKey;
    request.peer = QHostAddress::LocalHost;
    switch (data[1] % 4) {
    case 1:
        request.authorization = "Bearer " + kApiKey;
        break;
    case 2:
        request.authorization = "Bearer " + state.accessToken;
        break;
    case 3:
        request.authorization = takeLine();
        break;
    default:
        break;
    }
    request.query.setQuery(QString::fromUtf8(takeLine()));
    request.body = rest;

    // Shared: an answer left for after a password check outlives this call.
    const auto answers = std::make_shared<int>(0);
    state.api->handle(request, [answers](const HttpReply& reply) {
        ++*answers;
        checkReply(reply);
    });
    if (*answers > 1 || (*answers == 0 && !route.mayHash))
        std::abort();
    // A sign-out ends the session the other inputs use; the next input gets a live one again.
    if (route.endsSessions && !state.accounts->authenticate(state.accessToken))
        state.renewSession();
    return 0;
}
