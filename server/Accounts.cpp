/*
 * Stores accounts, sessions, refresh tokens and devices through Database and turns them into
 * access decisions. Each refresh token is kept only as the hex SHA-256 of its bytes. refresh
 * rotates a token to a successor inside one transaction, and ends the session when an old token
 * comes back too late or after its successor was used. authenticate checks an access token through
 * AccessTokens and then checks that its session row still exists. Device rows map a device id to
 * one owner, which admitsHost and admitsClient use to gate signaling rooms.
 */
#include "Accounts.h"

#include "DataFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QSqlQuery>
#include <QUuid>

namespace tovari::server {
namespace {

// UUID text without braces, used as the id of accounts, sessions and device rows.
QString newID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// 64 lowercase hex characters. Refresh tokens are written and looked up only under this value, so
// the database never holds a token itself.
QString tokenHash(const QByteArray& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex());
}

// Reads the columns in the order of kAccountColumns, so these indexes must change with that list.
Account accountFrom(const QSqlQuery& query)
{
    return Account{query.value(0).toString(), query.value(1).toString(), query.value(2).toByteArray(),
                   query.value(3).toLongLong()};
}

// Column order of kDeviceColumns. A NULL revoked_at becomes no value, and ownerEmail stays empty.
DeviceRow deviceFrom(const QSqlQuery& query)
{
    DeviceRow row{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                  query.value(3).toString(), query.value(4).toLongLong(), std::nullopt, {}};
    if (!query.value(5).isNull())
        row.revokedAt = query.value(5).toLongLong();
    return row;
}

constexpr char kAccountColumns[] = "id, email, password_hash, created_at";
constexpr char kDeviceColumns[] = "id, device_id, name, platform, linked_at, revoked_at";

// Runs `work` in one transaction, committed when it succeeds and rolled back otherwise.
template <typename T, typename Work>
Result<T> inTransaction(Database& database, Work&& work)
{
    // When begin fails, nothing has started, so there is nothing to roll back.
    if (auto started = database.begin(); !started)
        return started.error();
    // A successful result commits even when it holds an empty optional. refresh relies on this: a
    // session it deleted for reuse stays deleted.
    Result<T> result = work();
    if (!result) {
        // Undoes whatever work wrote before it failed, for example a session row whose refresh
        // token could not be inserted.
        database.rollback();
        return result;
    }
    if (auto committed = database.commit(); !committed) {
        database.rollback();
        return committed.error();
    }
    return result;
}

}  // namespace

// An empty clock falls back to system Unix seconds. The clock feeds created_at, token expiry and
// the reuse window; device timestamps use milliseconds straight from QDateTime instead.
Accounts::Accounts(Database& database, AccessTokens tokens, std::chrono::seconds tokenLifetime,
                   std::chrono::seconds refreshReuseWindow, Clock clock)
    : database_(database),
      tokens_(std::move(tokens)),
      tokenLifetime_(tokenLifetime),
      reuseWindow_(refreshReuseWindow),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentSecsSinceEpoch(); }))
{
}

Result<std::optional<Account>> Accounts::addAccount(const QString& email, const QByteArray& passwordHash)
{
    // The address is lowercased here as in every lookup, so "A@x" and "a@x" are one account.
    Account account{newID(), email.toLower(), passwordHash, now()};
    auto inserted = database_.run(QStringLiteral("INSERT INTO users (id, email, password_hash, created_at) VALUES (?, ?, ?, ?)"),
                                  {account.id, account.email, QString::fromLatin1(passwordHash), account.createdAt});
    if (!inserted) {
        // A failure the database reports as a duplicate means the address is taken. It comes back
        // as an empty optional, not as an error.
        if (database_.lastFailureWasDuplicate())
            return std::optional<Account>();
        return inserted.error();
    }
    return std::optional<Account>(std::move(account));
}

Result<std::optional<Account>> Accounts::accountByEmail(const QString& email)
{
    auto query = database_.run(QStringLiteral("SELECT %1 FROM users WHERE email = ?").arg(QLatin1String(kAccountColumns)),
                               {email.toLower()});
    if (!query)
        return query.error();
    if (!query->next())
        return std::optional<Account>();
    return std::optional<Account>(accountFrom(*query));
}

