/*
 * Exercises the account store against a fake backend: signing in and up, signing out, listing,
 * registering, renaming and unregistering devices, replacing tokens, and the failures a bad
 * backend address gives. Each test builds stores through makeStore, which points the store at the
 * fake's address and key through an Environment and keeps the session in memory, so no keyring is
 * touched. Store calls return tasks: awaitTask runs one to its result on the event loop, and
 * failureOf gives the message it failed with. The fake records every request, so tests check the
 * wire form through requests(), and TearDown fails any test during which the fake noted a problem.
 */
#include "tovari/AccountStore.h"

#include "tovari/DeviceIdentity.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "FakeBackend.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <memory>

namespace tovari {
namespace {

using nlohmann::json;
using test::awaitTask;
using test::failureOf;
using test::FakeBackend;

const QString kAlice = QStringLiteral("alice@example.org");
const QString kAlicePassword = QStringLiteral("correct horse");

class AccountStoreTest : public ::testing::Test {
protected:
    // Alice exists before each test starts, so every store can sign in as her unless a test adds
    // another user.
    void SetUp() override { backend_.addUser(kAlice, kAlicePassword); }

    // The fake collects what it found wrong in the requests it served; anything left at the end
    // fails the test, one problem per line.
    void TearDown() override { EXPECT_TRUE(backend_.problems().isEmpty()) << backend_.problems().join(u'\n').toStdString(); }

    // A store on the fake backend whose session lives in memory only.
    std::unique_ptr<AccountStore> makeStore(QMap<QString, QString> overrides = {})
    {
        // TOVARI_MEM_SESSION set to "1" keeps the session in memory only; the keyring test shows
        // that no other value does this.
        QMap<QString, QString> variables{{QStringLiteral("TOVARI_SUPABASE_URL"), backend_.url().toString()},
                                         {QStringLiteral("TOVARI_SUPABASE_KEY"), backend_.apiKey()},
                                         {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")}};
        // QMap::insert with a map replaces equal keys, so overrides win: a test can swap the
        // fake's address for an empty or plain-http one.
        variables.insert(overrides);
        return std::make_unique<AccountStore>(Environment(variables));
    }

    std::unique_ptr<AccountStore> signedInStore()
    {
        auto store = makeStore();
        awaitTask(store->signIn(kAlice, kAlicePassword));
        // EXPECT rather than ASSERT, because ASSERT only returns from void functions; after a
        // failed sign-in the store is still returned and the test goes on with it.
        EXPECT_TRUE(store->isSignedIn());
        return store;
    }


    FakeBackend backend_;
};

TEST_F(AccountStoreTest, SignInSucceedsAndAFailedOneChangesNothing)
{
    auto store = makeStore();
    EXPECT_FALSE(store->isSignedIn());

    // A wrong password fails with the service's own message, and the store stays signed out with
    // no email.
    EXPECT_EQ(failureOf(store->signIn(kAlice, QStringLiteral("wrong"))), QStringLiteral("Invalid login credentials"));
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->email());

    int signedInChanges = 0;
    int emailChanges = 0;
    // The counts are checked as at least one below, so a sign-in that emits a change more than
    // once still passes.
    QObject::connect(store.get(), &AccountStore::isSignedInChanged, [&] { ++signedInChanges; });
    QObject::connect(store.get(), &AccountStore::emailChanged, [&] { ++emailChanges; });
    awaitTask(store->signIn(kAlice, kAlicePassword));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->email(), kAlice);
    EXPECT_EQ(store->property("email").toString(), kAlice);
    EXPECT_GE(signedInChanges, 1);
    EXPECT_GE(emailChanges, 1);

    // The service's documented form: the password grant, the key twice, a JSON body.
    const test::HttpRequest& signIn = backend_.requests().back();  // nothing follows a sign-in on a memory session
    EXPECT_EQ(signIn.path, QStringLiteral("/auth/v1/token"));
    EXPECT_EQ(signIn.method, "POST");
    EXPECT_EQ(signIn.queryValue(QStringLiteral("grant_type")), QStringLiteral("password"));
    // Before a sign-in there is no user token, so the bearer is the API key itself.
    EXPECT_EQ(signIn.header("authorization"), "Bearer " + backend_.apiKey().toUtf8());
    EXPECT_EQ(json::parse(signIn.body.toStdString()), (json{{"email", kAlice.toStdString()}, {"password", kAlicePassword.toStdString()}}));

