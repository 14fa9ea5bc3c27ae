#include "backend/BackendClient.h"

#include "net/HttpExchange.h"
#include "tovari/AuthStorage.h"
#include "tovari/BackendError.h"
#include "tovari/TransportPolicy.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <exception>

namespace tovari {
namespace {

Q_LOGGING_CATEGORY(lcBackend, "tovari.backend", QtWarningMsg)

// An access token is replaced when less than this is left of it, or less than half its
// lifetime for tokens shorter than twice this.
constexpr std::int64_t kRefreshMarginSeconds = 60;
// A refresh the service did not answer is tried again after this; a refresh it refused is not.
constexpr std::chrono::seconds kRetryAfterFailure{10};
// However short-lived the service's tokens, the client asks no more often than this.
constexpr std::chrono::milliseconds kMinimumRefreshInterval{500};

std::int64_t nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

std::int64_t refreshMargin(const BackendSession& session)
{
    return session.expiresIn > 0 ? std::clamp<std::int64_t>(session.expiresIn / 2, 1, kRefreshMarginSeconds)
                                 : kRefreshMarginSeconds;
}

QString encoded(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

QString usableAddressError(const QUrl& url, const QString& apiKey)
{
    if (url.isEmpty())
        return QStringLiteral("No backend address is configured (TOVARI_SUPABASE_URL)");
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty())
        return QStringLiteral("The backend address “%1” is not a valid http or https address")
            .arg(url.toString(QUrl::RemovePassword));
    if (!isSafeForSecrets(url))
        return QStringLiteral("The backend address “%1” must use https: (plain http: only to this computer), "
                              "or passwords and tokens would travel in the clear")
            .arg(url.toString(QUrl::RemovePassword));
    if (apiKey.isEmpty())
        return QStringLiteral("No backend API key is configured (TOVARI_SUPABASE_KEY)");
    return {};
}

// The message of a failure answer, in whichever of the service's error shapes it came:
// {"msg"} from the current authentication API, {"error_description", "error"} from its older
// form, {"message"} from the database API.
QString serviceMessage(const http::Response& response)
{
    if (const auto object = json::parseObject(response.body)) {
        for (const char* key : {"msg", "message", "error_description", "error"}) {
            const auto it = object->find(key);
            if (it != object->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
                return json::toQString(it->get<std::string>());
        }
    }
    return QStringLiteral("The backend answered with HTTP status %1").arg(response.status);
}

}  // namespace

BackendClient::BackendClient(QUrl url, QString apiKey, std::shared_ptr<AuthStorage> storage, QObject* parent)
    : QObject(parent),
      url_(std::move(url)),
      apiKey_(std::move(apiKey)),
      configurationError_(usableAddressError(url_, apiKey_)),
      storage_(std::move(storage)),
      network_(new QNetworkAccessManager(this))
{
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &BackendClient::refreshInBackground);
    loadStoredSession();
}

BackendClient::~BackendClient()
{
    http::abandonPending(*network_);
}

QString BackendClient::storageKeyFor(const QUrl& backendURL)
{
    return QStringLiteral("session ") +
           backendURL.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash)
               .toString();
}

void BackendClient::requireConfigured() const
{
    if (!configurationError_.isEmpty())
        throw BackendError(configurationError_);
}

QUrl BackendClient::endpoint(const QString& path) const
{
    QUrl url = url_.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    url.setPath(url.path() + path);
    return url;
}

