// The host's real account store and raw REST calls against the real tovari-server with
// accounts on, on each database it supports.
#include "BackendClients.h"
#include "TestPeer.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "ServerProcess.h"

#include "TestCertificates.h"

#include "tovari/BackendError.h"
#include "tovari/TransportPolicy.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QThread>

namespace tovari::test {
namespace {

// Which database the server under test uses. The instantiation at the end runs every TEST_P once
// for each value.
enum class Storage { sqlite, postgres };

const QString kAlice = QStringLiteral("alice@example.org");
const QString kBob = QStringLiteral("bob@example.org");
const QString kPassword = QStringLiteral("correct horse");

// SetUp starts one server with accounts on for the current storage. Tests needing other flags
// assign a new server to server_, which destroys the old process owner.
class Backend : public ::testing::TestWithParam<Storage> {
protected:
    std::unique_ptr<ServerProcess> startServer(const QStringList& extraArguments = {})
    {
        // WithAccounts carries the extra arguments and whether to use PostgreSQL. EXPECT rather
        // than ASSERT is used because gtest's ASSERT macros only work in functions returning void;
        // SetUp asserts afterwards.
        auto server = std::make_unique<ServerProcess>(
            ServerProcess::WithAccounts{extraArguments, GetParam() == Storage::postgres});
        EXPECT_TRUE(server->started()) << server->error().toStdString();
        return server;
    }

    void SetUp() override
    {
        server_ = startServer();
        ASSERT_TRUE(server_->started());
    }

    // Returns a store already signed in as a fresh account with kPassword, so a test can act as
    // that account.
    std::unique_ptr<AccountStore> signedUp(const QString& email)
    {
        auto store = storeFor(*server_);
        EXPECT_TRUE(awaitTask(store->signUp(email, kPassword)));
        return store;
    }

    std::unique_ptr<ServerProcess> server_;
};

TEST_P(Backend, SignUpSignInAndRefusals)
{
    auto first = storeFor(*server_);
    EXPECT_TRUE(awaitTask(first->signUp(kAlice, kPassword)));
    EXPECT_TRUE(first->isSignedIn());
    EXPECT_EQ(first->email(), kAlice);

    auto second = storeFor(*server_);
    // The address differs from kAlice only in case and still counts as taken.
    EXPECT_EQ(failureOf(second->signUp(QStringLiteral("ALICE@example.org"), QStringLiteral("other password"))),
              QStringLiteral("User already registered"));
    EXPECT_EQ(failureOf(second->signUp(kBob, QStringLiteral("short"))),
              QStringLiteral("Password should be at least 6 characters."));
    // A wrong password for a known account and the right password for an unknown one get the same
    // message. Neither leaves the store signed in.
    for (const auto& [email, password] : {std::pair{kAlice, QStringLiteral("wrong password")},
                                          std::pair{kBob, kPassword}}) {
        SCOPED_TRACE(email.toStdString());
        EXPECT_EQ(failureOf(second->signIn(email, password)), QStringLiteral("Invalid login credentials"));
        EXPECT_FALSE(second->isSignedIn());
    }
    awaitTask(second->signIn(kAlice, kPassword));
    EXPECT_TRUE(second->isSignedIn());
    EXPECT_EQ(second->email(), kAlice);

    const auto token = awaitTask(second->currentAccessToken());
    ASSERT_TRUE(token);
    // Checks that the token the store holds is accepted by the user endpoint and names the same
    // address.
    const RestAnswer user = rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, *token);
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(user.body.value("email", std::string()), kAlice.toStdString());
}

TEST_P(Backend, EveryRequestNeedsTheApiKey)
{
    // An empty key, a wrong key and the right key with one extra character must all get 401. The
    // last shows the whole key is compared.
    for (const QString& key : {QString(), QStringLiteral("not-the-key"), server_->apiKey() + QLatin1Char('x')}) {
        SCOPED_TRACE(key.toStdString());
        const RestAnswer answer = rest(*server_, "POST", QStringLiteral("/auth/v1/signup"),
                                       R"({"email":"a@example.org","password":"long enough"})", {}, key);
        EXPECT_EQ(answer.status, 401);
    }
    // The right key alone, with no user token, still gets 200 on a select. The rows it sees are
    // checked in another test.
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/rest/v1/devices?select=id")).status, 200);
}

TEST_P(Backend, RefreshRotatesTokensAndAReuseEndsTheSession)
{
    signedUp(kAlice);
    // Posts the refresh grant for one token. The lambda captures server_ by reference, so it
    // always targets the current server.
    const auto refresh = [&](const QString& token) {
        return rest(*server_, "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    QByteArray::fromStdString(nlohmann::json{{"refresh_token", token.toStdString()}}.dump()));
    };
    const auto refreshTokenOf = [](const RestAnswer& answer) {
        return QString::fromStdString(answer.body.value("refresh_token", std::string()));
    };

    // Reused at once (an answer the client never saw): the session's next token again, and the
    // one it never saw is withdrawn.
    const RawSession session = signInRaw(*server_, kAlice, kPassword);
    const RestAnswer rotated = refresh(session.refreshToken);
    ASSERT_EQ(rotated.status, 200);
    EXPECT_NE(refreshTokenOf(rotated), session.refreshToken);
    // The same original token reused at once, inside the default window.
    const RestAnswer again = refresh(session.refreshToken);
    ASSERT_EQ(again.status, 200);
    EXPECT_NE(refreshTokenOf(again), refreshTokenOf(rotated));
    // The successor issued first is withdrawn once the reuse got its own replacement.
    EXPECT_EQ(refresh(refreshTokenOf(rotated)).status, 400);
    // The reissued token is the live one, and using it advances the chain.
    const RestAnswer next = refresh(refreshTokenOf(again));
    ASSERT_EQ(next.status, 200);

    // Reused after its successor was used: someone holds a copy, and the session ends.
    EXPECT_EQ(refresh(session.refreshToken).status, 400);
    // The reuse just above ended the session, so even the newest token in the chain is refused.
    // The access token issued with it no longer reads the user either.
    EXPECT_EQ(refresh(refreshTokenOf(next)).status, 400);
    const QString access = QString::fromStdString(next.body.value("access_token", std::string()));
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, access).status, 401);
    // A token never issued gets the same 400 as a withdrawn one.
    EXPECT_EQ(refresh(QStringLiteral("never-issued")).status, 400);
}

