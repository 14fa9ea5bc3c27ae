#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovari::server {

// What a verified access token says.
struct TokenClaims {
    QString userID;     // "sub"
    QString email;      // "email"
    QString sessionID;  // "session_id"
    std::int64_t expiresAt = 0;  // "exp", Unix seconds

    bool operator==(const TokenClaims&) const = default;
};

// Access tokens: JWTs signed with HMAC-SHA-256 under the server's key. A token is accepted
// only with exactly the header this class writes (so never "alg":"none" nor another
// algorithm), a matching signature (compared in constant time) and an expiry in the future.
class AccessTokens {
public:
    // `key` must hold at least 32 bytes.
    explicit AccessTokens(QByteArray key) : key_(std::move(key)) {}

    QByteArray issue(const TokenClaims& claims) const;
    // The claims of a good token that has not expired at `now` (Unix seconds).
    std::optional<TokenClaims> verify(const QByteArray& token, std::int64_t now) const;

private:
    QByteArray sign(const QByteArray& signingInput) const;

    QByteArray key_;
};

}  // namespace tovari::server