QNetworkRequest BackendClient::request(const QUrl& url, const QString& bearer) const
{
    QNetworkRequest request = http::jsonRequest(url);
    request.setRawHeader("apikey", apiKey_.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    return request;
}

QCoro::Task<http::Response> BackendClient::send(QNetworkRequest request, QByteArray verb, QByteArray body)
{
    co_return co_await http::exchange(*network_, std::move(request), std::move(verb), std::move(body));
}

void BackendClient::check(const http::Response& response) const
{
    if (!response.answered())
        throw BackendError(QStringLiteral("The backend could not be reached: %1").arg(response.networkError));
    if (!response.succeeded())
        throw BackendError(serviceMessage(response));
}

// --- The session ---

void BackendClient::loadStoredSession()
{
    if (!configurationError_.isEmpty())
        return;
    const auto stored = storage_->retrieve(storageKey());
    // None stored, or a storage that could not be read: signed out, and the key is left alone
    // (it may hold a session that a later start can read).
    if (!stored)
        return;
    auto session = BackendSession::decode(*stored, nowSeconds());
    if (!session) {
        qCWarning(lcBackend, "the stored session could not be read; it is dropped");
        storage_->remove(storageKey());
        return;
    }
    session_ = std::move(session);
    scheduleRefresh();
}

bool BackendClient::needsRefresh(const BackendSession& session) const
{
    return session.expiresAt - nowSeconds() <= refreshMargin(session);
}

void BackendClient::scheduleRefresh()
{
    const std::int64_t dueInSeconds = session_->expiresAt - refreshMargin(*session_) - nowSeconds();
    const auto due = std::chrono::milliseconds(std::clamp<std::int64_t>(dueInSeconds * 1000, 0, 24LL * 3600 * 1000));
    refreshTimer_.start(std::max(due, kMinimumRefreshInterval));
}

void BackendClient::adopt(BackendSession session)
{
    session_ = std::move(session);
    ++generation_;
    lastRefreshError_.clear();
    if (!storage_->store(storageKey(), session_->encoded()))
        qCWarning(lcBackend, "the session could not be stored; it ends with this process");
    scheduleRefresh();
    Q_EMIT authStateChanged(session_);
}

void BackendClient::forgetSession()
{
    session_.reset();
    ++generation_;
    refreshTimer_.stop();
    storage_->remove(storageKey());
    Q_EMIT authStateChanged(std::nullopt);
}

QCoro::Task<BackendSession> BackendClient::session()
{
    requireConfigured();
    std::exception_ptr failure;
    if (session_ && needsRefresh(*session_)) {
        try {
            co_await refreshSession();
        } catch (const BackendError&) {
            failure = std::current_exception();
        }
    }
    // A refresh that failed while the token still has a little life leaves it usable.
    // Copies spelled out: g++ 12 moves from the operand of co_return even when it is a member.
    if (session_ && session_->expiresAt > nowSeconds())
        co_return BackendSession(*session_);
    if (failure)
        std::rethrow_exception(failure);
    throw BackendError(QStringLiteral("Not signed in"));
}

QCoro::Task<void> BackendClient::refreshSession()
{
    // One refresh at a time: a refresh token is good for one use only.
    if (!refreshing_) {
        if (!session_)
            co_return;
        startRefresh(false);
    }
    co_await qCoro(this, &BackendClient::refreshSettled);
    if (!lastRefreshError_.isEmpty())
        throw BackendError(lastRefreshError_);
}

void BackendClient::refreshInBackground()
{
    if (!refreshing_ && session_)
        startRefresh(true);
}

void BackendClient::startRefresh(bool inBackground)
{
    refreshing_ = true;
    json::Json body = json::Json::object();
    body["refresh_token"] = json::toStd(session_->refreshToken);
    QUrl url = endpoint(QStringLiteral("/auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=refresh_token"));
    // Not a coroutine: a refresh nobody waits for must not outlive the client, which cuts its
    // reply loose when it goes.
    http::send(*network_, request(url, apiKey_), "POST", json::dump(body), this,
               [this, generation = generation_, inBackground](const http::Response& response) {
                   finishRefresh(response, generation, inBackground);
               });
}

void BackendClient::finishRefresh(const http::Response& response, std::uint64_t generation, bool inBackground)
{
    QString failure;
    bool refused = false;
    if (!response.answered()) {
        failure = QStringLiteral("The backend could not be reached: %1").arg(response.networkError);
    } else if (!response.succeeded()) {
        failure = serviceMessage(response);
        refused = response.status >= 400 && response.status < 500;
    } else if (auto refreshed = BackendSession::decode(response.body, nowSeconds())) {
        // A sign-in or sign-out while the refresh was out wins over it.
        if (generation == generation_)
            adopt(std::move(*refreshed));
    } else {
        failure = QStringLiteral("The backend's answer to a session refresh could not be read");
    }
    if (!failure.isEmpty() && generation == generation_) {
        if (refused)
            forgetSession();  // the service will not take this session again
        else
            refreshTimer_.start(kRetryAfterFailure);
    }
    if (!failure.isEmpty() && inBackground)
        qCInfo(lcBackend, "session refresh failed: %s", qUtf8Printable(failure));
    lastRefreshError_ = failure;
    refreshing_ = false;
    Q_EMIT refreshSettled();
}

QCoro::Task<QString> BackendClient::bearerToken()
{
    // Copies spelled out: g++ 12 moves from the operand of co_return even when it is a member.
    if (!session_)
        co_return QString(apiKey_);
    try {
        const BackendSession current = co_await session();
        co_return current.accessToken;
    } catch (const BackendError&) {
        // Asked anonymously, the service answers with its own refusal.
        co_return QString(apiKey_);
    }
}

// --- Authentication ---

QCoro::Task<BackendSession> BackendClient::signIn(QString email, QString password)
{
    requireConfigured();
    json::Json body = json::Json::object();
    body["email"] = json::toStd(email);
    body["password"] = json::toStd(password);
    QUrl url = endpoint(QStringLiteral("/auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=password"));
    const http::Response response = co_await send(request(url, apiKey_), "POST", json::dump(body));
    check(response);
    auto session = BackendSession::decode(response.body, nowSeconds());
    if (!session)
        throw BackendError(QStringLiteral("The backend's answer to the sign-in could not be read"));
    adopt(std::move(*session));
    co_return BackendSession(*session_);
}

QCoro::Task<std::optional<BackendSession>> BackendClient::signUp(QString email, QString password)
{
    requireConfigured();
    json::Json body = json::Json::object();
    body["email"] = json::toStd(email);
    body["password"] = json::toStd(password);
    const http::Response response =
        co_await send(request(endpoint(QStringLiteral("/auth/v1/signup")), apiKey_), "POST", json::dump(body));
    check(response);
    const auto answer = json::parseObject(response.body);
    if (!answer)
        throw BackendError(QStringLiteral("The backend's answer to the sign-up could not be read"));
    // A session when the account is usable at once; the new user alone when its address
    // must be confirmed first.
    if (!answer->contains("access_token"))
        co_return std::nullopt;
    auto session = BackendSession::decode(response.body, nowSeconds());
    if (!session)
        throw BackendError(QStringLiteral("The backend's answer to the sign-up could not be read"));
    adopt(std::move(*session));
    co_return std::optional<BackendSession>(session_);
}

QCoro::Task<void> BackendClient::signOut()
{
    requireConfigured();
    if (!session_)
        co_return;
    // A fresh token, so that the service can end the session everywhere.
    QString token = session_->accessToken;
    try {
        const BackendSession current = co_await session();
        token = current.accessToken;
    } catch (const BackendError&) {
    }
    if (!session_)
        co_return;  // the service had already ended it
    forgetSession();

    QUrl url = endpoint(QStringLiteral("/auth/v1/logout"));
    url.setQuery(QStringLiteral("scope=global"));
    const http::Response response = co_await send(request(url, token), "POST", QByteArray());
    // A session the service no longer knows is signed out already.
    if (response.status == 401 || response.status == 403 || response.status == 404)
        co_return;
    check(response);
}

// --- Database ---

QCoro::Task<QByteArray> BackendClient::callFunction(QString function, json::Json parameters)
{
    requireConfigured();
    const QString bearer = co_await bearerToken();
    const QUrl url = endpoint(QStringLiteral("/rest/v1/rpc/") + encoded(function));
    const http::Response response = co_await send(request(url, bearer), "POST", json::dump(parameters));
    check(response);
    co_return response.body;
}

QCoro::Task<QByteArray> BackendClient::select(QString table, QString columns, QString order)
{
    requireConfigured();
    const QString bearer = co_await bearerToken();
    // Column lists are sent without blanks, as the service's own clients send them.
    columns.remove(QLatin1Char(' '));
    QUrl url = endpoint(QStringLiteral("/rest/v1/") + encoded(table));
    url.setQuery(QStringLiteral("select=%1&order=%2").arg(encoded(columns), encoded(order)));
    const http::Response response = co_await send(request(url, bearer), "GET", QByteArray());
    check(response);
    co_return response.body;
}

QCoro::Task<void> BackendClient::update(QString table, json::Json values, QString column, QString value)
{
    requireConfigured();
    const QString bearer = co_await bearerToken();
    QUrl url = endpoint(QStringLiteral("/rest/v1/") + encoded(table));
    url.setQuery(QStringLiteral("%1=eq.%2").arg(encoded(column), encoded(value)));
    QNetworkRequest patch = request(url, bearer);
    patch.setRawHeader("Prefer", "return=minimal");
    const http::Response response = co_await send(std::move(patch), "PATCH", json::dump(values));
    check(response);
}

}  // namespace tovari