TEST_P(Backend, AReuseAfterTheWindowEndsTheSession)
{
    // A zero-second reuse window, so any reuse in a later second than the rotation ends the
    // session.
    server_ = startServer({QStringLiteral("--refresh-reuse-window"), QStringLiteral("0")});
    signedUp(kAlice);
    const RawSession session = signInRaw(*server_, kAlice, kPassword);
    const auto refresh = [&](const QString& token) {
        return rest(*server_, "POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                    QByteArray::fromStdString(nlohmann::json{{"refresh_token", token.toStdString()}}.dump()));
    };
    const RestAnswer rotated = refresh(session.refreshToken);
    ASSERT_EQ(rotated.status, 200);
    QThread::sleep(1);  // past the (zero) window, on the clock's second
    // The sleeps total 1.1 s, so the reuse lands at least one whole second after the rotation.
    QThread::msleep(100);
    EXPECT_EQ(refresh(session.refreshToken).status, 400);
    // The rotated successor is refused too, showing the session ended rather than just one token.
    EXPECT_EQ(refresh(QString::fromStdString(rotated.body.value("refresh_token", std::string()))).status, 400);
}

TEST_P(Backend, TheStoreRefreshesBeforeAShortLivedTokenExpires)
{
    // A two-second access token lifetime, short enough to watch the store replace its token.
    server_ = startServer({QStringLiteral("--token-lifetime"), QStringLiteral("2")});
    auto store = signedUp(kAlice);
    const auto first = awaitTask(store->currentAccessToken());
    ASSERT_TRUE(first);
    // Half the lifetime is the margin: after one second the store replaces the token.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = awaitTask(store->currentAccessToken());
            // Polls, for up to 6 seconds, until the store hands out a token different from the
            // first.
            return now && *now != *first;
        },
        std::chrono::seconds(6)));
    // The first token is refused by the server afterwards, so the store's call that still works
    // must have used the replacement.
    QThread::sleep(3);  // the first token has expired by now
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_NO_THROW(awaitTask(store->myDevices()));
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, *first).status, 401);
}

