#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovari {

struct BackendUser {
    QString id;
    std::optional<QString> email;

    bool operator==(const BackendUser&) const = default;
};

// A signed-in session of the backend's authentication service.
struct BackendSession {
    QString accessToken;
    QString refreshToken;
    std::int64_t expiresAt = 0;   // Unix seconds
    std::int64_t expiresIn = 0;   // the access token's lifetime when issued, in seconds
    BackendUser user;

    // Reads the service's session answer (also the stored form). `receivedAt` (Unix seconds)
    // dates answers that give only the lifetime. Nothing when a required field is missing.
    static std::optional<BackendSession> decode(const QByteArray& json, std::int64_t receivedAt);
    // The stored form: the service's field names, so that one decoder reads both.
    QByteArray encoded() const;

    bool operator==(const BackendSession&) const = default;
};

}  // namespace tovari