    // A failed sign-in as another user keeps the current session: the store is still Alice's
    // afterwards.
    backend_.addUser(QStringLiteral("bob@example.org"), QStringLiteral("bobs password"));
    EXPECT_EQ(failureOf(store->signIn(QStringLiteral("bob@example.org"), QStringLiteral("nope"))),
              QStringLiteral("Invalid login credentials"));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->email(), kAlice);
}

TEST_F(AccountStoreTest, SignUpSignsInOnlyWhenTheServiceAnswersWithASession)
{
    auto store = makeStore();
    // signUp returns whether the service answered with a session; with confirmation at once it
    // does, and the store is signed in as the new user.
    EXPECT_TRUE(awaitTask(store->signUp(QStringLiteral("new@example.org"), QStringLiteral("a good password"))));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->email(), QStringLiteral("new@example.org"));

    auto other = makeStore();
    // With confirmation pending the service returns no session, so signUp returns false and
    // `other` stays signed out.
    backend_.setConfirmSignUpsAtOnce(false);
    EXPECT_FALSE(awaitTask(other->signUp(QStringLiteral("later@example.org"), QStringLiteral("a good password"))));
    EXPECT_FALSE(other->isSignedIn());

    // Signing up with an address that already has an account fails with the service's message.
    EXPECT_EQ(failureOf(other->signUp(kAlice, QStringLiteral("whatever password"))),
              QStringLiteral("User already registered"));
    EXPECT_FALSE(other->isSignedIn());
}

TEST_F(AccountStoreTest, SignOutEndsTheSessionEvenWhenTheServiceFails)
{
    auto store = signedInStore();
    // The logout request fails with HTTP 500, yet the store drops its session and the task raises
    // nothing; exactly one logout request is sent.
    backend_.failSignOutWith(500);
    awaitTask(store->signOut());  // not reported
    EXPECT_FALSE(store->isSignedIn());
    EXPECT_FALSE(store->email());
    EXPECT_EQ(backend_.count(QStringLiteral("/auth/v1/logout")), 1);

    // A sign-out the service takes revokes the session everywhere: its refresh token is dead.
    auto second = signedInStore();
    const auto token = awaitTask(second->currentAccessToken());
    ASSERT_TRUE(token);
    // Zero turns off the forced failure, so this sign-out reaches the fake and revokes the
    // session; currentAccessToken then gives no token.
    backend_.failSignOutWith(0);
    awaitTask(second->signOut());
    EXPECT_FALSE(second->isSignedIn());
    EXPECT_FALSE(awaitTask(second->currentAccessToken()));
}

TEST_F(AccountStoreTest, MyDevicesListsActiveDevicesNewestFirst)
{
    // Device a is active, c revoked, b has no revoked_at and n was never linked.
    backend_.addDevice(kAlice, {{"device_id", "a"}, {"name", "May first"}, {"platform", "mac"},
                                {"linked_at", "2026-05-01T10:00:00+00:00"}, {"revoked_at", nullptr}});
    backend_.addDevice(kAlice, {{"device_id", "c"}, {"name", "May third"}, {"platform", "mac"},
                                {"linked_at", "2026-05-03T10:00:00+00:00"}, {"revoked_at", "2026-05-04T10:00:00+00:00"}});
    backend_.addDevice(kAlice, {{"device_id", "b"}, {"name", "May second"}, {"platform", "ipad"},
                                {"linked_at", "2026-05-02T10:00:00+00:00"}});
    backend_.addDevice(kAlice, {{"device_id", "n"}, {"name", "Never linked"}, {"platform", "mac"}, {"linked_at", nullptr}});
    auto store = signedInStore();

    const auto devices = awaitTask(store->myDevices());
    QStringList names;
    for (const auto& device : devices)
        names << device.name;
    // Newest link first: b (May 2) before a (May 1); n has no linked_at and goes last under
    // nulls-last ordering; c, revoked on May 4, is not listed.
    EXPECT_EQ(names, (QStringList{QStringLiteral("May second"), QStringLiteral("May first"), QStringLiteral("Never linked")}));
    EXPECT_EQ(devices[0].deviceID, QStringLiteral("b"));
    EXPECT_EQ(devices[0].platform, QStringLiteral("ipad"));
    // The fake gives each row a database id, which the store reads as a UUID.
    EXPECT_FALSE(devices[0].id.isNull());

    const test::HttpRequest& select = backend_.requests().back();
    // The request names its columns and asks for nulls-last ordering, and it carries the user's
    // access token, whose text starts with "at-", rather than the API key.
    EXPECT_EQ(select.queryValue(QStringLiteral("select")), QStringLiteral("id,device_id,name,platform,revoked_at"));
    EXPECT_EQ(select.queryValue(QStringLiteral("order")), QStringLiteral("linked_at.desc.nullslast"));
    EXPECT_TRUE(select.header("authorization").startsWith("Bearer at-")) << "asked as the signed-in user";
}

