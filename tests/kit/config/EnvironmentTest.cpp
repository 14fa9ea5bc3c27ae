/*
 * Checks Environment, built either from a map of variables or from the live process environment.
 * flag() is on only for the exact text "1", value() tells an empty variable from an absent one,
 * and credentials() needs both email and password.
 */
#include "tovari/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovari {
namespace {

// Leading zeros, surrounding spaces, words such as "true" and an empty value all read as off.
TEST(Environment, FlagIsOnOnlyForExactlyOne)
{
    const struct {
        std::optional<QString> value;
        bool on;
    } cases[] = {
        {QStringLiteral("1"), true},   {QStringLiteral("true"), false}, {QStringLiteral("yes"), false},
        {QStringLiteral("01"), false}, {QStringLiteral(""), false},     {QStringLiteral(" 1"), false},
        {QStringLiteral("1 "), false}, {QStringLiteral("0"), false},    {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // For the absent case nothing is inserted, so flag() sees no key at all.
        QMap<QString, QString> variables;
        if (c.value)
            variables.insert(QLatin1String(EnvVar::kAutoApprove), *c.value);
        EXPECT_EQ(Environment(variables).flag(QLatin1String(EnvVar::kAutoApprove)), c.on)
            << "value " << (c.value ? '"' + c.value->toStdString() + '"' : std::string("absent"));
    }
}

TEST(Environment, ValueDistinguishesEmptyFromAbsent)
{
    // value() for kURL must return an empty string, not nullopt. That holds only if kURL names
    // exactly the key written here.
    const Environment environment({{QStringLiteral("TOVARI_URL"), QString()}});
    EXPECT_EQ(environment.value(QLatin1String(EnvVar::kURL)), QString());
    EXPECT_EQ(environment.value(QLatin1String(EnvVar::kEmail)), std::nullopt);
}

TEST(Environment, CredentialsNeedBothEmailAndPassword)
{
    const QString email = QLatin1String(EnvVar::kEmail);
    const QString password = QLatin1String(EnvVar::kPassword);
    EXPECT_FALSE(Environment({{email, QStringLiteral("a@b.c")}}).credentials());
    EXPECT_FALSE(Environment({{password, QStringLiteral("pw")}}).credentials());
    // An empty environment gives no credentials, just as either half alone does.
    EXPECT_FALSE(Environment().credentials());

    const auto both = Environment({{email, QStringLiteral("a@b.c")}, {password, QStringLiteral("pw")}}).credentials();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->email, QStringLiteral("a@b.c"));
    EXPECT_EQ(both->password, QStringLiteral("pw"));
}

TEST(Environment, CurrentReadsTheLiveProcessEnvironment)
{
    // current() reads at call time, so after unsetenv the same key is absent, not merely off.
    ASSERT_EQ(setenv("TOVARI_NO_AUTOSTART", "1", 1), 0);
    EXPECT_TRUE(Environment::current().flag(QLatin1String(EnvVar::kNoAutostart)));
    ASSERT_EQ(unsetenv("TOVARI_NO_AUTOSTART"), 0);
    EXPECT_FALSE(Environment::current().value(QLatin1String(EnvVar::kNoAutostart)));
}

}  // namespace
}  // namespace tovari
