#pragma once

#include "AccessTokens.h"
#include "Database.h"
#include "RoomAuthority.h"

#include "tovari/Result.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tovari::server {

struct Account {
    QString id;
    QString email;
    QByteArray passwordHash;
    qint64 createdAt = 0;  // Unix seconds
};

struct DeviceRow {
    QString id;
    QString deviceID;
    QString name;
    QString platform;
    qint64 linkedAt = 0;  // Unix milliseconds
    std::optional<qint64> revokedAt;
    QString ownerEmail;  // filled by the administration listing only
};

// A session as the authentication API hands it out.
struct IssuedSession {
    QByteArray accessToken;
    QByteArray refreshToken;
    qint64 expiresAt = 0;
    qint64 expiresIn = 0;
    Account account;
};

// How device rows are sorted: a column and its direction, nulls last or first.
struct DeviceOrder {
    QString column = QStringLiteral("linked_at");
    bool descending = true;
    bool nullsLast = true;
};

// Accounts, their sessions and their devices, over the server's database. Passwords arrive
// here already hashed (hashing is slow and runs elsewhere); refresh tokens are kept only as
// their SHA-256, and host proofs not at all (a device is named by the proof's SHA-256, which
// is all a host join needs). Decides who may join which signaling room. Main thread only.
class Accounts : public RoomAuthority {
public:
    using Clock = std::function<qint64()>;  // Unix seconds

    Accounts(Database& database, AccessTokens tokens, std::chrono::seconds tokenLifetime,
             std::chrono::seconds refreshReuseWindow, Clock clock = {});

    // Nothing when the address is taken. Addresses are compared in lower case.
    Result<std::optional<Account>> addAccount(const QString& email, const QByteArray& passwordHash);
    Result<std::optional<Account>> accountByEmail(const QString& email);
    Result<std::vector<Account>> allAccounts();
    // False when there was no such account.
    Result<bool> removeAccount(const QString& email);

    Result<IssuedSession> startSession(const Account& account);
    // The next session of a refresh token; nothing when the token is unknown or its reuse
    // ended the session.
    Result<std::optional<IssuedSession>> refresh(const QByteArray& refreshToken);
    // Forgets refresh tokens rotated more than `age` ago. A reuse of one is then refused as
    // unknown rather than ending its session; long after its rotation that costs nothing, and
    // the table no longer grows with every refresh. The number forgotten.
    Result<int> forgetRotatedTokens(std::chrono::seconds age);
    // The claims of an access token that verifies, has not expired and whose session lives.
    std::optional<TokenClaims> authenticate(const QByteArray& accessToken);
    enum class Scope { global, local, others };
    Result<void> signOut(const TokenClaims& claims, Scope scope);

    // Links the device to `userID`, taking it from any other account.
    Result<void> registerDevice(const QString& userID, const QString& deviceID, const QString& name,
                                const QString& platform);
    // Marks the caller's device revoked; false when the caller has no such device.
    Result<bool> unregisterDevice(const QString& userID, const QString& deviceID);
    Result<std::vector<DeviceRow>> devicesOf(const QString& userID, const DeviceOrder& order);
    Result<void> renameDevice(const QString& userID, const QString& deviceID, const QString& name);
    Result<std::vector<DeviceRow>> allDevices();
    // By the row id or the device id; false when there is no such device.
    Result<bool> revokeDevice(const QString& idOrDeviceID);

    // The owner of a registered, unrevoked device, or nothing.
    std::optional<QString> activeDeviceOwner(const QString& deviceID);

    qint64 now() const { return clock_(); }

    bool admitsHost(const QString& room) override;
    std::optional<QString> admitsClient(const QString& room, const QString& accessToken) override;

private:
    Result<QByteArray> insertRefreshToken(const QString& sessionID);
    IssuedSession issue(const Account& account, const QString& sessionID, QByteArray refreshToken);
    Result<std::optional<Account>> accountByID(const QString& id);

    Database& database_;
    AccessTokens tokens_;
    std::chrono::seconds tokenLifetime_;
    std::chrono::seconds reuseWindow_;
    Clock clock_;
};

}  // namespace tovari::server
