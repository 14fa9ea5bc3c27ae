// The keyring as it is when there is none, or when it never answers: no session bus, a bus
// without any Secret Service, and a Secret Service that drops every call. Each case runs
// keychain_probe in a fresh process against a bus of its own.
#include "PrivateKeyring.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

using test::detailOf;
using test::outcomeOf;
using test::probe;

const QStringList kReadWriteObtain = {QStringLiteral("read:unavailable-test"),
                                      QStringLiteral("write:unavailable-test=probe-value"), QStringLiteral("secret")};

// Without any keyring, reads say so, writes are refused, and the device secret is a new one
// that serves this run only — with the reason, for the log line that says the room will change.
TEST(KeychainUnavailableTest, WithoutAKeyringNothingIsKeptAndTheSecretServesThisRunOnly)
{
    test::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.startBus());
    const struct {
        const char* name;
        QString address;
        const char* reason;
    } cases[] = {
        {"no session bus", keyring.deadAddress(), "No D-Bus session bus"},
        {"bus without a Secret Service", keyring.address(), "not provided by any .service files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList lines = probe(c.address, kReadWriteObtain);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(outcomeOf(lines[0]), QStringLiteral("unavailable")) << lines[0].toStdString();
        EXPECT_TRUE(detailOf(lines[0]).contains(QLatin1String(c.reason))) << lines[0].toStdString();
        EXPECT_EQ(outcomeOf(lines[1]), QStringLiteral("refused")) << lines[1].toStdString();
        EXPECT_EQ(outcomeOf(lines[2]), QStringLiteral("notKept")) << lines[2].toStdString();
        EXPECT_TRUE(detailOf(lines[2]).contains(QLatin1String(c.reason))) << lines[2].toStdString();
    }
}

// A keyring that is there but never answers is cut off at the time-out, and is a failure, not
// an empty keyring: no device secret is made, so none can be written over the real one.
TEST(KeychainUnavailableTest, ASecretServiceThatNeverAnswersIsAFailureWithinTheBound)
{
    test::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.startBus());
    ASSERT_TRUE(keyring.muteSecretService());
    // The write waits behind the read that still hangs, and is given up in its turn.
    const QStringList lines =
        probe(keyring.address(), {QStringLiteral("secret"), QStringLiteral("write:unavailable-test=probe-value")});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(outcomeOf(lines[0]), QStringLiteral("failure")) << lines[0].toStdString();
    EXPECT_TRUE(detailOf(lines[0]).contains(QLatin1String("did not answer within 5 s"))) << lines[0].toStdString();
    EXPECT_EQ(outcomeOf(lines[1]), QStringLiteral("refused")) << lines[1].toStdString();
}

}  // namespace
}  // namespace tovari
