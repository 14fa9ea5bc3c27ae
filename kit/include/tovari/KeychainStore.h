#pragma once

#include <QString>

#include <chrono>
#include <optional>

// Generic-password items in the user's keyring (the Secret Service), under the service of
// the application identifier. There is no plaintext fallback: where no Secret Service
// answers, reads give nothing and writes fail.
namespace tovari::KeychainStore {

// Upper bound of every keyring call. A missing, locked or hung keyring must not hold up
// the host: it reads as "nothing stored" and a refused write.
inline constexpr std::chrono::milliseconds kTimeout{5000};

// The text stored under `account`, or nothing (no item, keyring unavailable or refusing,
// bytes that are not valid UTF-8).
std::optional<QString> string(const QString& account);

// Stores `value` under `account`, replacing an existing item in place; whether the
// keyring accepted it.
bool set(const QString& value, const QString& account);

// Deletes the item under `account`, if there is one; whether the keyring now holds none.
bool remove(const QString& account);

}  // namespace tovari::KeychainStore
