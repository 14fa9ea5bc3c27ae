#pragma once

#include "tovari/Environment.h"

#include <QString>

#include <functional>
#include <optional>

namespace tovari::DeviceIdentity {

// Keychain account under which the device secret is kept.
inline constexpr char kSecretAccount[] = "host-device-secret";

// 32 bytes from the secure random source as 64 lowercase hexadecimal digits. A failing
// random source ends the process: an identity made from weak bytes could be guessed.
QString generateSecret();
// A client device identifier: same form, same algorithm.
QString generateClientID();

// Lowercase hexadecimal SHA-256 of the text's UTF-8 bytes; any text is accepted.
QString deviceID(const QString& secret);
// Whether `candidate` is exactly deviceID(secret) (so 64 lowercase hex digits). Compared in
// constant time: a comparison that stops at the first difference tells how much of a guess
// is right.
bool isDeviceIDOf(const QString& candidate, const QString& secret);

// Where the secret is kept between runs; the keychain unless a test says otherwise.
struct SecretStorage {
    std::function<std::optional<QString>(const QString& account)> read;
    std::function<bool(const QString& value, const QString& account)> write;

    static SecretStorage keychain();
};

// The secret for this run: "TOVARI_DEVICE_SECRET" when set (used unchanged, storage
// untouched); else the stored one; else a new one, stored at once (a refused store is
// ignored and the new secret serves this run).
QString obtainSecret(const Environment& environment, const SecretStorage& storage = SecretStorage::keychain());

}  // namespace tovari::DeviceIdentity
