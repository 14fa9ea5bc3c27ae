#pragma once

#include "backend/BackendSession.h"
#include "json/StrictJson.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
class QUrlQuery;

namespace tovari {

class AuthStorage;
namespace http {
struct Response;
}

// A small client of the hosted backend service over its documented REST forms: password
// authentication with a stored session that is refreshed before its access token expires,
// and the database's function calls, selects and updates.
//
// Main thread only. Every call throws `BackendError` on failure, carrying the service's own
// message when it answered with one. The client must outlive the calls it runs. Tokens and
// passwords are never logged.
class BackendClient : public QObject {
    Q_OBJECT

public:
    // `url` is the service's base address (http or https with a host); when it is not, every
    // call fails with `configurationError`. The session is kept in `storage`.
    BackendClient(QUrl url, QString apiKey, std::shared_ptr<AuthStorage> storage, QObject* parent = nullptr);
    ~BackendClient() override;

    const QUrl& url() const { return url_; }
    // Why no call can succeed, or empty when the configuration is usable.
    const QString& configurationError() const { return configurationError_; }

    // The current session, refreshed first when its access token is about to expire. Fails
    // when there is none or the refresh fails.
    QCoro::Task<BackendSession> session();
    QCoro::Task<BackendSession> signIn(QString email, QString password);
    // The new session when the account can be used at once; nothing when the service answered
    // with a user only (the address must be confirmed first).
    QCoro::Task<std::optional<BackendSession>> signUp(QString email, QString password);
    // Ends the session on this machine at once, then on every device (global scope). Fails only
    // when the service could not be told; the local session is gone either way.
    QCoro::Task<void> signOut();

    // POST rest/v1/rpc/<function> with `parameters`; the body of the answer.
    QCoro::Task<QByteArray> callFunction(QString function, json::Json parameters);
    // GET rest/v1/<table>?select=<columns>&order=<order>; the body of the answer (a JSON array).
    QCoro::Task<QByteArray> select(QString table, QString columns, QString order);
    // PATCH rest/v1/<table>?<column>=eq.<value> with `values`.
    QCoro::Task<void> update(QString table, json::Json values, QString column, QString value);

    // The storage key of this backend's session: sessions of different backends never mix,
    // so no backend is ever sent another one's tokens.
    QString storageKey() const { return storageKeyFor(url_); }
    static QString storageKeyFor(const QUrl& backendURL);

Q_SIGNALS:
    // Every change of the session: sign-in, sign-up with a session, refresh, sign-out, and a
    // session the service no longer accepts. Carries the session at that moment, or none.
    void authStateChanged(const std::optional<tovari::BackendSession>& session);
    // Internal: a refresh in flight has ended, for callers that waited on it.
    void refreshSettled();

private:
    QUrl endpoint(const QString& path) const;
    QNetworkRequest request(const QUrl& url, const QString& bearer) const;
    QCoro::Task<http::Response> send(QNetworkRequest request, QByteArray verb, QByteArray body);
    // The service's answer, or a thrown `BackendError` when it reports a failure.
    void check(const http::Response& response) const;
    void requireConfigured() const;

    // The access token of a live session, or the API key when signed out.
    QCoro::Task<QString> bearerToken();
    // Waits for a refresh, starting one unless one is in flight; throws when it failed.
    QCoro::Task<void> refreshSession();
    void refreshInBackground();
    // `inBackground`: nobody waits for it, so a failure is logged.
    void startRefresh(bool inBackground);
    void finishRefresh(const http::Response& response, std::uint64_t generation, bool inBackground);
    bool needsRefresh(const BackendSession& session) const;
    void scheduleRefresh();

    // Takes `session` as the current one: kept in memory and storage, the refresh timer set,
    // and the change announced.
    void adopt(BackendSession session);
    void forgetSession();
    void loadStoredSession();

    QUrl url_;
    QString apiKey_;
    QString configurationError_;
    std::shared_ptr<AuthStorage> storage_;
    QNetworkAccessManager* network_;
    std::optional<BackendSession> session_;
    // Counts session changes, so that a refresh that comes back after a sign-in or sign-out
    // does not bring back the session it started from.
    std::uint64_t generation_ = 0;
    bool refreshing_ = false;
    QString lastRefreshError_;
    QTimer refreshTimer_;
};

}  // namespace tovari