TEST_P(Backend, GlobalSignOutEndsEverySessionOfTheAccount)
{
    auto here = signedUp(kAlice);
    auto there = storeFor(*server_);
    awaitTask(there->signIn(kAlice, kPassword));
    const auto thereToken = awaitTask(there->currentAccessToken());
    ASSERT_TRUE(thereToken);
    // Three sessions of one account: the here store, the there store, and a raw password grant.
    const RawSession local = signInRaw(*server_, kAlice, kPassword);

    // Local scope ends only its own session.
    EXPECT_EQ(rest(*server_, "POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, local.accessToken).status, 204);
    // After the local-scope logout that access token is refused at once, while the other store's
    // token still reads the user.
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, local.accessToken).status, 401);
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, *thereToken).status, 200);

    // The store's signOut ends every session of the account. The other store's token is then
    // refused by both the auth and the REST endpoints.
    awaitTask(here->signOut());
    EXPECT_FALSE(here->isSignedIn());
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, *thereToken).status, 401);
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/rest/v1/devices?select=id"), {}, *thereToken).status, 401);
}

TEST_P(Backend, DevicesAreRegisteredListedRenamedAndUnregistered)
{
    auto alice = signedUp(kAlice);
    // newProof makes a fresh secret and roomFor derives the device id from it. Registering and
    // unregistering need the secret that matches the id.
    const QString proof = newProof();
    const QString other = newProof();
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
    awaitTask(alice->registerDevice(roomFor(other), other, QStringLiteral("attic"), QStringLiteral("linux")));
    auto devices = awaitTask(alice->myDevices());
    ASSERT_EQ(devices.size(), 2u);
    // Listed newest registration first, so the one registered second comes first.
    EXPECT_EQ(devices[0].deviceID, roomFor(other));  // most recently linked first
    EXPECT_EQ(devices[1].name, QStringLiteral("desk"));
    EXPECT_FALSE(devices[0].id.isNull());

    awaitTask(alice->renameDevice(roomFor(proof), QStringLiteral("study")));
    // Unregistering asks for the secret again, not just the id.
    awaitTask(alice->unregisterDevice(roomFor(other), other));
    devices = awaitTask(alice->myDevices());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, QStringLiteral("study"));
    EXPECT_EQ(devices[0].platform, QStringLiteral("linux"));

    // Only the holder of the secret names a device.
    const QString stranger = newProof();
    // A room derived from one secret cannot be registered with another device's secret.
    // Unregistering with a wrong secret is refused, and the list stays at one device.
    EXPECT_EQ(failureOf(alice->registerDevice(roomFor(stranger), proof, QStringLiteral("x"), QStringLiteral("linux"))),
              QStringLiteral("host proof does not match the device"));
    EXPECT_EQ(failureOf(alice->unregisterDevice(roomFor(proof), stranger)),
              QStringLiteral("host proof does not match the device"));
    EXPECT_EQ(awaitTask(alice->myDevices()).size(), 1u);
}

TEST_P(Backend, AnotherAccountNeitherSeesNorChangesADevice)
{
    auto alice = signedUp(kAlice);
    auto bob = signedUp(kBob);
    const QString proof = newProof();
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));

    EXPECT_TRUE(awaitTask(bob->myDevices()).empty());
    // The task itself does not fail, yet the owner's listing below still shows the old name, so
    // the rename reached no row.
    awaitTask(bob->renameDevice(roomFor(proof), QStringLiteral("mine now")));
    const auto bobToken = awaitTask(bob->currentAccessToken());
    ASSERT_TRUE(bobToken);
    // Without the secret, unregistering someone else's device is refused outright; with a
    // wrong filter or a column other than the name, nothing changes either.
    EXPECT_EQ(rest(*server_, "POST", QStringLiteral("/rest/v1/rpc/unregister_device"),
                   QByteArray::fromStdString(nlohmann::json{{"p_device_id", roomFor(proof).toStdString()},
                                                            {"p_host_proof", "guess"}}
                                                 .dump()),
                   *bobToken)
                  .status,
              400);
    // Changing a column other than the name is refused with 403.
    EXPECT_EQ(rest(*server_, "PATCH", QStringLiteral("/rest/v1/devices?device_id=eq.") + roomFor(proof),
                   R"({"user_id":"x"})", *bobToken)
                  .status,
              403);
    auto devices = awaitTask(alice->myDevices());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, QStringLiteral("desk"));
    // The API key alone sees no rows at all.
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/rest/v1/devices?select=id")).body, nlohmann::json::array());

    // The same computer signed into another account moves there wholly.
    awaitTask(bob->registerDevice(roomFor(proof), proof, QStringLiteral("bob's desk"), QStringLiteral("linux")));
    // Registering with the matching secret from another account moves the device. It leaves the
    // first account's list.
    EXPECT_TRUE(awaitTask(alice->myDevices()).empty());
    devices = awaitTask(bob->myDevices());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, QStringLiteral("bob's desk"));
}

