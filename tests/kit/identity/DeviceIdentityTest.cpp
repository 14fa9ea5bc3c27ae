#include "tovari/DeviceIdentity.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace tovari {
namespace {

bool isLowercaseHex64(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

TEST(DeviceIdentity, GeneratedSecretsAreDistinct64DigitLowercaseHex)
{
    const QString a = DeviceIdentity::generateSecret();
    const QString b = DeviceIdentity::generateSecret();
    const QString client = DeviceIdentity::generateClientID();
    EXPECT_TRUE(isLowercaseHex64(a)) << a.toStdString();
    EXPECT_TRUE(isLowercaseHex64(b)) << b.toStdString();
    EXPECT_TRUE(isLowercaseHex64(client)) << client.toStdString();
    EXPECT_NE(a, b);
    EXPECT_NE(a, client);
}

TEST(DeviceIdentity, DeviceIDIsSha256OfUtf8InLowercaseHex)
{
    const struct {
        QString secret;
        const char* digest;
    } cases[] = {
        {QString(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QStringLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QStringLiteral("é"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceIdentity::deviceID(c.secret), QString::fromLatin1(c.digest)) << c.secret.toStdString();
    const QString secret = DeviceIdentity::generateSecret();
    EXPECT_EQ(DeviceIdentity::deviceID(secret), DeviceIdentity::deviceID(secret));
}

// Storage that records every access.
struct RecordingStorage {
    std::optional<QString> stored;
    bool acceptWrites = true;
    QStringList reads;
    QList<std::pair<QString, QString>> writes;

    DeviceIdentity::SecretStorage storage()
    {
        return {
            [this](const QString& account) {
                reads.append(account);
                return stored;
            },
            [this](const QString& value, const QString& account) {
                writes.append({value, account});
                return acceptWrites;
            },
        };
    }
};

TEST(DeviceIdentity, ObtainSecretFromEnvironmentTouchesNoStorage)
{
    RecordingStorage storage;
    storage.stored = QStringLiteral("from-keychain");
    // Used unchanged, even when it is not 64 hex digits.
    const Environment environment({{QStringLiteral("TOVARI_DEVICE_SECRET"), QStringLiteral("not hex")}});
    EXPECT_EQ(DeviceIdentity::obtainSecret(environment, storage.storage()), QStringLiteral("not hex"));
    EXPECT_TRUE(storage.reads.isEmpty());
    EXPECT_TRUE(storage.writes.isEmpty());
}

TEST(DeviceIdentity, ObtainSecretReusesTheStoredOne)
{
    RecordingStorage storage;
    storage.stored = QStringLiteral("stored-secret");
    EXPECT_EQ(DeviceIdentity::obtainSecret(Environment(), storage.storage()), QStringLiteral("stored-secret"));
    EXPECT_EQ(storage.reads, QStringList{QStringLiteral("host-device-secret")});
    EXPECT_TRUE(storage.writes.isEmpty());
}

TEST(DeviceIdentity, ObtainSecretGeneratesAndStoresWhenNoneIsStored)
{
    for (const bool accepted : {true, false}) {
        RecordingStorage storage;
        storage.acceptWrites = accepted;
        const QString secret = DeviceIdentity::obtainSecret(Environment(), storage.storage());
        EXPECT_TRUE(isLowercaseHex64(secret)) << "write accepted: " << accepted;
        ASSERT_EQ(storage.writes.size(), 1);
        EXPECT_EQ(storage.writes.front().first, secret);
        EXPECT_EQ(storage.writes.front().second, QStringLiteral("host-device-secret"));
    }
}

}  // namespace
}  // namespace tovari
