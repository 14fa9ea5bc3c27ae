#include "tovari/DeviceIdentity.h"

#include "tovari/KeychainStore.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

namespace tovari::DeviceIdentity {

Result<QString> generateSecret()
{
    std::array<unsigned char, 32> bytes{};
    // Never a weaker fallback: an identity made from guessable bytes could be taken over.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return Error{QStringLiteral("The system's secure random source failed; no device identity was made")};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
}

Result<QString> generateClientID()
{
    return generateSecret();
}

QString deviceID(const QString& secret)
{
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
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
    case KeychainStore::Lookup::Status::absent:
        break;
    }
    auto generated = generateSecret();
    if (!generated)
        return generated.error();
    QString secret = std::move(generated).value();
    // Nothing to write to; a write is made only after the keyring said it holds none.
    if (stored.status == KeychainStore::Lookup::Status::unavailable)
        return ObtainedSecret{std::move(secret), ObtainedSecret::Source::notKept, stored.description};
    const Result<void> written = storage.write(secret, account);
    if (!written)
        return ObtainedSecret{std::move(secret), ObtainedSecret::Source::notKept, written.error().description};
    return ObtainedSecret{std::move(secret), ObtainedSecret::Source::stored, {}};
}

}  // namespace tovari::DeviceIdentity
