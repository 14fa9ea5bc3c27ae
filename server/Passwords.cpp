/*
 * Hashes and checks passwords with Argon2id through the reference library. hash draws a fresh
 * 16-byte salt from OpenSSL's random source and returns the library's self-describing encoded
 * string. verify reads cost, salt and hash back out of that string, so it needs none of the
 * constants here.
 */
#include "Passwords.h"

#include <argon2.h>
#include <openssl/rand.h>

namespace tovari::server::passwords {
namespace {
constexpr unsigned kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
}  // namespace

std::optional<QByteArray> hash(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return std::nullopt;
    // The buffer is sized by the library for exactly these parameters and starts as NULs.
    QByteArray encoded(static_cast<qsizetype>(argon2_encodedlen(kPasses, kMemoryKiB, kLanes, kSaltBytes, kHashBytes,
                                                                 Argon2_id)),
                       '\0');
    if (argon2id_hash_encoded(kPasses, kMemoryKiB, kLanes, bytes.constData(), static_cast<std::size_t>(bytes.size()),
                              salt, sizeof salt, kHashBytes, encoded.data(), static_cast<std::size_t>(encoded.size())) !=
        ARGON2_OK)
        return std::nullopt;
    // The library writes a NUL-terminated string that can be shorter than the buffer; cutting at
    // the first NUL drops the padding.
    encoded.truncate(static_cast<qsizetype>(qstrlen(encoded.constData())));
    return encoded;
}

bool verify(const QByteArray& encoded, const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    return argon2id_verify(encoded.constData(), bytes.constData(), static_cast<std::size_t>(bytes.size())) == ARGON2_OK;
}

}  // namespace tovari::server::passwords