Result<std::optional<Account>> Accounts::accountByID(const QString& id)
{
    auto query = database_.run(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(QLatin1String(kAccountColumns)),
                               {id});
    if (!query)
        return query.error();
    if (!query->next())
        return std::optional<Account>();
    return std::optional<Account>(accountFrom(*query));
}

Result<std::vector<Account>> Accounts::allAccounts()
{
    auto query = database_.run(QStringLiteral("SELECT %1 FROM users ORDER BY email").arg(QLatin1String(kAccountColumns)));
    if (!query)
        return query.error();
    std::vector<Account> accounts;
    while (query->next())
        accounts.push_back(accountFrom(*query));
    return accounts;
}

Result<bool> Accounts::removeAccount(const QString& email)
{
    auto removed = database_.run(QStringLiteral("DELETE FROM users WHERE email = ?"), {email.toLower()});
    if (!removed)
        return removed.error();
    // True only when a row was deleted, so an unknown address gives false.
    return removed->numRowsAffected() > 0;
}

Result<QByteArray> Accounts::insertRefreshToken(const QString& sessionID)
{
    const QByteArray token = randomToken();
    // An empty token is taken as a failed random source and is never stored.
    if (token.isEmpty())
        return Error{QStringLiteral("the random source failed")};
    // Only the hash is written; the caller gets the raw token once, in the returned value.
    auto inserted = database_.run(
        QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, created_at) VALUES (?, ?, ?)"),
        {tokenHash(token), sessionID, now()});
    if (!inserted)
        return inserted.error();
    return token;
}

// No database write happens here. With now 1000 and a lifetime of 900, exp and expiresAt are 1900
// and expiresIn is 900.
IssuedSession Accounts::issue(const Account& account, const QString& sessionID, QByteArray refreshToken)
{
    const qint64 lifetime = tokenLifetime_.count();
    const qint64 expiresAt = now() + lifetime;
    return IssuedSession{tokens_.issue(TokenClaims{account.id, account.email, sessionID, expiresAt}),
                         std::move(refreshToken), expiresAt, lifetime, account};
}

Result<IssuedSession> Accounts::startSession(const Account& account)
{
    // The session row and its first refresh token share one transaction, so a failed token insert
    // leaves no session behind.
    return inTransaction<IssuedSession>(database_, [&]() -> Result<IssuedSession> {
        const QString sessionID = newID();
        auto made = database_.run(QStringLiteral("INSERT INTO sessions (id, user_id, created_at) VALUES (?, ?, ?)"),
                                  {sessionID, account.id, now()});
        if (!made)
            return made.error();
        auto token = insertRefreshToken(sessionID);
        if (!token)
            return token.error();
        return issue(account, sessionID, std::move(*token));
    });
}

Result<std::optional<IssuedSession>> Accounts::refresh(const QByteArray& refreshToken)
{
    using Outcome = std::optional<IssuedSession>;
    return inTransaction<Outcome>(database_, [&]() -> Result<Outcome> {
        // The join with sessions makes a token whose session was deleted look unknown.
        auto found = database_.run(
            QStringLiteral("SELECT t.session_id, t.rotated_at, t.successor_hash, s.user_id FROM refresh_tokens t "
                           "JOIN sessions s ON s.id = t.session_id WHERE t.token_hash = ?"),
            {tokenHash(refreshToken)});
        if (!found)
            return found.error();
        if (!found->next())
            return Outcome();
        const QString sessionID = found->value(0).toString();
        // A NULL rotated_at marks the session's current token.
        const bool rotated = !found->value(1).isNull();
        const qint64 rotatedAt = found->value(1).toLongLong();
        const QString successor = found->value(2).toString();
        const QString userID = found->value(3).toString();

        if (rotated) {
            // Within the window the client may not have seen the answer that rotated it: it gets
            // the session's next token again (the one it never saw is withdrawn). Later, or when
            // that next token has been used too, someone else holds a copy: the session ends.
            auto next = database_.run(QStringLiteral("SELECT rotated_at FROM refresh_tokens WHERE token_hash = ?"),
                                      {successor});
            if (!next)
                return next.error();
            // The successor counts as unused only when its row exists and has not been rotated
            // itself; a withdrawn or forgotten successor counts as used.
            const bool successorUnused = next->next() && next->value(0).isNull();
            // With a window of 60 and rotatedAt 1000, a replay at 1050 with an unused successor
            // continues below. A replay at 1070 deletes the session row, so its refresh tokens no
            // longer join and authenticate refuses its access tokens.
            if (now() - rotatedAt > reuseWindow_.count() || !successorUnused) {
                if (auto ended = database_.run(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {sessionID}); !ended)
                    return ended.error();
                return Outcome();
            }
            if (auto withdrawn = database_.run(QStringLiteral("DELETE FROM refresh_tokens WHERE token_hash = ?"),
                                               {successor});
                !withdrawn)
                return withdrawn.error();
        }
        // An account deleted since the session began yields nothing.
        auto account = accountByID(userID);
        if (!account)
            return account.error();
        if (!*account)
            return Outcome();
        auto token = insertRefreshToken(sessionID);
        if (!token)
            return token.error();
        // The rotation time stays that of the first rotation: the window does not slide.
        auto marked = database_.run(
            QStringLiteral("UPDATE refresh_tokens SET rotated_at = COALESCE(rotated_at, ?), successor_hash = ? "
                           "WHERE token_hash = ?"),
            {now(), tokenHash(*token), tokenHash(refreshToken)});
        if (!marked)
            return marked.error();
        return Outcome(issue(**account, sessionID, std::move(*token)));
    });
}

