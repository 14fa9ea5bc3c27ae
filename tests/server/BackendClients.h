#pragma once

#include "ServerProcess.h"

#include "tovari/AccountStore.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <memory>

namespace tovari::test {

// One answer of the server's REST API.
struct RestAnswer {
    int status = 0;
    nlohmann::json body;  // null when empty or not JSON
};

// Sends one REST request to `server` with its API key (or `apiKey` when given) and `bearer`
// (the API key when empty); waits for the answer, bounded.
RestAnswer rest(const ServerProcess& server, const QByteArray& method, const QString& pathAndQuery,
                const QByteArray& body = {}, const QString& bearer = {}, const std::optional<QString>& apiKey = {});

// A session got by the password grant: its tokens, or empty ones when refused.
struct RawSession {
    QString accessToken;
    QString refreshToken;
};
RawSession signInRaw(const ServerProcess& server, const QString& email, const QString& password);

// The host's real account store, configured for `server`, its session in memory only.
std::unique_ptr<AccountStore> storeFor(const ServerProcess& server);

}  // namespace tovari::test
