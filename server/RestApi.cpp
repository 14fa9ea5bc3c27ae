/*
 * Serves the authentication and database-shaped REST routes on behalf of HttpFront, answering in
 * the two error shapes those APIs use. handle checks the apikey header and routes by method and
 * path. Sign-up and sign-in first pass a rate limit keyed by peer address and by account. Their
 * password hashing then runs on a two-thread pool through offMainThread, and the result comes back
 * through hop before the answer is sent. Every other route answers at once. Account, session and
 * device state all live in accounts_, which the routes read and change.
 */
#include "RestApi.h"

#include "Passwords.h"

#include "json/StrictJson.h"
#include "tovari/DeviceIdentity.h"
#include "tovari/HandOver.h"

#include <QDateTime>
#include <QPointer>

#include <openssl/crypto.h>

namespace tovari::server {
namespace {

using json::Json;
using json::Value;

// 254 characters is the usual bound on an email address; the minimum of 6 matches the text of the
// weak_password reply.
constexpr qsizetype kMaxEmailLength = 254;
constexpr qsizetype kMinPasswordLength = 6;
constexpr qsizetype kMaxPasswordLength = 1024;
constexpr qsizetype kMaxDeviceTextLength = 256;

HttpReply reply(int status, const Json& body)
{
    return jsonReply(status, json::dump(body));
}

HttpReply noContent()
{
    // An empty body with no headers; contentType keeps its JSON default, but there is nothing to
    // describe.
    return HttpReply{204, {}, {}};
}

// The authentication API's error shape.
HttpReply authError(int status, const char* code, const char* message)
{
    // Here code is the numeric status and error_code is the symbolic one.
    return reply(status, Json{{"code", status}, {"error_code", code}, {"msg", message}});
}

// The database API's error shape.
HttpReply databaseError(int status, const char* code, const QString& message)
{
    // details and hint are always null; only code and message carry information.
    return reply(status, Json{{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", json::toStd(message)}});
}

HttpReply internalError()
{
    return reply(500, Json{{"code", 500}, {"error_code", "unexpected_failure"},
                           {"msg", "Unexpected failure, please check server logs for more information"}});
}

QString isoTime(std::int64_t milliseconds)
{
    // ISO time in UTC with milliseconds, with the trailing "Z" rewritten as "+00:00", so every
    // timestamp ends in an explicit offset.
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODateWithMs).replace(
        QLatin1String("Z"), QLatin1String("+00:00"));
}

Json userJson(const Account& account)
{
    // createdAt is in seconds while isoTime takes milliseconds. There is no confirmation step, so
    // the creation time doubles as email_confirmed_at.
    const QString created = isoTime(account.createdAt * 1000);
    return Json{{"id", json::toStd(account.id)},
                {"aud", "authenticated"},
                {"role", "authenticated"},
                {"email", json::toStd(account.email)},
                {"email_confirmed_at", json::toStd(created)},
                {"created_at", json::toStd(created)},
                {"app_metadata", Json{{"provider", "email"}, {"providers", Json::array({"email"})}}},
                {"user_metadata", Json::object()}};
}

Json sessionJson(const IssuedSession& session)
{
    return Json{{"access_token", session.accessToken.toStdString()},
                {"token_type", "bearer"},
                {"expires_in", session.expiresIn},
                {"expires_at", session.expiresAt},
                {"refresh_token", session.refreshToken.toStdString()},
                {"user", userJson(session.account)}};
}

// The string at `key` of a JSON object body, or nothing.
std::optional<QString> stringField(const std::optional<Value>& body, const char* key)
{
    // A missing or non-object body, a missing key, or a non-string value such as a number all give
    // nothing.
    if (!body)
        return std::nullopt;
    const auto it = body->find(key);
    if (it == body->end() || !it->is_string())
        return std::nullopt;
    return json::toQString(it->get<std::string>());
}

bool looksLikeEmail(const QString& email)
{
    // Exactly one '@', neither first nor last, no space, at most 254 characters. For example "a@b"
    // passes, while "@b", "a@" and "a@b@c" fail.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return email.size() <= kMaxEmailLength && at > 0 && at == email.lastIndexOf(QLatin1Char('@')) &&
           at < email.size() - 1 && !email.contains(QLatin1Char(' '));
}

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // Once the lengths agree, the comparison takes the same time wherever the bytes differ;
    // differing lengths return at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

// A hash of no one's password: an unknown address costs the same time as a wrong password,
// so timing does not tell which addresses have accounts.
const QByteArray& decoyHash()
{
    // Computed on first use and kept for the life of the process; empty if hashing failed.
    static const QByteArray hash = passwords::hash(QStringLiteral("decoy")).value_or(QByteArray());
    return hash;
}

// Who is calling the database API: nobody (the API key as bearer), an account, or a refusal.
struct Caller {
    // Set when the bearer is an access token that authenticate accepted.
    std::optional<TokenClaims> claims;
    // Set when a bearer other than the API key failed to authenticate. Both members empty means an
    // anonymous caller.
    std::optional<HttpReply> refusal;
};

Caller databaseCaller(Accounts& accounts, const HttpRequest& request, const QByteArray& apiKey)
{
    const QByteArray bearer = request.bearer();
    // No bearer, or the API key itself as bearer, is the anonymous caller, not a refusal.
    if (bearer.isEmpty() || sameBytes(bearer, apiKey))
        return {};
    if (auto claims = accounts.authenticate(bearer))
        return {std::move(claims), std::nullopt};
    return {std::nullopt, databaseError(401, "PGRST301", QStringLiteral("JWT invalid or expired"))};
}

// The only columns select and order may name, and the full set for an empty select or "*".
const QStringList kDeviceColumns = {QStringLiteral("id"),       QStringLiteral("device_id"),
                                    QStringLiteral("name"),     QStringLiteral("platform"),
                                    QStringLiteral("linked_at"), QStringLiteral("revoked_at")};

// Called only with names from kDeviceColumns, so anything past linked_at is revoked_at, which is
// null while the device is not revoked.
Json deviceColumn(const DeviceRow& row, const QString& column)
{
    if (column == QLatin1String("id"))
        return json::toStd(row.id);
    if (column == QLatin1String("device_id"))
        return json::toStd(row.deviceID);
    if (column == QLatin1String("name"))
        return json::toStd(row.name);
    if (column == QLatin1String("platform"))
        return json::toStd(row.platform);
    if (column == QLatin1String("linked_at"))
        return json::toStd(isoTime(row.linkedAt));
    if (row.revokedAt)
        return json::toStd(isoTime(*row.revokedAt));
    return nullptr;
}

}  // namespace

RestApi::RestApi(Accounts& accounts, QByteArray apiKey, int attempts, std::chrono::seconds window, QObject* parent)
    : QObject(parent), accounts_(accounts), apiKey_(std::move(apiKey)), attempts_(attempts, window)
{
    // Each hash holds 19 MiB for 25 ms: two at a time bounds both memory and cores.
    passwordPool_.setMaxThreadCount(2);
    (void)decoyHash();
}

RestApi::~RestApi()
{
    // Blocks until queued and running password tasks finish.
    passwordPool_.waitForDone();
}

std::optional<HttpReply> RestApi::overLimit(const HttpRequest& request, const QString& email)
{
    // One attempt is charged to both keys. The email is trimmed and lowercased, so "A@x " and
    // "a@x" share a budget. A wait of zero means the attempt is allowed.
    const auto wait = attempts_.tryAttempt(
        {QStringLiteral("address ") + request.peer.toString(), QStringLiteral("account ") + email.trimmed().toLower()});
    if (wait.count() == 0)
        return std::nullopt;
    HttpReply refusal = authError(429, "over_request_rate_limit", "Request rate limit reached");
    // The refusal tells the client the wait's count in a Retry-After header.
    refusal.headers.append({QByteArrayLiteral("Retry-After"), QByteArray::number(static_cast<qint64>(wait.count()))});
    return refusal;
}

template <typename Work, typename Done>
void RestApi::offMainThread(Work work, Done done)
{
    // self becomes null if this object is destroyed while the work is still running on the pool.
    QPointer<RestApi> self(this);
    startIn(passwordPool_, [self, work = std::move(work), done = std::move(done)]() mutable {
        // work runs on a pool thread; its result is moved into the closure that hop later runs.
        auto result = work();
        hop(self, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void RestApi::handle(const HttpRequest& request, const HttpFront::Answer& answer)
{
    // Every route, unknown ones included, needs the API key first; a wrong key never reaches
    // routing.
    if (!sameBytes(request.apiKey, apiKey_)) {
        answer(reply(401, Json{{"message", "Invalid API key"}, {"hint", "Double check the apikey header."}}));
        return;
    }
    const QString& path = request.path;
    const QByteArray& method = request.method;
    const QString rpc = QStringLiteral("/rest/v1/rpc/");
    if (method == "POST" && path == QLatin1String("/auth/v1/signup"))
        return signUp(request, answer);
    if (method == "POST" && path == QLatin1String("/auth/v1/token")) {
        // grant_type chooses between password sign-in and refresh; any other value is a 400.
        const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded);
        if (grant == QLatin1String("password"))
            return signIn(request, answer);
        if (grant == QLatin1String("refresh_token"))
            return answer(refresh(request));
        return answer(authError(400, "validation_failed", "unsupported_grant_type"));
    }
    if (method == "POST" && path == QLatin1String("/auth/v1/logout"))
        return answer(signOut(request));
    if (method == "GET" && path == QLatin1String("/auth/v1/user"))
        return answer(currentUser(request));
    // The function name is whatever follows "/rest/v1/rpc/", validated in callFunction.
    if (method == "POST" && path.startsWith(rpc))
        return answer(callFunction(path.mid(rpc.size()), request));
    if (method == "GET" && path == QLatin1String("/rest/v1/devices"))
        return answer(selectDevices(request));
    if (method == "PATCH" && path == QLatin1String("/rest/v1/devices"))
        return answer(updateDevices(request));
    if (method == "GET" && path == QLatin1String("/api/v1/ice-servers"))
        return answer(iceServers(request));
    answer(reply(404, Json{{"message", "no Route matched with those values"}}));
}

void RestApi::signUp(const HttpRequest& request, const HttpFront::Answer& answer)
{
    // Only a malformed body or email escapes the rate limit. Password length is checked after
    // overLimit, so too-short and too-long passwords still count as attempts.
    const auto body = json::parseObject(request.body);
    const auto email = stringField(body, "email");
    const auto password = stringField(body, "password");
    if (!email || !password || !looksLikeEmail(email->trimmed()))
        return answer(authError(400, "validation_failed", "Signup requires a valid email and password"));
    if (auto refusal = overLimit(request, *email))
        return answer(*refusal);
    if (password->size() < kMinPasswordLength)
        return answer(authError(422, "weak_password", "Password should be at least 6 characters."));
    if (password->size() > kMaxPasswordLength)
        return answer(authError(422, "weak_password", "Password is too long."));
    // The password is copied into the pool task. addAccount's outer empty means a storage failure
    // and its inner empty means the address is taken.
    offMainThread([password = *password] { return passwords::hash(password); },
                  [this, answer, email = email->trimmed()](std::optional<QByteArray> hash) {
                      if (!hash)
                          return answer(internalError());
                      auto added = accounts_.addAccount(email, *hash);
                      if (!added)
                          return answer(internalError());
                      if (!*added)
                          return answer(authError(422, "user_already_exists", "User already registered"));
                      // A new account gets a session straight away, as in a sign-in.
                      auto session = accounts_.startSession(**added);
                      answer(session ? reply(200, sessionJson(*session)) : internalError());
                  });
}

void RestApi::signIn(const HttpRequest& request, const HttpFront::Answer& answer)
{
    const auto body = json::parseObject(request.body);
    const auto email = stringField(body, "email");
    const auto password = stringField(body, "password");
    if (!email || !password)
        return answer(authError(400, "validation_failed", "missing email or phone"));
    if (auto refusal = overLimit(request, *email))
        return answer(*refusal);
    // An outer empty means the lookup failed. An inner empty means no account, and then the decoy
    // hash is verified instead, so both cases take the same time.
    auto account = accounts_.accountByEmail(email->trimmed());
    if (!account)
        return answer(internalError());
    const QByteArray hash = *account ? (*account)->passwordHash : decoyHash();
    offMainThread(
        [hash, password = password->left(kMaxPasswordLength + 1)] { return passwords::verify(hash, password); },
        [this, answer, found = *account](bool matches) {
            // A wrong password and an unknown address get the same reply. With the decoy, matches
            // is false, and found guards the case anyway.
            if (!matches || !found)
                return answer(authError(400, "invalid_credentials", "Invalid login credentials"));
            auto session = accounts_.startSession(*found);
            answer(session ? reply(200, sessionJson(*session)) : internalError());
        });
}

HttpReply RestApi::refresh(const HttpRequest& request)
{
    const auto token = stringField(json::parseObject(request.body), "refresh_token");
    if (!token || token->isEmpty())
        return authError(400, "validation_failed", "Refresh Token Not Found");
    // As with addAccount, the outer empty is a storage failure and the inner empty an unknown or
    // spent refresh token.
    auto session = accounts_.refresh(token->toUtf8());
    if (!session)
        return internalError();
    if (!*session)
        return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    return reply(200, sessionJson(**session));
}

HttpReply RestApi::signOut(const HttpRequest& request)
{
    const auto claims = accounts_.authenticate(request.bearer());
    if (!claims)
        return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    const QString scope = request.query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded);
    // No scope means global; "global", "local" and "others" are the only accepted values.
    Accounts::Scope which = Accounts::Scope::global;
    if (scope == QLatin1String("local"))
        which = Accounts::Scope::local;
    else if (scope == QLatin1String("others"))
        which = Accounts::Scope::others;
    else if (!scope.isEmpty() && scope != QLatin1String("global"))
        return authError(400, "validation_failed", "Unsupported logout scope");
    return accounts_.signOut(*claims, which) ? noContent() : internalError();
}

HttpReply RestApi::currentUser(const HttpRequest& request)
{
    const auto claims = accounts_.authenticate(request.bearer());
    if (!claims)
        return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    // The account is found by the token's email and then checked against its user ID. If that
    // email is gone or now belongs to another account, the reply is 404.
    auto account = accounts_.accountByEmail(claims->email);
    if (!account)
        return internalError();
    if (!*account || (*account)->id != claims->userID)
        return authError(404, "user_not_found", "User from sub claim in JWT does not exist");
    return reply(200, userJson(**account));
}

HttpReply RestApi::callFunction(const QString& name, const HttpRequest& request)
{
    const Caller caller = databaseCaller(accounts_, request, apiKey_);
    if (caller.refusal)
        return *caller.refusal;
    const bool registering = name == QLatin1String("register_device");
    const bool unregistering = name == QLatin1String("unregister_device");
    const auto body = json::parseObject(request.body);
    const auto deviceID = stringField(body, "p_device_id");
    const auto proof = stringField(body, "p_host_proof");
    const auto deviceName = stringField(body, "p_name");
    const auto platform = stringField(body, "p_platform");
    // Only two functions exist; an unknown name is cut to 64 characters before it is echoed.
    if (!registering && !unregistering)
        return databaseError(404, "PGRST202",
                             QStringLiteral("Could not find the function public.%1 in the schema cache").arg(name.left(64)));
    // Missing parameters are reported before authentication is checked, so an anonymous caller
    // with a bad body also sees 404.
    if (!deviceID || !proof || (registering && (!deviceName || !platform)))
        return databaseError(404, "PGRST202",
                             QStringLiteral("Could not find the function public.%1 with those parameters in the schema cache")
                                 .arg(name));
    // Both functions need an account; the API key alone is refused here.
    if (!caller.claims)
        return databaseError(401, "42501", QStringLiteral("not authenticated"));
    // Only the holder of the device secret may name the device.
    if (!DeviceIdentity::isDeviceIDOf(*deviceID, *proof))
        return databaseError(400, "P0001", QStringLiteral("host proof does not match the device"));
    if (registering) {
        // The length bound applies to the name and platform only when registering.
        if (deviceName->size() > kMaxDeviceTextLength || platform->size() > kMaxDeviceTextLength)
            return databaseError(400, "22001", QStringLiteral("value too long"));
        return accounts_.registerDevice(caller.claims->userID, *deviceID, *deviceName, *platform) ? noContent()
                                                                                                  : internalError();
    }
    // An empty result is a storage failure and false means no matching device. The unregistered
    // callback fires only when a device was actually removed and a handler is set.
    auto unregistered = accounts_.unregisterDevice(caller.claims->userID, *deviceID);
    if (!unregistered)
        return internalError();
    if (*unregistered && deviceUnregistered_)
        deviceUnregistered_(*deviceID);
    return noContent();
}

HttpReply RestApi::selectDevices(const HttpRequest& request)
{
    const Caller caller = databaseCaller(accounts_, request, apiKey_);
    if (caller.refusal)
        return *caller.refusal;
    const QString select = request.query.queryItemValue(QStringLiteral("select"), QUrl::FullyDecoded);
    // For example "name,platform" picks two columns. Names are not trimmed, so "name, platform"
    // fails on " platform".
    const QStringList columns =
        select.isEmpty() || select == QLatin1String("*") ? kDeviceColumns : select.split(QLatin1Char(','));
    for (const QString& column : columns)
        if (!kDeviceColumns.contains(column))
            return databaseError(400, "42703", QStringLiteral("column devices.%1 does not exist").arg(column.left(64)));

    DeviceOrder order;
    const QString orderText = request.query.queryItemValue(QStringLiteral("order"), QUrl::FullyDecoded);
    if (!orderText.isEmpty()) {
        // column[.asc|.desc][.nullsfirst|.nullslast]; nulls come last ascending, first descending.
        const QStringList parts = orderText.split(QLatin1Char('.'));
        if (!kDeviceColumns.contains(parts.first()) || parts.size() > 3)
            return databaseError(400, "PGRST100", QStringLiteral("failed to parse order"));
        order.column = parts.first();
        order.descending = parts.contains(QStringLiteral("desc"));
        order.nullsLast = parts.contains(QStringLiteral("nullslast")) ||
                          (!order.descending && !parts.contains(QStringLiteral("nullsfirst")));
    }
    // Without an account the reply is 200 with an empty array, not an error.
    Json rows = Json::array();
    // Row access: the API key alone sees no rows.
    if (caller.claims) {
        auto devices = accounts_.devicesOf(caller.claims->userID, order);
        if (!devices)
            return internalError();
        for (const DeviceRow& device : *devices) {
            Json row = Json::object();
            // Each row holds just the requested columns, keyed by their names.
            for (const QString& column : columns)
                row[json::toStd(column)] = deviceColumn(device, column);
            rows.push_back(std::move(row));
        }
    }
    return reply(200, rows);
}

HttpReply RestApi::updateDevices(const HttpRequest& request)
{
    const Caller caller = databaseCaller(accounts_, request, apiKey_);
    if (caller.refusal)
        return *caller.refusal;
    const auto items = request.query.queryItems(QUrl::FullyDecoded);
    // Rows are chosen only by a single device_id=eq.<id>; mid(3) later strips the "eq." prefix.
    if (items.size() != 1 || items.first().first != QLatin1String("device_id") ||
        !items.first().second.startsWith(QLatin1String("eq.")))
        return databaseError(400, "PGRST100", QStringLiteral("only device_id=eq.<id> selects rows to update"));
    const auto body = json::parseObject(request.body);
    if (!body)
        return databaseError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    const auto name = stringField(body, "name");
    // The body must be an object with exactly one member, a string "name".
    if (body->size() != 1 || !name)
        return databaseError(403, "42501", QStringLiteral("only the name of a device may be changed"));
    if (name->size() > kMaxDeviceTextLength)
        return databaseError(400, "22001", QStringLiteral("value too long"));
    if (!caller.claims)
        return noContent();  // row access rules show a signed-out caller no rows
    return accounts_.renameDevice(caller.claims->userID, items.first().second.mid(3), *name) ? noContent()
                                                                                             : internalError();
}

HttpReply RestApi::iceServers(const HttpRequest& request)
{
    // TURN credentials are for the account's own clients, not for anyone holding the API key.
    if (!accounts_.authenticate(request.bearer()))
        return databaseError(401, "PGRST301", QStringLiteral("JWT invalid or expired"));
    // iceServers_ is sent as stored JSON. It is reached only with a bearer that authenticate
    // accepts, not with the API key alone.
    return jsonReply(200, iceServers_);
}

}  // namespace tovari::server
