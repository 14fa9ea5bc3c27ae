#include "tovari/DeviceIdentity.h"

#include "tovari/KeychainStore.h"

#include <QByteArray>
#include <QtGlobal>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace tovari::DeviceIdentity {

QString generateSecret()
{
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        qFatal("secure random source failed; refusing to make a device identity from weak bytes");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

QString generateClientID()
{
    return generateSecret();
}

QString deviceID(const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(utf8.constData(), static_cast<size_t>(utf8.size()), digest.data(), &length, EVP_sha256(), nullptr)
        != 1)
        qFatal("SHA-256 unavailable");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(length)).toHex());
}

bool isDeviceIDOf(const QString& candidate, const QString& secret)
{
    const QString expected = deviceID(secret);
    // The length is no secret: every identifier has 64 digits.
    return candidate.size() == expected.size()
           && CRYPTO_memcmp(candidate.constData(), expected.constData(),
                            static_cast<std::size_t>(expected.size()) * sizeof(QChar))
                  == 0;
}

SecretStorage SecretStorage::keychain()
{
    return SecretStorage{
        [](const QString& account) { return KeychainStore::string(account); },
        [](const QString& value, const QString& account) { return KeychainStore::set(value, account); },
    };
}

Result<ObtainedSecret> obtainSecret(const Environment& environment, const SecretStorage& storage)
{
    if (auto secret = environment.value(QLatin1String(EnvVar::kDeviceSecret)))
        return ObtainedSecret{*secret, ObtainedSecret::Source::environment, {}};
    const QString account = QLatin1String(kSecretAccount);
    KeychainStore::Lookup stored = storage.read(account);
    switch (stored.status) {
    case KeychainStore::Lookup::Status::found:
        return ObtainedSecret{std::move(stored.text), ObtainedSecret::Source::keychain, {}};
    case KeychainStore::Lookup::Status::failed:
        return Error{
            QStringLiteral("The device secret could not be read from the keyring: %1").arg(stored.description)};
    case KeychainStore::Lookup::Status::unavailable:
        // Nothing to write to; a write is made only after the keyring said it holds none.
        return ObtainedSecret{generateSecret(), ObtainedSecret::Source::notKept, stored.description};
    case KeychainStore::Lookup::Status::absent:
        break;
    }
    QString secret = generateSecret();
    const Result<void> written = storage.write(secret, account);
    if (!written)
        return ObtainedSecret{std::move(secret), ObtainedSecret::Source::notKept, written.error().description};
    return ObtainedSecret{std::move(secret), ObtainedSecret::Source::stored, {}};
}

}  // namespace tovari::DeviceIdentity
