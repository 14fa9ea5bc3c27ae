// Sessions and refresh tokens over a real SQLite file, on a clock the test sets.
#include "Accounts.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace tovari::server {
namespace {

using namespace std::chrono_literals;

// Fixture: each test gets a fresh SQLite file in a temporary folder and one account. The clock
// Accounts reads is the member now_, so a test moves time by adding seconds to it instead of
// sleeping.
class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        auto opened = Database::openSqlite(folder_.filePath(QStringLiteral("test.sqlite3")));
        ASSERT_TRUE(opened) << opened.error().description.toStdString();
        database_ = std::move(*opened);
        // Accounts gets the database, AccessTokens with a fixed 32-byte key, 60s, 10s and the test
        // clock. The tests below show 60s acting as the access token lifetime (valid 59 s later,
        // not 60) and 10s as the window in which a rotated refresh token may be reused.
        accounts_ = std::make_unique<Accounts>(*database_, AccessTokens(QByteArray(32, 'k')), 60s, 10s,
                                               [this] { return now_; });
        // The address is given mixed-case and the first test expects it stored lowercased.
        // addAccount yields a Result holding an optional, and both must hold here; the optional is
        // empty when the address is already taken.
        auto added = accounts_->addAccount(QStringLiteral("Ana@Example.org"), "hash");
        ASSERT_TRUE(added && *added);
        account_ = **added;
    }

    // Collapses a refresh result to its new refresh token, or to an empty array when the call
    // failed or refused the token. Tests can then check a refusal with isEmpty().
    QByteArray refreshOf(const Result<std::optional<IssuedSession>>& result)
    {
        return result && *result ? (*result)->refreshToken : QByteArray();
    }

    QTemporaryDir folder_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<Accounts> accounts_;
    Account account_;
    // The value is in seconds, as the tests step it against the 60s lifetime. It only matters
    // relative to itself, so its start is arbitrary.
    qint64 now_ = 1'000'000;
};

TEST_F(AccountsTest, AddressesAreOneAccountWhateverTheirCase)
{
    EXPECT_EQ(account_.email, QStringLiteral("ana@example.org"));
    const auto again = accounts_->addAccount(QStringLiteral("ANA@example.ORG"), "other");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    const auto found = accounts_->accountByEmail(QStringLiteral("ana@EXAMPLE.org"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, account_.id);
}

TEST_F(AccountsTest, AReuseWithinTheWindowGetsTheNextTokenAgainAndOneAfterItEndsTheSession)
{
    const auto session = accounts_->startSession(account_);
    ASSERT_TRUE(session);
    const QByteArray first = session->refreshToken;
    const QByteArray second = refreshOf(accounts_->refresh(first));
    ASSERT_FALSE(second.isEmpty());

    // The window counts as still open exactly 10 seconds after the rotation, so its end is
    // inclusive.
    now_ += 10;  // the last second of the window
    const QByteArray again = refreshOf(accounts_->refresh(first));
    ASSERT_FALSE(again.isEmpty());
    // A reuse inside the window gets a fresh token rather than the one already issued. The earlier
    // successor is withdrawn while the session itself survives.
    EXPECT_NE(again, second);
    EXPECT_TRUE(refreshOf(accounts_->refresh(second)).isEmpty()) << "withdrawn";
    ASSERT_TRUE(accounts_->authenticate(session->accessToken)) << "the session lives on";

    // Now 11 seconds past the rotation, so reusing first counts as a real reuse: it ends the whole
    // session. The access token and the newest refresh token both stop working.
    now_ += 1;  // past the window
    EXPECT_TRUE(refreshOf(accounts_->refresh(first)).isEmpty());
    EXPECT_FALSE(accounts_->authenticate(session->accessToken)) << "the reuse ended the session";
    EXPECT_TRUE(refreshOf(accounts_->refresh(again)).isEmpty());
}

TEST_F(AccountsTest, AccessTokensExpireOnTime)
{
    const auto session = accounts_->startSession(account_);
    ASSERT_TRUE(session);
    now_ += 59;
    EXPECT_TRUE(accounts_->authenticate(session->accessToken));
    now_ += 1;
    EXPECT_FALSE(accounts_->authenticate(session->accessToken));
}

TEST_F(AccountsTest, RotatedTokensAreForgottenAfterTheirAge)
{
    const auto session = accounts_->startSession(account_);
    ASSERT_TRUE(session);
    const QByteArray first = session->refreshToken;
    const QByteArray second = refreshOf(accounts_->refresh(first));
    // first rotated at 1,000,000 and second at 1,003,600. At 1,005,400 with a 3000 s age, first
    // (rotated 5400 s ago) is old enough, second (1800 s ago) is not, and third was never rotated,
    // so the count is 1.
    now_ += 3600;
    const QByteArray third = refreshOf(accounts_->refresh(second));
    ASSERT_FALSE(third.isEmpty());

    now_ += 1800;
    const auto forgotten = accounts_->forgetRotatedTokens(3000s);
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(*forgotten, 1) << "only the first was rotated long enough ago";
    // The forgotten one is unknown now, which ends nothing; the live chain goes on.
    EXPECT_TRUE(refreshOf(accounts_->refresh(first)).isEmpty());
    EXPECT_FALSE(refreshOf(accounts_->refresh(third)).isEmpty());
}

}  // namespace
}  // namespace tovari::server