TEST_P(Backend, HostileInputsAreRefusedOrStoredAsPlainText)
{
    // Quotes, comment markers and statement separators. They serve as password, device name and
    // platform, and must come back as the same text.
    const QString sly = QStringLiteral("x'); DROP TABLE users; --\" OR 1=1 /*");
    auto alice = signedUp(kAlice);
    auto odd = storeFor(*server_);
    // An address holding a quote, a double quote and a comment marker, accepted for sign-up and
    // sign-in.
    const QString oddEmail = QStringLiteral("o'hara\";--@example.org");
    EXPECT_TRUE(awaitTask(odd->signUp(oddEmail, sly)));
    awaitTask(odd->signIn(oddEmail, sly));
    const QString proof = sly + newProof();
    awaitTask(odd->registerDevice(roomFor(proof), proof, sly, sly));
    // Doubling the string on rename checks that updates keep the text as well as inserts.
    awaitTask(odd->renameDevice(roomFor(proof), sly + sly));
    const auto devices = awaitTask(odd->myDevices());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, sly + sly);
    EXPECT_EQ(devices[0].platform, sly);

    const auto token = awaitTask(alice->currentAccessToken());
    ASSERT_TRUE(token);
    // Each case is a request made with alice's token and the status it must get. The filter case
    // expects 204 because its value is taken as one device id that matches nothing.
    const struct {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
    } cases[] = {
        {"body not JSON", "POST", QStringLiteral("/auth/v1/token?grant_type=password"), "{\"email\":", 400},
        {"body an array", "POST", QStringLiteral("/auth/v1/signup"), "[1,2]", 400},
        {"email a number", "POST", QStringLiteral("/auth/v1/signup"), R"({"email":7,"password":"long enough"})", 400},
        {"deeply nested", "POST", QStringLiteral("/auth/v1/signup"), QByteArray(5000, '[') + QByteArray(5000, ']'), 400},
        {"metacharacters in the select", "GET", QStringLiteral("/rest/v1/devices?select=id,name;DROP%20TABLE%20devices"), {}, 400},
        {"metacharacters in the order", "GET", QStringLiteral("/rest/v1/devices?select=id&order=name;DELETE"), {}, 400},
        {"metacharacters in the filter", "PATCH", QStringLiteral("/rest/v1/devices?device_id=eq.x'%20OR%20'1'='1"),
         R"({"name":"all of them"})", 204},
        {"unknown filter column", "PATCH", QStringLiteral("/rest/v1/devices?user_id=eq.x"), R"({"name":"n"})", 400},
        {"unknown function", "POST", QStringLiteral("/rest/v1/rpc/drop_everything"), "{}", 404},
        {"a name far too long", "PATCH", QStringLiteral("/rest/v1/devices?device_id=eq.x"),
         QByteArray::fromStdString(nlohmann::json{{"name", std::string(5000, 'n')}}.dump()), 400},
    };
    // SCOPED_TRACE puts the case name on any failure inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rest(*server_, c.method, c.path, c.body, *token).status, c.status);
    }
    // Nothing above reached another row or account.
    EXPECT_EQ(awaitTask(odd->myDevices()).front().name, sly + sly);
    // Signing in again shows alice's account is still usable after the requests above.
    awaitTask(alice->signIn(kAlice, kPassword));
}