Result<int> Accounts::forgetRotatedTokens(std::chrono::seconds age)
{
    // Current tokens, whose rotated_at is NULL, are never removed. With now 10000 and age 3600,
    // rows rotated before 6400 go.
    auto forgotten = database_.run(
        QStringLiteral("DELETE FROM refresh_tokens WHERE rotated_at IS NOT NULL AND rotated_at < ?"),
        {now() - static_cast<qint64>(age.count())});
    if (!forgotten)
        return forgotten.error();
    return forgotten->numRowsAffected();
}

std::optional<TokenClaims> Accounts::authenticate(const QByteArray& accessToken)
{
    // Signature and expiry are checked first, without the database. Then the session row must
    // exist for the same user.
    auto claims = tokens_.verify(accessToken, now());
    if (!claims)
        return std::nullopt;
    // A signed-out session ends its access tokens at once, not only when they expire.
    auto live = database_.run(QStringLiteral("SELECT 1 FROM sessions WHERE id = ? AND user_id = ?"),
                              {claims->sessionID, claims->userID});
    if (!live || !live->next())
        return std::nullopt;
    return claims;
}

Result<void> Accounts::signOut(const TokenClaims& claims, Scope scope)
{
    // Starts as an error, so a scope outside the three cases reports failure.
    Result<QSqlQuery> ended = Error{};
    switch (scope) {
    case Scope::global:
        ended = database_.run(QStringLiteral("DELETE FROM sessions WHERE user_id = ?"), {claims.userID});
        break;
    case Scope::local:
        ended = database_.run(QStringLiteral("DELETE FROM sessions WHERE id = ?"), {claims.sessionID});
        break;
    case Scope::others:
        // Ends every session of the user except the one making the call.
        ended = database_.run(QStringLiteral("DELETE FROM sessions WHERE user_id = ? AND id <> ?"),
                              {claims.userID, claims.sessionID});
        break;
    }
    if (!ended)
        return ended.error();
    return {};
}

Result<void> Accounts::registerDevice(const QString& userID, const QString& deviceID, const QString& name,
                                      const QString& platform)
{
    // Milliseconds, unlike the seconds clock, as DeviceRow.linkedAt expects.
    const qint64 linkedAt = QDateTime::currentMSecsSinceEpoch();
    // One row per device: registered again (from this or another account) it moves wholly to
    // the caller, unrevoked, with the new name.
    auto saved = database_.run(
        QStringLiteral("INSERT INTO devices (id, user_id, device_id, name, platform, linked_at, revoked_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, NULL) ON CONFLICT (device_id) DO UPDATE SET "
                       "user_id = excluded.user_id, name = excluded.name, platform = excluded.platform, "
                       "linked_at = excluded.linked_at, revoked_at = NULL"),
        {newID(), userID, deviceID, name, platform, linkedAt});
    if (!saved)
        return saved.error();
    return {};
}

Result<bool> Accounts::unregisterDevice(const QString& userID, const QString& deviceID)
{
    // Touches only the caller's unrevoked row, so a device that is already revoked or owned by
    // someone else gives false.
    auto revoked = database_.run(
        QStringLiteral("UPDATE devices SET revoked_at = ? WHERE user_id = ? AND device_id = ? AND revoked_at IS NULL"),
        {QDateTime::currentMSecsSinceEpoch(), userID, deviceID});
    if (!revoked)
        return revoked.error();
    return revoked->numRowsAffected() > 0;
}