TEST_F(AccountStoreTest, OneUnreadableDeviceRowFailsTheWholeList)
{
    // A row the store accepts: id a UUID, name and platform strings, revoked_at null.
    const json good = {{"id", "0b5e1a52-8f0e-4a8e-9d57-2b0c1f0e7a11"}, {"device_id", "d"}, {"name", "Desk"},
                       {"platform", "mac"}, {"revoked_at", nullptr}};
    auto store = signedInStore();
    // Each case changes one field of the good row or replaces the row; sent beside the good row,
    // it shows that one bad row fails the whole list instead of being skipped.
    const std::vector<std::pair<const char*, json>> bad = {
        {"no name", [&] { json row = good; row.erase("name"); return row; }()},
        {"platform a number", [&] { json row = good; row["platform"] = 5; return row; }()},
        {"id not a UUID", [&] { json row = good; row["id"] = "desk-1"; return row; }()},
        {"revoked_at a number", [&] { json row = good; row["revoked_at"] = 3; return row; }()},
        {"row not an object", json("desk")},
    };
    for (const auto& [what, row] : bad) {
        SCOPED_TRACE(what);
        // The fake answers the next device select with these rows, so they need not be added as
        // devices.
        backend_.answerDeviceSelectWith(json::array({good, row}));
        EXPECT_TRUE(failureOf(store->myDevices()).startsWith(QStringLiteral("The backend's device list could not be read")));
    }
    // The good row alone is read, so the failures above come from the bad row.
    backend_.answerDeviceSelectWith(json::array({good}));
    EXPECT_EQ(awaitTask(store->myDevices()).size(), 1u);
}

TEST_F(AccountStoreTest, DeviceCallsSendTheFunctionsParametersAndUpdateByDevice)
{
    // A fresh secret and the device ID derived from it; registration checks the secret against the
    // ID.
    const QString secret = DeviceIdentity::generateSecret().value();
    const QString deviceID = DeviceIdentity::deviceID(secret);
    auto store = makeStore();
    EXPECT_EQ(failureOf(store->registerDevice(deviceID, secret, QStringLiteral("Desk"), QStringLiteral("mac"))),
              QStringLiteral("not authenticated"));

    awaitTask(store->signIn(kAlice, kAlicePassword));
    // An empty name is sent as an empty string, not left out; the parameters carry the p_ prefix
    // and the secret travels as p_host_proof.
    awaitTask(store->registerDevice(deviceID, secret, QString(), QStringLiteral("mac")));
    const test::HttpRequest& call = backend_.requests().back();
    EXPECT_EQ(call.path, QStringLiteral("/rest/v1/rpc/register_device"));
    EXPECT_EQ(json::parse(call.body.toStdString()),
              (json{{"p_device_id", deviceID.toStdString()}, {"p_host_proof", secret.toStdString()},
                    {"p_name", ""}, {"p_platform", "mac"}}));
    ASSERT_EQ(backend_.devices(kAlice).size(), 1u);

    // Registering the same device ID with another secret is refused, since the proof no longer
    // matches the ID.
    EXPECT_EQ(failureOf(store->registerDevice(deviceID, DeviceIdentity::generateSecret().value(), QStringLiteral("Desk"),
                                              QStringLiteral("mac"))),
              QStringLiteral("host proof does not match the device"));

    // The filter value is URL-encoded whole: none of its characters may change the query.
    const QString awkward = QStringLiteral("a b&c=d+e/é?#");
    // The awkward ID holds a space, &, =, +, /, é, ? and #, each of which would split or cut the
    // query if sent raw.
    backend_.addDevice(kAlice, {{"device_id", awkward.toStdString()}, {"name", "Old"}, {"platform", "mac"}});
    awaitTask(store->renameDevice(awkward, QStringLiteral("Kitchen “Mac”")));
    awaitTask(store->renameDevice(deviceID, QStringLiteral("Desk")));
    // Each row must carry its own new name, so each update changed only the row its device_id
    // filter names.
    for (const json& row : backend_.devices(kAlice))
        EXPECT_EQ(row["name"], row["device_id"] == awkward.toStdString() ? "Kitchen “Mac”" : "Desk");

    EXPECT_EQ(awaitTask(store->myDevices()).size(), 2u);
    // Unregistering also takes the secret; afterwards only the awkward device remains.
    awaitTask(store->unregisterDevice(deviceID, secret));
    const auto remaining = awaitTask(store->myDevices());
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].deviceID, awkward);
}

