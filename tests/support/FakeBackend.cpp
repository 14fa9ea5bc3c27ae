/*
 * Simulates the backend on an HttpTestServer, and every request enters handle. handle checks the
 * API key, the bearer header and any JSON body, then dispatches by method and path to the
 * authentication handlers or, through databaseCaller, to the device handlers. Shared state is
 * users_ by id (each holding its device rows as JSON objects), accessTokens_ with their
 * steady-clock expiry, and refreshTokens_. Misuse of the protocol is recorded through problem into
 * problems_ while an error reply still goes back; ordinary refusals such as a wrong password are
 * answered without being recorded.
 */
#include "FakeBackend.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <set>

namespace tovari::test {
namespace {

using nlohmann::json;

std::string str(const QString& text) { return text.toStdString(); }
// get<std::string> throws on a value that is not a string, so every caller checks is_string first.
QString qstr(const json& value) { return QString::fromStdString(value.get<std::string>()); }

QString newID() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

HttpReply reply(int status, const json& body) { return {status, QByteArray::fromStdString(body.dump())}; }

// The authentication API's error shape.
HttpReply authError(int status, const char* code, const char* message)
{
    return reply(status, {{"code", status}, {"error_code", code}, {"msg", message}});
}

// The database API's error shape.
HttpReply databaseError(int status, const char* code, const QString& message)
{
    return reply(status, {{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", str(message)}});
}

const std::set<std::string> kDeviceColumns = {"id", "device_id", "name", "platform", "linked_at", "revoked_at"};

// Checks only the key set, not the value types. The size test rules out extra keys and the loop
// rules out missing ones, so {p_device_id, p_host_proof, x} fails against two expected keys.
bool hasStringKeys(const json& body, const std::set<std::string>& keys)
{
    if (!body.is_object() || body.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return body.contains(key); });
}

QString keyList(const json& body)
{
    QStringList keys;
    if (body.is_object())
        for (auto it = body.begin(); it != body.end(); ++it)
            keys << QString::fromStdString(it.key());
    keys.sort();
    return keys.join(QStringLiteral(", "));
}

std::string nowText() { return str(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)); }

}  // namespace

FakeBackend::FakeBackend(QString apiKey)
    : apiKey_(std::move(apiKey)), server_([this](const HttpRequest& request) { return handle(request); })
{
}

// There is no duplicate check: a second user with the same email is stored, and userByEmail
// returns whichever comes first in id order.
void FakeBackend::addUser(const QString& email, const QString& password)
{
    const QString id = newID();
    users_[id] = User{id, email, password, {}};
}

void FakeBackend::addDevice(const QString& email, json row)
{
    User* user = userByEmail(email);
    if (!user)
        throw std::logic_error("no such user");
    if (!row.contains("id"))
        row["id"] = str(newID());
    user->devices.push_back(std::move(row));
}

// Returns a copy, which is empty for an unknown email.
std::vector<json> FakeBackend::devices(const QString& email) const
{
    for (const auto& [id, user] : users_)
        if (user.email == email)
            return user.devices;
    return {};
}

int FakeBackend::count(const QString& path, const QString& grantType) const
{
    return static_cast<int>(std::count_if(requests().begin(), requests().end(), [&](const HttpRequest& request) {
        // An empty grantType matches every request to path, while count("/auth/v1/token",
        // "refresh_token") counts refresh grants only.
        return request.path == path && (grantType.isEmpty() || request.queryValue(QStringLiteral("grant_type")) == grantType);
    }));
}

FakeBackend::User* FakeBackend::userByEmail(const QString& email)
{
    for (auto& [id, user] : users_)
        if (user.email == email)
            return &user;
    return nullptr;
}

FakeBackend::User* FakeBackend::userByID(const QString& id)
{
    const auto it = users_.find(id);
    return it == users_.end() ? nullptr : &it->second;
}

HttpReply FakeBackend::problem(const QString& what, HttpReply answer)
{
    problems_ << what;
    return answer;
}

json FakeBackend::issueSession(User& user)
{
    const QString access = QStringLiteral("at-") + newID();
    const QString refresh = QStringLiteral("rt-") + newID();
    // Earlier tokens of the user stay valid: a new session adds tokens and revokes none.
    accessTokens_[access] = {user.id, std::chrono::steady_clock::now() + tokenLifetime_};
    refreshTokens_[refresh] = user.id;
    const auto lifetime = static_cast<std::int64_t>(tokenLifetime_.count());
    // expires_in is the lifetime in seconds and expires_at is in wall-clock seconds. With the
    // default 3600, a session issued at second T reports expires_at T + 3600, while the actual
    // expiry check uses the steady clock.
    return {{"access_token", str(access)},
            {"token_type", "bearer"},
            {"expires_in", lifetime},
            {"expires_at", QDateTime::currentSecsSinceEpoch() + lifetime},
            {"refresh_token", str(refresh)},
            {"user",
             {{"id", str(user.id)},
              {"aud", "authenticated"},
              {"role", "authenticated"},
              {"email", str(user.email)},
              {"email_confirmed_at", nowText()},
              {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
              {"user_metadata", json::object()}}}};
}

HttpReply FakeBackend::handle(const HttpRequest& request)
{
    // Both header checks come before the body and the route, so even the token endpoints need the
    // API key and a bearer header.
    if (request.header("apikey") != apiKey_.toUtf8())
        return problem(QStringLiteral("%1 without the API key").arg(request.path),
                       reply(401, {{"message", "Invalid API key"}}));
    // Only the prefix is checked here; whether the token is known or expired is decided per
    // endpoint.
    if (!request.header("authorization").startsWith("Bearer "))
        return problem(QStringLiteral("%1 without a bearer token").arg(request.path),
                       reply(401, {{"message", "No API key found in request"}}));

    json body;
    if (!request.body.isEmpty()) {
        // A missing JSON content type is recorded, but the body is still parsed.
        if (!request.header("content-type").startsWith("application/json"))
            problems_ << QStringLiteral("%1 with a body that is not declared JSON").arg(request.path);
        // Parsing without exceptions yields a discarded value on bad input. An empty body leaves
        // body null, which each handler treats as a missing object.
        body = json::parse(request.body.toStdString(), nullptr, false);
        if (body.is_discarded())
            return problem(QStringLiteral("%1 with a body that is not JSON").arg(request.path),
                           databaseError(400, "PGRST102", QStringLiteral("Empty or invalid json")));
    }

    const QString rpcPrefix = QStringLiteral("/rest/v1/rpc/");
    if (request.method == "POST" && request.path == QLatin1String("/auth/v1/token"))
        return token(request, body);
    if (request.method == "POST" && request.path == QLatin1String("/auth/v1/signup"))
        return signUp(body);
    if (request.method == "POST" && request.path == QLatin1String("/auth/v1/logout"))
        return signOut(request);
    // The function name is whatever follows the prefix, so /rest/v1/rpc/register_device gives
    // register_device.
    if (request.method == "POST" && request.path.startsWith(rpcPrefix))
        return callFunction(request.path.mid(rpcPrefix.size()), databaseCaller(request), body);
    if (request.method == "GET" && request.path == QLatin1String("/rest/v1/devices"))
        return selectDevices(request, databaseCaller(request));
    if (request.method == "PATCH" && request.path == QLatin1String("/rest/v1/devices"))
        return updateDevices(request, databaseCaller(request), body);
    // Anything else, including another method on a known path, is recorded and answered with 404.
    return problem(QStringLiteral("unknown endpoint %1 %2").arg(QString::fromLatin1(request.method), request.path),
                   reply(404, {{"message", "no Route matched with those values"}}));
}

HttpReply FakeBackend::token(const HttpRequest& request, const json& body)
{
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) {
        // A malformed body is a client mistake and is recorded; an unknown email or a wrong
        // password below is an ordinary refusal.
        if (!body.is_object() || !body.value("email", json()).is_string() || !body.value("password", json()).is_string())
            return problem(QStringLiteral("password grant without email and password"),
                           authError(400, "validation_failed", "missing email or phone"));
        User* user = userByEmail(qstr(body["email"]));
        if (!user || user->password != qstr(body["password"]))
            return authError(400, "invalid_credentials", "Invalid login credentials");
        return reply(200, issueSession(*user));
    }
    if (grant == QLatin1String("refresh_token")) {
        const json token = body.is_object() ? body.value("refresh_token", json()) : json();
        if (!token.is_string())
            return problem(QStringLiteral("refresh grant without a refresh token"),
                           authError(400, "validation_failed", "Refresh Token Not Found"));
        const auto it = refreshTokens_.find(qstr(token));
        User* user = it == refreshTokens_.end() ? nullptr : userByID(it->second);
        if (!user)
            return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
        // Erasing before issuing makes each refresh token good for one use, so presenting it again
        // gets refresh_token_not_found.
        refreshTokens_.erase(it);
        return reply(200, issueSession(*user));
    }
    return problem(QStringLiteral("unknown grant type %1").arg(grant),
                   authError(400, "validation_failed", "unsupported_grant_type"));
}

HttpReply FakeBackend::signUp(const json& body)
{
    // Checks run in order: body shape, then existing email (422), then length. So a 5-character
    // password for a new email gets weak_password.
    if (!body.is_object() || !body.value("email", json()).is_string() || !body.value("password", json()).is_string())
        return problem(QStringLiteral("sign-up without email and password"),
                       authError(400, "validation_failed", "Signup requires a valid password"));
    const QString email = qstr(body["email"]);
    const QString password = qstr(body["password"]);
    if (userByEmail(email))
        return authError(422, "user_already_exists", "User already registered");
    if (password.size() < 6)
        return authError(422, "weak_password", "Password should be at least 6 characters.");
    addUser(email, password);
    User& user = *userByEmail(email);
    // Without immediate confirmation only the user object comes back, with no tokens. The password
    // grant does not look at confirmation, so signing in still works.
    if (confirmAtOnce_)
        return reply(200, issueSession(user));
    return reply(200, {{"id", str(user.id)},
                       {"aud", "authenticated"},
                       {"role", ""},
                       {"email", str(email)},
                       {"confirmation_sent_at", nowText()},
                       {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                       {"user_metadata", json::object()}});
}

HttpReply FakeBackend::signOut(const HttpRequest& request)
{
    // Another scope is recorded but handled as global.
    if (request.queryValue(QStringLiteral("scope")) != QLatin1String("global"))
        problems_ << QStringLiteral("sign-out with scope “%1”").arg(request.queryValue(QStringLiteral("scope")));
    // mid(7) drops the "Bearer " prefix that handle has already required.
    const QString bearer = QString::fromUtf8(request.header("authorization").mid(7));
    const auto it = accessTokens_.find(bearer);
    if (it == accessTokens_.end() || it->second.expires <= std::chrono::steady_clock::now())
        return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired");
    // The configured failure applies only to a known, unexpired token; any other token still gets
    // 401.
    if (signOutFailure_)
        return authError(*signOutFailure_, "unexpected_failure",
                         "Unexpected failure, please check server logs for more information");
    // Global scope: every refresh token of the user is revoked; access tokens run out.
    const QString userID = it->second.userID;
    std::erase_if(refreshTokens_, [&](const auto& entry) { return entry.second == userID; });
    return {204, {}};
}

FakeBackend::Caller FakeBackend::databaseCaller(const HttpRequest& request)
{
    const QString bearer = QString::fromUtf8(request.header("authorization").mid(7));
    // The API key as bearer means an anonymous caller: no user and no refusal.
    if (bearer == apiKey_)
        return {};
    const auto it = accessTokens_.find(bearer);
    if (it == accessTokens_.end())
        return {nullptr, databaseError(401, "PGRST301", QStringLiteral("JWT invalid"))};
    if (it->second.expires <= std::chrono::steady_clock::now()) {
        // Only the database endpoints count expired tokens; signOut refuses them without counting.
        ++expiredRefusals_;
        return {nullptr, databaseError(401, "PGRST301", QStringLiteral("JWT expired"))};
    }
    return {userByID(it->second.userID), std::nullopt};
}

HttpReply FakeBackend::callFunction(const QString& name, Caller caller, const json& body)
{
    // A refusal from databaseCaller wins before the name or body is looked at.
    if (caller.refusal)
        return *caller.refusal;
    const bool registering = name == QLatin1String("register_device");
    const bool unregistering = name == QLatin1String("unregister_device");
    const std::set<std::string> keys = registering ? std::set<std::string>{"p_device_id", "p_host_proof", "p_name", "p_platform"}
                                                   : std::set<std::string>{"p_device_id", "p_host_proof"};
    // An unknown name, or a body whose keys differ from the expected set, gets 404 naming the keys
    // given. For example, register_device with only the two proof keys reports
    // register_device(p_device_id, p_host_proof).
    if ((!registering && !unregistering) || !hasStringKeys(body, keys))
        return databaseError(404, "PGRST202",
                             QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
                                 .arg(name, keyList(body)));
    for (const auto& [key, value] : body.items())
        if (!value.is_string())
            return databaseError(400, "22P02", QStringLiteral("invalid input syntax for type text"));
    // Anonymous callers get this far and are refused here, after the body checks.
    if (!caller.user)
        return databaseError(400, "P0001", QStringLiteral("not authenticated"));
    // The device identifier is the SHA-256 of the host proof.
    const QByteArray digest =
        QCryptographicHash::hash(qstr(body["p_host_proof"]).toUtf8(), QCryptographicHash::Sha256).toHex();
    // toHex gives lowercase hex, so p_device_id must be the lowercase SHA-256 of the UTF-8 host
    // proof to match.
    if (QString::fromLatin1(digest) != qstr(body["p_device_id"]))
        return databaseError(400, "P0001", QStringLiteral("host proof does not match the device"));

    std::vector<json>& rows = caller.user->devices;
    // Rows are matched by device_id within the caller's own account only.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const json& r) { return r["device_id"] == body["p_device_id"]; });
    // Registering a known device relinks it, rewriting name, platform and linked_at and clearing
    // revoked_at. Unregistering keeps the row and only stamps revoked_at, and an unknown device
    // still gets 204.
    if (registering) {
        if (row == rows.end()) {
            rows.push_back({{"id", str(newID())}, {"device_id", body["p_device_id"]}});
            // push_back may reallocate, so the iterator is taken again from the end.
            row = rows.end() - 1;
        }
        (*row)["name"] = body["p_name"];
        (*row)["platform"] = body["p_platform"];
        (*row)["linked_at"] = nowText();
        (*row)["revoked_at"] = nullptr;
    } else if (row != rows.end()) {
        (*row)["revoked_at"] = nowText();
    }
    return {204, {}};
}

HttpReply FakeBackend::selectDevices(const HttpRequest& request, Caller caller)
{
    if (caller.refusal)
        return *caller.refusal;
    // For any caller not refused, the override is returned verbatim, ahead of the column and order
    // checks, anonymous callers included.
    if (selectOverride_)
        return reply(200, *selectOverride_);

    const QString select = request.queryValue(QStringLiteral("select"));
    // No select parameter means all columns; otherwise each comma-separated name must be a known
    // device column or *.
    const QStringList columns = select.isNull() ? QStringList{QStringLiteral("*")} : select.split(QLatin1Char(','));
    for (const QString& column : columns)
        if (column != QLatin1String("*") && !kDeviceColumns.count(str(column)))
            return databaseError(400, "42703", QStringLiteral("column devices.%1 does not exist").arg(column));

    std::vector<json> rows = caller.user ? caller.user->devices : std::vector<json>{};  // others' rows are hidden
    const QString order = request.queryValue(QStringLiteral("order"));
    if (!order.isNull()) {
        // column[.asc|.desc][.nullsfirst|.nullslast]; nulls come last ascending, first descending.
        const QStringList parts = order.split(QLatin1Char('.'));
        const std::string column = str(parts.value(0));
        const bool descending = parts.contains(QStringLiteral("desc"));
        // Some examples: name gives ascending with nulls last, linked_at.desc gives descending
        // with nulls first, and name.desc.nullslast gives descending with nulls last. Modifiers
        // other than these are ignored.
        const bool nullsLast = parts.contains(QStringLiteral("nullslast")) ||
                               (!descending && !parts.contains(QStringLiteral("nullsfirst")));
        if (!kDeviceColumns.count(column))
            return databaseError(400, "42703", QStringLiteral("column devices.%1 does not exist").arg(parts.value(0)));
        std::stable_sort(rows.begin(), rows.end(), [&](const json& a, const json& b) {
            const json va = a.value(column, json());
            const json vb = b.value(column, json());
            // With exactly one null, a comes first when a is null and nulls go first, or when b is
            // null and nulls go last. Two nulls compare equal, and stable_sort keeps stored order
            // among equal rows.
            if (va.is_null() || vb.is_null())
                return va.is_null() != vb.is_null() && (va.is_null() ? !nullsLast : nullsLast);
            return descending ? vb < va : va < vb;
        });
    }
    json answer = json::array();
    for (const json& row : rows) {
        // Only a lone * returns rows whole, including any extra keys a test stored through
        // addDevice. Otherwise each listed column is copied, with null where the row lacks it.
        if (columns == QStringList{QStringLiteral("*")}) {
            answer.push_back(row);
            continue;
        }
        json projected = json::object();
        for (const QString& column : columns)
            projected[str(column)] = row.value(str(column), json());
        answer.push_back(projected);
    }
    return reply(200, answer);
}

HttpReply FakeBackend::updateDevices(const HttpRequest& request, Caller caller, const json& body)
{
    if (caller.refusal)
        return *caller.refusal;
    // Every query item is a filter and must have the form column=eq.value, compared after
    // percent-decoding.
    std::vector<std::pair<std::string, QString>> filters;
    for (const auto& [key, value] : request.query.queryItems(QUrl::FullyDecoded)) {
        if (!value.startsWith(QLatin1String("eq.")))
            return databaseError(400, "PGRST100", QStringLiteral("failed to parse filter (%1)").arg(value));
        filters.emplace_back(str(key), value.mid(3));
    }
    if (!body.is_object())
        return databaseError(400, "PGRST102", QStringLiteral("Empty or invalid json"));
    if (!caller.user)
        return {204, {}};  // row access rules show a signed-out caller no rows
    for (json& row : caller.user->devices) {
        // A row matches when each filter column holds exactly that string, so a non-string column
        // never matches. With no filters, every row of the caller matches.
        const bool matches = std::all_of(filters.begin(), filters.end(), [&](const auto& filter) {
            return row.value(filter.first, json()) == json(str(filter.second));
        });
        // Body keys are written as given, without checking them against the device columns.
        if (matches)
            for (const auto& [key, value] : body.items())
                row[key] = value;
    }
    return {204, {}};
}

}  // namespace tovari::test
