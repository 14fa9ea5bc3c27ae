#pragma once

#include "tovari/Environment.h"
#include "tovari/KeychainStore.h"
#include "tovari/Result.h"

#include <QString>

#include <functional>

namespace tovari::DeviceIdentity {

// Keychain account under which the device secret is kept.
inline constexpr char kSecretAccount[] = "host-device-secret";

// 32 bytes from the secure random source as 64 lowercase hexadecimal digits; an error when
// that source fails (there is no weaker fallback: an identity made from weak bytes could be
// guessed).
Result<QString> generateSecret();
// A client device identifier: same form, same algorithm.
Result<QString> generateClientID();

// Lowercase hexadecimal SHA-256 of the text's UTF-8 bytes; any text is accepted.
QString deviceID(const QString& secret);
// Whether `candidate` is exactly deviceID(secret) (so 64 lowercase hex digits). Compared in
// constant time: a comparison that stops at the first difference tells how much of a guess
// is right.
bool isDeviceIDOf(const QString& candidate, const QString& secret);

// Where the secret is kept between runs; the keychain unless a test says otherwise.
struct SecretStorage {
    std::function<KeychainStore::Lookup(const QString& account)> read;
    std::function<Result<void>(const QString& value, const QString& account)> write;

    static SecretStorage keychain();
};

// This run's secret and where it came from.
struct ObtainedSecret {
    enum class Source {
        environment,  // "TOVARI_DEVICE_SECRET", used unchanged; storage untouched
        keychain,     // the one kept from an earlier run
        stored,       // none was kept: a new one, now kept for the runs after this one
        notKept,      // none was kept and there is no keyring, or it refused the new one: the
                      // new secret serves this run only (a write that timed out may yet land,
                      // and then the next run finds this same secret)
    };

    QString secret;
    Source source = Source::environment;
    QString notKeptReason;  // `notKept` only: why, fit for a log line

    bool operator==(const ObtainedSecret&) const = default;
};

// The secret for this run: "TOVARI_DEVICE_SECRET" when set; else the stored one; else, only
// when the keyring answered that it holds none, or when there is no keyring at all, a new one
// (stored only in the first case). A keyring that is there but could not be read (locked,
// refused, timed out, an item that is not text) is a failure with its description: then no
// secret is made and nothing is written, because the stored secret may well exist and the room
// is the SHA-256 of it — replacing it would move the computer to another room for good. With
// the keychain, blocks for at most a read and a write, each bounded by KeychainStore::kTimeout.
//
// What the application controller does with the outcome:
// - a failure: hosting stays off; it logs one line with the description, and obtains the secret
//   again (reading the keyring anew) at every start of hosting;
// - `notKept`: it hosts with the secret, and logs that the room will change at the next start,
//   and how to keep one: set TOVARI_DEVICE_SECRET, or run a Secret Service keyring.
Result<ObtainedSecret> obtainSecret(const Environment& environment,
                                    const SecretStorage& storage = SecretStorage::keychain());

}  // namespace tovari::DeviceIdentity
