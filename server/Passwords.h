#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovari::server::passwords {

// Argon2id at 19 MiB, two passes, one lane: about 25 ms per hash on one core here. Both calls
// take that long, so they run off the main thread.
inline constexpr unsigned kMemoryKiB = 19 * 1024;
inline constexpr unsigned kPasses = 2;

// The encoded hash ($argon2id$v=19$m=…,t=…,p=1$salt$hash) of `password` with a fresh salt;
// nothing when the random source or the library failed.
std::optional<QByteArray> hash(const QString& password);

// Whether `password` matches `encoded`; the parameters are read from the encoded hash.
bool verify(const QByteArray& encoded, const QString& password);

}  // namespace tovari::server::passwords