TEST_F(AccountStoreTest, AccessTokenIsReplacedBeforeItExpires)
{
    // A two-second lifetime makes the replacement happen within the test.
    backend_.setTokenLifetime(std::chrono::seconds(2));
    auto store = signedInStore();
    const auto first = awaitTask(store->currentAccessToken());

    // Running the event loop instead of sleeping lets the store's timers fire; after 3.5 s the
    // first token has expired, so a refresh_token grant must have been sent.
    test::runEventLoopFor(std::chrono::milliseconds(3500));  // the first token is dead by now
    EXPECT_GE(backend_.count(QStringLiteral("/auth/v1/token"), QStringLiteral("refresh_token")), 1);
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_NO_THROW(awaitTask(store->myDevices()));
    const auto current = awaitTask(store->currentAccessToken());
    ASSERT_TRUE(current);
    EXPECT_NE(current, first);
    // The fake counts requests refused for an expired token; zero means the store replaced the
    // token before it expired, not after a refusal.
    EXPECT_EQ(backend_.expiredTokenRefusals(), 0);
}

TEST_F(AccountStoreTest, ASessionEndedElsewhereSignsTheStoreOutOnItsOwn)
{
    backend_.setTokenLifetime(std::chrono::seconds(2));
    auto store = signedInStore();
    auto elsewhere = signedInStore();
    awaitTask(elsewhere->signOut());  // global: the first store's refresh token dies too

    // No call on the store: its next scheduled refresh is refused and the change reaches it.
    EXPECT_TRUE(test::waitUntil([&] { return !store->isSignedIn(); }, std::chrono::seconds(5)));
    // The refused refresh clears the email as well as the signed-in flag.
    EXPECT_FALSE(store->email());
}

TEST_F(AccountStoreTest, WithoutAUsableBackendEveryCallSaysWhy)
{
    // Cases: no address, a host with a space, a non-http scheme, no scheme at all, and plain http
    // to a name or to a private address.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString(), QStringLiteral("No backend address is configured")},
        {QStringLiteral("http://exa mple.org"), QStringLiteral("is not a valid http or https address")},
        {QStringLiteral("ftp://example.org"), QStringLiteral("is not a valid http or https address")},
        {QStringLiteral("example.org"), QStringLiteral("is not a valid http or https address")},
        // Passwords and tokens never travel in the clear beyond this computer.
        {QStringLiteral("http://backend.example.org"), QStringLiteral("must use https:")},
        {QStringLiteral("http://192.168.1.20:8080"), QStringLiteral("must use https:")},
    };
    for (const auto& [address, failure] : cases) {
        SCOPED_TRACE(address.toStdString());
        auto store = makeStore({{QStringLiteral("TOVARI_SUPABASE_URL"), address}});
        // refresh ends without raising on a bad address; each later call must fail with text
        // naming the reason, while signOut still completes and leaves the store signed out.
        awaitTask(store->refresh());
        EXPECT_FALSE(store->isSignedIn());
        EXPECT_TRUE(failureOf(store->signIn(kAlice, kAlicePassword)).contains(failure));
        EXPECT_TRUE(failureOf(store->myDevices()).contains(failure));
        awaitTask(store->signOut());
        EXPECT_FALSE(store->isSignedIn());
    }
}

}  // namespace
}  // namespace tovari
