/*
 * Checks DeviceIdentity's pure helpers and the choice obtainSecret makes. Generated secrets and
 * client IDs must be 64 lowercase hex digits and must differ from each other. deviceID must be a
 * fixed digest of the secret's UTF-8 bytes. obtainSecret is driven through RecordingStorage, a
 * fake keyring whose read and write answers are set per case and whose every access is logged, so
 * each case checks both the outcome and exactly which reads and writes happened.
 */
#include "tovari/DeviceIdentity.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace tovari {
namespace {

// Anchored at both ends, so a 63- or 65-digit string or any uppercase digit fails. The expression
// is static, so it is compiled once for all calls.
bool isLowercaseHex64(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

TEST(DeviceIdentity, GeneratedSecretsAreDistinct64DigitLowercaseHex)
{
    const QString a = DeviceIdentity::generateSecret().value();
    const QString b = DeviceIdentity::generateSecret().value();
    const QString client = DeviceIdentity::generateClientID().value();
    EXPECT_TRUE(isLowercaseHex64(a)) << a.toStdString();
    EXPECT_TRUE(isLowercaseHex64(b)) << b.toStdString();
    EXPECT_TRUE(isLowercaseHex64(client)) << client.toStdString();
    // Only pairwise inequality is checked; with 64 hex digits, that is 256 bits, a match would
    // point to a fixed or reused source rather than chance.
    EXPECT_NE(a, b);
    EXPECT_NE(a, client);
}

TEST(DeviceIdentity, DeviceIDIsSha256OfUtf8InLowercaseHex)
{
    // Expected digests are Latin-1 hex text so they compare directly with deviceID's QString. The
    // non-ASCII case uses a character whose UTF-8 bytes differ from its single Latin-1 byte, so
    // hashing any other encoding fails it.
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
    // Two calls on one random secret must agree, so deviceID keeps no state between calls.
    const QString secret = DeviceIdentity::generateSecret().value();
    EXPECT_EQ(DeviceIdentity::deviceID(secret), DeviceIdentity::deviceID(secret));
}

// Storage that answers reads and writes as told, and records every access.
struct RecordingStorage {
    // By default reads answer absent and writes succeed; the "absent: generated and stored" case
    // passes {} and expects a kept secret, which shows a default Result<void> is success.
    KeychainStore::Lookup lookup = KeychainStore::Lookup::absent();
    Result<void> writeResult;
    QStringList reads;
    QList<std::pair<QString, QString>> writes;

    // The lambdas capture this, so the returned SecretStorage must not outlive its
    // RecordingStorage; the loop builds a fresh one per case.
    DeviceIdentity::SecretStorage storage()
    {
        return {
            [this](const QString& account) {
                reads.append(account);
                return lookup;
            },
            [this](const QString& value, const QString& account) {
                writes.append({value, account});
                return writeResult;
            },
        };
    }
};

// Each thing the keyring can answer, and what the host then uses as its secret and writes.
// A write follows only a keyring that answered "none stored"; a failed read makes no secret.
TEST(DeviceIdentity, ObtainSecretActsOnWhatTheKeyringAnswered)
{
    using KeychainStore::Lookup;
    using Source = DeviceIdentity::ObtainedSecret::Source;
    // The account obtainSecret must use; reads or writes under any other name fail the access
    // checks below.
    const QString account = QStringLiteral("host-device-secret");
    // A marker, never a real secret: where a case expects it, only the shape of the obtained
    // secret is checked, since a generated one cannot be predicted.
    const QString generated = QStringLiteral("(generated)");
    const struct {
        const char* name;
        std::optional<QString> environment;
        Lookup lookup;
        Result<void> writeResult;
        // The outcome: a source and secret, or the failure's description.
        std::optional<Source> source;
        QString secret;  // `generated`: 64 new hex digits
        QString reasonOrFailure;
        bool reads;
        bool writes;
    } cases[] = {
        {"environment wins, even over a stored one; storage untouched", QStringLiteral("not hex"),
         Lookup::found(QStringLiteral("from-keychain")), {}, Source::environment, QStringLiteral("not hex"), {}, false,
         false},
        {"found", std::nullopt, Lookup::found(QStringLiteral("stored-secret")), {}, Source::keychain,
         QStringLiteral("stored-secret"), {}, true, false},
        {"absent: generated and stored", std::nullopt, Lookup::absent(), {}, Source::stored, generated, {}, true, true},
        {"no keyring at all: generated, not kept, nothing written", std::nullopt,
         Lookup::unavailable(QStringLiteral("No D-Bus session bus")), {}, Source::notKept, generated,
         QStringLiteral("No D-Bus session bus"), true, false},
        {"read failed: no secret, nothing written", std::nullopt,
         Lookup::failed(QStringLiteral("The keyring is locked")), {}, std::nullopt, {},
         QStringLiteral("The device secret could not be read from the keyring: The keyring is locked"), true, false},
        {"timed out: no secret, nothing written", std::nullopt,
         Lookup::failed(QStringLiteral("The keyring did not answer within 5 s")), {}, std::nullopt, {},
         QStringLiteral("The device secret could not be read from the keyring: The keyring did not answer within 5 s"),
         true, false},
        {"write refused: generated, not kept", std::nullopt, Lookup::absent(),
         Error{QStringLiteral("Cannot create an item in a locked collection")}, Source::notKept, generated,
         QStringLiteral("Cannot create an item in a locked collection"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStorage storage;
        storage.lookup = c.lookup;
        storage.writeResult = c.writeResult;
        QMap<QString, QString> variables;
        if (c.environment)
            variables.insert(QStringLiteral("TOVARI_DEVICE_SECRET"), *c.environment);
        // TOVARI_DEVICE_SECRET is set only in the first case, where its non-hex value is taken as
        // given and storage is never read.
        const auto obtained = DeviceIdentity::obtainSecret(Environment(variables), storage.storage());

        // A case without a source expects obtainSecret to fail, and reasonOrFailure then holds the
        // whole error text, including the prefix naming the failed keyring read.
        if (!c.source) {
            ASSERT_FALSE(obtained.ok());
            EXPECT_EQ(obtained.error().description, c.reasonOrFailure);
        } else {
            ASSERT_TRUE(obtained.ok()) << obtained.error().description.toStdString();
            EXPECT_EQ(obtained->source, *c.source);
            if (c.secret == generated)
                EXPECT_TRUE(isLowercaseHex64(obtained->secret)) << obtained->secret.toStdString();
            else
                EXPECT_EQ(obtained->secret, c.secret);
            // Empty for keychain and stored sources; for notKept it carries the keyring's or the
            // write's own message unchanged, such as "No D-Bus session bus".
            EXPECT_EQ(obtained->notKeptReason, c.reasonOrFailure);
        }
        EXPECT_EQ(storage.reads, c.reads ? QStringList{account} : QStringList{});
        if (c.writes) {
            // Exactly one write, whose value must equal the secret returned, so using one
            // generated secret and storing another fails; the write-refused case still counts its
            // one attempt.
            ASSERT_EQ(storage.writes.size(), 1);
            ASSERT_TRUE(obtained.ok());
            EXPECT_EQ(storage.writes.front(), std::make_pair(obtained->secret, account))
                << "the secret in use is the one written";
        } else {
            EXPECT_TRUE(storage.writes.isEmpty());
        }
    }
}

}  // namespace
}  // namespace tovari
