// A real gnome-keyring of the test's own, locked the way a user or a screen lock locks it: an
// item that is there but cannot be read is never taken for a missing one. Each step runs in
// keychain_probe, a fresh process against that keyring.
#include "PrivateKeyring.h"

#include "tovari/DeviceIdentity.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

using test::detailOf;
using test::outcomeOf;
using test::probe;

const QString kAccount = QString::fromLatin1(DeviceIdentity::kSecretAccount);

TEST(KeychainLockedTest, TheDeviceSecretOfALockedKeyringIsNeitherReplacedNorLost)
{
    test::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.startBus());
    ASSERT_TRUE(keyring.startKeyring());

    // First run: none kept, so a new one is made and stored; the next run finds it.
    QStringList lines = probe(keyring.address(), {QStringLiteral("read:") + kAccount, QStringLiteral("secret"),
                                                  QStringLiteral("secret")});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("absent"));
    ASSERT_EQ(outcomeOf(lines[1]), QStringLiteral("stored")) << lines[1].toStdString();
    const QString secret = detailOf(lines[1]);
    EXPECT_EQ(lines[2], QStringLiteral("keychain ") + secret);

    // Locked: the read fails, no secret is made, and the keyring refuses writes anyway.
    ASSERT_TRUE(keyring.lockDefaultCollection());
    lines = probe(keyring.address(), {QStringLiteral("read:") + kAccount, QStringLiteral("secret"),
                                      QStringLiteral("write:") + kAccount + QStringLiteral("=intruder")});
    ASSERT_EQ(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(detailOf(line).contains(QLatin1String("locked"))) << line.toStdString();
    EXPECT_EQ(outcomeOf(lines[0]), QStringLiteral("failed"));
    EXPECT_EQ(outcomeOf(lines[1]), QStringLiteral("failure"));
    EXPECT_EQ(outcomeOf(lines[2]), QStringLiteral("refused"));

    // Unlocked again (a restart unlocks the login collection): the same secret, the same room.
    keyring.stopKeyring();
    ASSERT_TRUE(keyring.startKeyring());
    lines = probe(keyring.address(), {QStringLiteral("secret")});
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("keychain ") + secret);
}

}  // namespace
}  // namespace tovari