TEST_P(Backend, ForgedAccessTokensAreRefused)
{
    auto alice = signedUp(kAlice);
    const auto token = awaitTask(alice->currentAccessToken());
    ASSERT_TRUE(token);
    // A JWT is three dot-separated parts: header, payload and signature.
    const QStringList parts = token->split(QLatin1Char('.'));
    ASSERT_EQ(parts.size(), 3);
    // Base64url without padding, the encoding JWT parts use.
    const auto b64 = [](const QByteArray& bytes) {
        return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    // Most cases keep the genuine payload so that only the header or signature differs. The
    // payload case rewrites the address inside it and keeps the old signature.
    const QString payload = parts[1];
    const struct {
        const char* name;
        QString token;
    } cases[] = {
        {"alg none, no signature", b64(R"({"alg":"none","typ":"JWT"})") + QLatin1Char('.') + payload + QLatin1Char('.')},
        {"alg none, signature kept", b64(R"({"alg":"none","typ":"JWT"})") + QLatin1Char('.') + payload +
                                         QLatin1Char('.') + parts[2]},
        {"HS512 header", b64(R"({"alg":"HS512","typ":"JWT"})") + QLatin1Char('.') + payload + QLatin1Char('.') + parts[2]},
        {"signed with another key", parts[0] + QLatin1Char('.') + payload + QLatin1Char('.') +
                                        b64(QByteArray(32, 'k'))},
        {"payload changed", parts[0] + QLatin1Char('.') +
                                b64(QByteArray::fromBase64(payload.toLatin1(), QByteArray::Base64UrlEncoding)
                                        .replace("alice", "mallo")) +
                                QLatin1Char('.') + parts[2]},
        {"not a JWT", QStringLiteral("garbage")},
    };
    // Each altered token must be refused by both the auth endpoint and the REST endpoint.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, c.token).status, 401);
        EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/rest/v1/devices?select=id"), {}, c.token).status, 401);
    }
    // The genuine token still works, so every refusal came from an alteration.
    EXPECT_EQ(rest(*server_, "GET", QStringLiteral("/auth/v1/user"), {}, *token).status, 200);
}

// A peer that sends `join` and must be refused with `reason` and closed.
void expectRefused(const QUrl& url, const json& join, const char* reason)
{
    const auto peer = connectTo(url);
    ASSERT_TRUE(peer);
    peer->send(join);
    // The refusal must be exactly an error with this reason, before the server closes the socket.
    EXPECT_EQ(peer->nextJson(), (json{{"type", "error"}, {"reason", reason}}));
    EXPECT_TRUE(peer->waitClosed());
}

TEST_P(Backend, OnlyARegisteredUnrevokedDeviceHostsItsRoom)
{
    auto alice = signedUp(kAlice);
    const QString proof = newProof();
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
    EXPECT_TRUE(joinHost(server_->url(), proof));

    const QString unknown = newProof();
    // An unknown device is refused as unregistered. A known room joined with a different secret is
    // refused as a bad proof.
    expectRefused(server_->url(), hostJoin(roomFor(unknown), unknown), "unregistered-device");
    expectRefused(server_->url(), hostJoin(roomFor(proof), unknown), "bad-host-proof");

    // Runs the server's administration command to revoke the device by its id.
    const auto revoked = server_->command({QStringLiteral("device"), QStringLiteral("revoke"), roomFor(proof)});
    EXPECT_EQ(revoked.exitCode, 0) << revoked.output.toStdString();
    expectRefused(server_->url(), hostJoin(roomFor(proof), proof), "unregistered-device");
    // Registered again, it may host again; unregistered, its host leaves the room at once.
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
    const auto host = joinHost(server_->url(), proof);
    ASSERT_TRUE(host);
    awaitTask(alice->unregisterDevice(roomFor(proof), proof));
    // Unregistering while hosting pushes an error to the connected host and closes it, and the
    // room is then reported offline.
    EXPECT_EQ(host->nextJson(), (json{{"type", "error"}, {"reason", "unregistered-device"}}));
    EXPECT_TRUE(host->waitClosed());
    EXPECT_FALSE(isOnline(server_->url(), roomFor(proof)));
}

TEST_P(Backend, ADeviceRevokedByTheAdministratorLosesItsRoom)
{
    // Here the revocation happens while the host is connected. The server starts with a one-second
    // ping interval.
    server_ = startServer({QStringLiteral("--ping-interval"), QStringLiteral("1")});
    auto alice = signedUp(kAlice);
    const QString proof = newProof();
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
    const auto host = joinHost(server_->url(), proof);
    ASSERT_TRUE(host);
    const auto revoked = server_->command({QStringLiteral("device"), QStringLiteral("revoke"), roomFor(proof)});
    ASSERT_EQ(revoked.exitCode, 0) << revoked.output.toStdString();
    EXPECT_EQ(host->nextJson(), (json{{"type", "error"}, {"reason", "unregistered-device"}}));
    EXPECT_TRUE(host->waitClosed());
}

