#include "tovari/AccountStore.h"

#include "backend/BackendClient.h"
#include "platform/secret/GenericPasswordSchema.h"
#include "tovari/AppInfo.h"
#include "tovari/KeychainStore.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "FakeBackend.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <memory>

namespace tovari {
namespace {

using test::awaitTask;

const QString kAlice = QStringLiteral("alice@example.org");
const QString kPassword = QStringLiteral("correct horse");

// The session kept in the real keyring between two stores, as between two launches.
class AccountSessionKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveKeyring());
        backend_.addUser(kAlice, kPassword);
    }

    void TearDown() override
    {
        if (!storageKey_.isEmpty())
            (void)KeychainStore::remove(storageKey_);
        EXPECT_TRUE(backend_.problems().isEmpty()) << backend_.problems().join(u'\n').toStdString();
    }

    std::unique_ptr<AccountStore> makeStore(std::optional<QString> memSession = std::nullopt)
    {
        QMap<QString, QString> variables{{QStringLiteral("TOVARI_SUPABASE_URL"), backend_.url().toString()},
                                         {QStringLiteral("TOVARI_SUPABASE_KEY"), backend_.apiKey()}};
        if (memSession)
            variables.insert(QStringLiteral("TOVARI_MEM_SESSION"), *memSession);
        auto store = std::make_unique<AccountStore>(Environment(variables));
        storageKey_ = BackendClient::storageKeyFor(backend_.url());
        return store;
    }

    // A launch after a signed-in one: the store has read and applied the stored session.
    std::unique_ptr<AccountStore> relaunch(std::optional<QString> memSession = std::nullopt)
    {
        auto store = makeStore(std::move(memSession));
        awaitTask(store->refresh());
        return store;
    }

    void signInAndQuit()
    {
        auto first = makeStore();
        awaitTask(first->signIn(kAlice, kPassword));
        ASSERT_TRUE(first->isSignedIn());
    }

    test::FakeBackend backend_;
    QString storageKey_;
};

TEST_F(AccountSessionKeyringTest, SessionSurvivesIntoTheNextStore)
{
    signInAndQuit();
    auto second = relaunch();
    EXPECT_TRUE(second->isSignedIn());
    EXPECT_EQ(second->email(), kAlice);
    EXPECT_NO_THROW(awaitTask(second->myDevices()));

    // Signing out removes the stored session: the launch after it begins signed out.
    awaitTask(second->signOut());
    EXPECT_EQ(KeychainStore::string(storageKey_).status, KeychainStore::Lookup::Status::absent);
    EXPECT_FALSE(relaunch()->isSignedIn());
}

TEST_F(AccountSessionKeyringTest, OnlyExactlyOneKeepsTheSessionInMemory)
{
    signInAndQuit();
    EXPECT_FALSE(relaunch(QStringLiteral("1"))->isSignedIn());
    for (const QString& other : {QStringLiteral("true"), QStringLiteral("0"), QString()}) {
        SCOPED_TRACE(other.toStdString());
        EXPECT_TRUE(relaunch(other)->isSignedIn());
    }
}

TEST_F(AccountSessionKeyringTest, AnExpiredStoredSessionIsRefreshedBeforeUse)
{
    backend_.setTokenLifetime(std::chrono::seconds(2));
    signInAndQuit();
    test::runEventLoopFor(std::chrono::milliseconds(2500));  // its access token is dead now

    auto second = relaunch();
    EXPECT_TRUE(second->isSignedIn());
    EXPECT_GE(backend_.count(QStringLiteral("/auth/v1/token"), QStringLiteral("refresh_token")), 1);
    EXPECT_NO_THROW(awaitTask(second->myDevices()));
    EXPECT_EQ(backend_.expiredTokenRefusals(), 0);
}

TEST_F(AccountSessionKeyringTest, AStoredSessionRevokedElsewhereEndsSignedOut)
{
    backend_.setTokenLifetime(std::chrono::seconds(2));
    signInAndQuit();
    {
        // Signed out everywhere from another device: every refresh token of the account dies.
        auto elsewhere = makeStore(QStringLiteral("1"));
        awaitTask(elsewhere->signIn(kAlice, kPassword));
        awaitTask(elsewhere->signOut());
    }
    test::runEventLoopFor(std::chrono::milliseconds(2500));

    auto next = relaunch();
    EXPECT_FALSE(next->isSignedIn());
    EXPECT_EQ(KeychainStore::string(storageKey_).status, KeychainStore::Lookup::Status::absent)
        << "the dead session is not kept";
}

// A session item that the keyring holds but cannot give as text is a failed read, not a missing
// session: the start is signed out and leaves the item alone, since the keyring accepts writes
// and deletions all the same.
TEST_F(AccountSessionKeyringTest, AStartThatCannotReadTheStoredSessionLeavesItAlone)
{
    makeStore();  // for the storage key
    static const char bytes[] = "\xff\xfe\x80 not text";
    SecretValue* value = secret_value_new(bytes, sizeof bytes - 1, "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(
        secret::genericPasswordSchema(), SECRET_COLLECTION_DEFAULT, "unreadable session", value, nullptr, &error,
        "service", AppInfo::kIdentifier, "account", storageKey_.toUtf8().constData(), nullptr);
    secret_value_unref(value);
    ASSERT_TRUE(stored) << (error ? error->message : "");

    EXPECT_FALSE(relaunch()->isSignedIn());
    const KeychainStore::Lookup after = KeychainStore::string(storageKey_);
    EXPECT_EQ(after.status, KeychainStore::Lookup::Status::failed) << "the item is gone or replaced";
}

}  // namespace
}  // namespace tovari