Result<std::vector<DeviceRow>> Accounts::devicesOf(const QString& userID, const DeviceOrder& order)
{
    static const QStringList sortable = {QStringLiteral("id"),       QStringLiteral("device_id"),
                                         QStringLiteral("name"),     QStringLiteral("platform"),
                                         QStringLiteral("linked_at"), QStringLiteral("revoked_at")};
    // Only a known column name ever reaches the statement text.
    const QString column = sortable.contains(order.column) ? order.column : QStringLiteral("linked_at");
    // NULLS FIRST/LAST spelled portably: SQLite 3.40 and PostgreSQL both sort booleans.
    const QString statement =
        QStringLiteral("SELECT %1 FROM devices WHERE user_id = ? ORDER BY (%2 IS NULL) %3, %2 %4, id")
            .arg(QLatin1String(kDeviceColumns), column, order.nullsLast ? QStringLiteral("ASC") : QStringLiteral("DESC"),
                 order.descending ? QStringLiteral("DESC") : QStringLiteral("ASC"));
    // For column "name", ascending, nulls last, the statement orders by "(name IS NULL) ASC, name
    // ASC, id": rows with a name come first, and id breaks ties. An unknown column such as "email"
    // sorts by linked_at.
    auto query = database_.run(statement, {userID});
    if (!query)
        return query.error();
    std::vector<DeviceRow> rows;
    while (query->next())
        rows.push_back(deviceFrom(*query));
    return rows;
}

Result<void> Accounts::renameDevice(const QString& userID, const QString& deviceID, const QString& name)
{
    // Matches only the caller's device. When no row matches, the result is still success.
    auto renamed = database_.run(QStringLiteral("UPDATE devices SET name = ? WHERE user_id = ? AND device_id = ?"),
                                 {name, userID, deviceID});
    if (!renamed)
        return renamed.error();
    return {};
}

Result<std::vector<DeviceRow>> Accounts::allDevices()
{
    // The inner join leaves out devices whose user row is gone. The owner's email is column 6,
    // after the six that deviceFrom reads.
    auto query = database_.run(QStringLiteral("SELECT d.id, d.device_id, d.name, d.platform, d.linked_at, d.revoked_at, "
                                              "u.email FROM devices d JOIN users u ON u.id = d.user_id "
                                              "ORDER BY u.email, d.linked_at DESC"));
    if (!query)
        return query.error();
    std::vector<DeviceRow> rows;
    while (query->next()) {
        DeviceRow row = deviceFrom(*query);
        row.ownerEmail = query->value(6).toString();
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<bool> Accounts::revokeDevice(const QString& idOrDeviceID)
{
    // Matches either the row id or the device id. True only when an unrevoked row changed.
    auto revoked = database_.run(
        QStringLiteral("UPDATE devices SET revoked_at = ? WHERE (id = ? OR device_id = ?) AND revoked_at IS NULL"),
        {QDateTime::currentMSecsSinceEpoch(), idOrDeviceID, idOrDeviceID});
    if (!revoked)
        return revoked.error();
    return revoked->numRowsAffected() > 0;
}

std::optional<QString> Accounts::activeDeviceOwner(const QString& deviceID)
{
    auto query = database_.run(QStringLiteral("SELECT user_id FROM devices WHERE device_id = ? AND revoked_at IS NULL"),
                               {deviceID});
    // A failed query also gives nothing, so a database error refuses the join.
    if (!query || !query->next())
        return std::nullopt;
    return query->value(0).toString();
}

bool Accounts::admitsHost(const QString& room)
{
    // A host needs no token: the room name must be a device id with an unrevoked row.
    return activeDeviceOwner(room).has_value();
}

std::optional<QString> Accounts::admitsClient(const QString& room, const QString& accessToken)
{
    const auto claims = authenticate(accessToken.toUtf8());
    if (!claims)
        return std::nullopt;
    const auto owner = activeDeviceOwner(room);
    // A client needs a live session and the room's device must belong to the token's user. The
    // returned email identifies that user.
    if (!owner || *owner != claims->userID)
        return std::nullopt;
    return claims->email;
}

}  // namespace tovari::server
