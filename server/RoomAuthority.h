#pragma once

#include <QString>

#include <optional>

namespace tovari::server {

// Who may join which room, when the server keeps accounts. The rooms have already checked
// that a host's proof belongs to its room.
class RoomAuthority {
public:
    virtual ~RoomAuthority() = default;

    // Whether `room` is the identifier of a registered, unrevoked device.
    virtual bool admitsHost(const QString& room) = 0;
    // The verified e-mail address of `accessToken` when it is a live token of the account
    // that owns the device `room`; nothing otherwise.
    virtual std::optional<QString> admitsClient(const QString& room, const QString& accessToken) = 0;
};

}  // namespace tovari::server