TEST_P(Backend, AClientJoinsOnlyWithATokenOfTheDevicesOwner)
{
    auto alice = signedUp(kAlice);
    auto bob = signedUp(kBob);
    const QString proof = newProof();
    const QString room = roomFor(proof);
    awaitTask(alice->registerDevice(room, proof, QStringLiteral("desk"), QStringLiteral("linux")));
    const auto host = joinHost(server_->url(), proof);
    ASSERT_TRUE(host);
    const auto bobToken = awaitTask(bob->currentAccessToken());
    const auto aliceToken = awaitTask(alice->currentAccessToken());
    ASSERT_TRUE(bobToken && aliceToken);

    // Each join must be refused: no token even with the owner's address, another account's token,
    // and a token string that was never issued.
    const struct {
        const char* name;
        json fields;
    } refused[] = {
        {"no token", {{"clientID", "tablet"}, {"userEmail", kAlice.toStdString()}}},
        {"another account's token", {{"clientID", "tablet"}, {"accessToken", bobToken->toStdString()}}},
        {"a made-up token", {{"clientID", "tablet"}, {"accessToken", "eyJhbGciOiJub25lIn0.e30."}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        expectRefused(server_->url(), clientJoin(room, c.fields), "unauthorized");
    }
    // Squatting is no longer possible: the owner's client finds the room free.
    const auto client = connectTo(server_->url());
    ASSERT_TRUE(client);
    // The join claims another address, yet the host is told the owner's address. The identity
    // comes from the token, not the email field.
    client->send(clientJoin(room, {{"clientID", "tablet"},
                                   {"userEmail", "mallory@example.org"},
                                   {"accessToken", aliceToken->toStdString()}}));
    // The owner's client reaches the host, which sees the joined peer.
    EXPECT_EQ(host->nextJson(), (json{{"type", "peer-joined"}, {"clientID", "tablet"}, {"userEmail", kAlice.toStdString()}}));
}

TEST_P(Backend, AnExpiredTokenJoinsNoRoom)
{
    // A one-second token lifetime, so the raw session's access token has expired after the
    // two-second sleep.
    server_ = startServer({QStringLiteral("--token-lifetime"), QStringLiteral("1")});
    auto alice = signedUp(kAlice);
    const QString proof = newProof();
    awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
    const auto host = joinHost(server_->url(), proof);
    ASSERT_TRUE(host);
    const RawSession session = signInRaw(*server_, kAlice, kPassword);
    QThread::sleep(2);
    expectRefused(server_->url(), clientJoin(roomFor(proof), {{"accessToken", session.accessToken.toStdString()}}),
                  "unauthorized");
}

// HTTPS and WSS on one port; the host trusts the server's private authority through
// TOVARI_CA_FILE, and verification stays on.
TEST_P(Backend, ServesHttpsAndWssOnOnePortToHostsTrustingItsAuthority)
{
    // Makes an authority plus certificate and key files in a folder. The server serves HTTPS and
    // WSS with them on its one port.
    const auto certificates = TestCertificates::make();
    ASSERT_TRUE(certificates);
    server_ = startServer({QStringLiteral("--tls-cert"), certificates->certificateFile, QStringLiteral("--tls-key"),
                           certificates->keyFile});
    ASSERT_TRUE(server_->started());
    ASSERT_EQ(server_->httpUrl().scheme(), QStringLiteral("https"));
    const QString authorityFile = certificates->folder.filePath(QStringLiteral("authority.pem"));
    QFile file(authorityFile);
    // The authority is written as PEM so it can be passed through TOVARI_CA_FILE.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(certificates->authority.toPem()) > 0);
    file.close();

    // trustAuthoritiesFrom changes the process-wide default. Restoring it at the end keeps later
    // tests from inheriting the added authority.
    const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
    {
        auto untrusting = storeFor(*server_);
        // Before the authority is trusted, sign-up must fail in some way, since verification is
        // on.
        EXPECT_NE(failureOf(untrusting->signUp(kAlice, kPassword)), QStringLiteral("(no failure)"));
    }
    ASSERT_TRUE(trustAuthoritiesFrom(Environment(QMap<QString, QString>{{QStringLiteral("TOVARI_CA_FILE"), authorityFile}})));
    {
        auto alice = signedUp(kAlice);
        const QString proof = newProof();
        awaitTask(alice->registerDevice(roomFor(proof), proof, QStringLiteral("desk"), QStringLiteral("linux")));
        // joinHost is given the default configuration, which now includes the authority.
        EXPECT_TRUE(joinHost(server_->url(), proof, QSslConfiguration::defaultConfiguration()));
    }
    QSslConfiguration::setDefaultConfiguration(systemDefault);
}

TEST_P(Backend, AdministrationCommands)
{
    // The API key is made once, kept for the server's user alone, and shown the same each time.
    const auto key = server_->command({QStringLiteral("key")});
    // The key command prints the same key the harness already uses.
    EXPECT_EQ(key.output.trimmed(), server_->apiKey());
    // The group and other permission bits. Each secret file must have none of them, and must be
    // readable and writable by its owner.
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::WriteOther | QFile::ExeOther;
    for (const char* secret : {"api-key", "signing-key"}) {
        const auto permissions = QFile::permissions(server_->dataFolder() + QLatin1Char('/') + QLatin1String(secret));
        EXPECT_EQ(permissions & others, QFileDevice::Permissions()) << secret;
        EXPECT_TRUE(permissions.testFlag(QFile::ReadOwner) && permissions.testFlag(QFile::WriteOwner)) << secret;
    }

    // The password comes on standard input and must not be echoed in the output.
    const auto added = server_->command({QStringLiteral("user"), QStringLiteral("add"), kAlice}, "typed password\n");
    EXPECT_EQ(added.exitCode, 0) << added.output.toStdString();
    EXPECT_FALSE(added.output.contains(QStringLiteral("typed password")));
    EXPECT_TRUE(signInRaw(*server_, kAlice, QStringLiteral("typed password")).accessToken.size() > 0);

    // Nothing on standard input: a password is made up and shown once.
    const auto made = server_->command({QStringLiteral("user"), QStringLiteral("add"), kBob});
    EXPECT_EQ(made.exitCode, 0) << made.output.toStdString();
    // Takes the text after "password: " in the output as the made-up password.
    const QString password = made.output.section(QStringLiteral("password: "), 1).trimmed();
    ASSERT_FALSE(password.isEmpty()) << made.output.toStdString();
    EXPECT_TRUE(signInRaw(*server_, kBob, password).accessToken.size() > 0);
    // Adding an existing address fails even with a password given.
    EXPECT_NE(server_->command({QStringLiteral("user"), QStringLiteral("add"), kBob}, "again password\n").exitCode, 0);

    auto bob = storeFor(*server_);
    awaitTask(bob->signIn(kBob, password));
    const QString proof = newProof();
    awaitTask(bob->registerDevice(roomFor(proof), proof, QStringLiteral("den"), QStringLiteral("linux")));
    const auto users = server_->command({QStringLiteral("user"), QStringLiteral("list")});
    EXPECT_TRUE(users.output.contains(kAlice) && users.output.contains(kBob)) << users.output.toStdString();
    const auto devices = server_->command({QStringLiteral("device"), QStringLiteral("list")});
    // The device list shows the id and an active status.
    EXPECT_TRUE(devices.output.contains(roomFor(proof)) && devices.output.contains(QStringLiteral("active")))
        << devices.output.toStdString();

    const auto removed = server_->command({QStringLiteral("user"), QStringLiteral("remove"), kBob});
    EXPECT_EQ(removed.exitCode, 0) << removed.output.toStdString();
    // Removing a user refuses their sign-in and removes their devices from the list. Removing
    // again, or an unknown subcommand, exits non-zero.
    EXPECT_TRUE(signInRaw(*server_, kBob, password).accessToken.isEmpty());
    EXPECT_FALSE(server_->command({QStringLiteral("device"), QStringLiteral("list")}).output.contains(roomFor(proof)));
    EXPECT_NE(server_->command({QStringLiteral("user"), QStringLiteral("remove"), kBob}).exitCode, 0);
    EXPECT_NE(server_->command({QStringLiteral("user"), QStringLiteral("frobnicate")}).exitCode, 0);
}

// Runs every Backend test for both storages and names the instances SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Storage, Backend, ::testing::Values(Storage::sqlite, Storage::postgres),
                         [](const ::testing::TestParamInfo<Storage>& storage) {
                             return storage.param == Storage::sqlite ? std::string("SQLite") : std::string("PostgreSQL");
                         });

}  // namespace
}  // namespace tovari::test
