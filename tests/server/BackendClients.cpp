/*
 * Helpers for tests that talk to a running ServerProcess. rest sends one JSON request carrying the
 * apikey and Authorization headers, then waits a bounded time for the reply and reduces it to a
 * status and a parsed body. signInRaw builds on rest to run the password grant and pull out both
 * tokens. storeFor builds the host's real AccountStore pointed at the same server through an
 * Environment, so tests can drive the store and raw requests side by side.
 */
#include "BackendClients.h"

#include "EventLoop.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tovari::test {

RestAnswer rest(const ServerProcess& server, const QByteArray& method, const QString& pathAndQuery,
                const QByteArray& body, const QString& bearer, const std::optional<QString>& apiKey)
{
    // A manager per call, on the stack. The reply is aborted and deleted before returning so
    // nothing outlives it.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.httpUrl().toString() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // An explicitly given apiKey wins even when empty, which lets tests send a blank key. Without
    // one, the server's own key is sent.
    request.setRawHeader("apikey", apiKey.value_or(server.apiKey()).toUtf8());
    // With no bearer given, the API key doubles as the bearer, as an anonymous caller would send.
    request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? server.apiKey() : bearer).toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    // At most 20 seconds. On timeout the test is marked failed, but an answer with status 0 and a
    // null body is still returned.
    const bool finished = waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(20));
    RestAnswer answer;
    if (finished) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray bytes = reply->readAll();
        if (!bytes.isEmpty())
            answer.body = nlohmann::json::parse(bytes.toStdString(), nullptr, false);
    } else {
        ADD_FAILURE() << method.toStdString() << " " << pathAndQuery.toStdString() << " got no answer";
    }
    // Aborting a finished reply is harmless. On a timeout it stops the pending request before the
    // reply is deleted.
    reply->abort();
    delete reply;
    return answer;
}

RawSession signInRaw(const ServerProcess& server, const QString& email, const QString& password)
{
    const nlohmann::json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    const RestAnswer answer = rest(server, "POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                   QByteArray::fromStdString(body.dump()));
    // Any status other than 200, or a body that is not an object, gives both tokens empty. A
    // missing token field likewise becomes an empty string.
    if (answer.status != 200 || !answer.body.is_object())
        return {};
    return {QString::fromStdString(answer.body.value("access_token", std::string())),
            QString::fromStdString(answer.body.value("refresh_token", std::string()))};
}

std::unique_ptr<AccountStore> storeFor(const ServerProcess& server)
{
    // TOVARI_MEM_SESSION set to 1 keeps the store's session in memory only, as the header states.
    // Separate stores therefore do not share a signed-in session.
    return std::make_unique<AccountStore>(Environment({{QStringLiteral("TOVARI_SUPABASE_URL"), server.httpUrl().toString()},
                                                       {QStringLiteral("TOVARI_SUPABASE_KEY"), server.apiKey()},
                                                       {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")}}));
}

}  // namespace tovari::test
