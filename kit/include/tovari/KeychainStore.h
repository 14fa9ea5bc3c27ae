#pragma once

#include "tovari/Result.h"

#include <QString>

#include <chrono>
#include <utility>

// Generic-password items in the user's keyring (the Secret Service), under the service of
// the application identifier. There is no plaintext fallback.
//
// Any thread. Every call blocks its caller, for at most `kTimeout`, while one long-lived thread
// makes the keyring calls one at a time in the order they were asked for. A call whose caller
// gave up before its turn is never made. One under way when its caller gave up is cancelled,
// yet may still take effect at the keyring (D-Bus cannot recall a message already sent); it
// does so before any call asked for after it, so a later write is never overtaken by an
// earlier one. A locked keyring is reported, never unlocked: an unlock prompt could not be
// answered within the bound.
namespace tovari::KeychainStore {

// Upper bound of every keyring call. A hung keyring must not hold up the host.
inline constexpr std::chrono::milliseconds kTimeout{5000};

// What a read found.
struct Lookup {
    enum class Status {
        found,        // `text` is the item
        absent,       // the keyring answered: there is no such item
        unavailable,  // there is no keyring at all: no session bus, or no Secret Service on it
        failed,       // a keyring is there but gave no answer: locked, refused, timed out, or
                      // an item whose bytes are not UTF-8 text
    };

    Status status = Status::absent;
    QString text;         // `found` only
    QString description;  // `unavailable` and `failed` only: why, fit for a log line

    static Lookup found(QString text) { return {Status::found, std::move(text), {}}; }
    static Lookup absent() { return {Status::absent, {}, {}}; }
    static Lookup unavailable(QString description) { return {Status::unavailable, {}, std::move(description)}; }
    static Lookup failed(QString description) { return {Status::failed, {}, std::move(description)}; }

    bool operator==(const Lookup&) const = default;
};

// The item under `account`. Only `absent` says that nothing is stored: after `failed` the
// item may well exist, so the caller must not replace or delete it on that account.
Lookup string(const QString& account);

// Stores `value` under `account`, replacing an existing item in place.
Result<void> set(const QString& value, const QString& account);

// Deletes the item under `account`, if there is one; succeeds when the keyring now holds none.
Result<void> remove(const QString& account);

}  // namespace tovari::KeychainStore
