// The session controller against the real signaling server and a client peer in this process:
// the back-off on a clock the test moves, the activity log, admission and approval, and the
// mends around secrets and departing clients. Capture is a made-up display server here; the
// real display is in HostSessionTest.
#include "HostHarness.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "TestClient.h"

#include "tovari/KeychainStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::HostHarness;
using test::ServerProcess;
using test::TestClient;
using test::waitUntil;

const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

QMap<QString, QString> hostingAt(const QUrl& server, QMap<QString, QString> more = {})
{
    more.insert(QStringLiteral("TOVARI_URL"), server.toString());
    more.insert(QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret);
    return more;
}

// --- Without a server to talk to

TEST(HostViewModel, AnUnreachableServerIsRetriedAfterOneTwoFourUpToThirtySeconds)
{
    // No device secret comes from a keyring here: hostingAt fixes it, and the loopback address is
    // one the test treats as unreachable, so every attempt ends in a loss and a retry.
    HostHarness harness({.environment = hostingAt(QUrl(QStringLiteral("ws://127.0.0.1:9")))});
    HostViewModel& host = harness.host();
    host.launch();
    // The client reports open before the handshake: both come before the failure.
    ASSERT_TRUE(waitUntil([&] { return harness.logHas(QStringLiteral("Signaling connected")); }));
    // Each delay the controller asks the clock for, in order: the back-off doubles from one second
    // and stops at thirty, so seven rounds ask for 1, 2, 4, 8, 16, 30 and 30 seconds.
    std::vector<std::chrono::milliseconds> expected;
    for (const int seconds : {1, 2, 4, 8, 16, 30, 30}) {
        expected.push_back(std::chrono::seconds(seconds));
        // The status counts the retries: after the first push expected holds one delay and the
        // status reads "Reconnecting… (1)", after the seventh it reads "(7)".
        const QString reconnecting = QStringLiteral("Reconnecting… (%1)").arg(expected.size());
        ASSERT_TRUE(waitUntil([&] { return host.status() == reconnecting; })) << reconnecting.toStdString();
        EXPECT_FALSE(host.isSignalingUp());
        // One millisecond short of the delay must leave signaling down, which shows the retry
        // waits on this clock and not on real time.
        harness.clock().advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_FALSE(host.isSignalingUp()) << "not before its time";
        harness.clock().advance(1ms);  // the retry connects again
        EXPECT_TRUE(host.isSignalingUp());
    }
    // Equality with the whole list also shows that no extra timer was asked for between rounds.
    EXPECT_EQ(harness.clock().requested(), expected);
    // Eight connects: the first from launch() and one for each of the seven retries.
    EXPECT_TRUE(waitUntil([&] { return host.log().count(QStringLiteral("Signaling connected")) == 8; }));
    const QString closed = host.log().filter(QStringLiteral("Signaling closed: ")).value(0);
    EXPECT_TRUE(closed.endsWith(QStringLiteral(" — reconnecting"))) << closed.toStdString();
    // Strictly longer than the line with an empty reason, so the closing line names a cause
    // between the prefix and the suffix.
    EXPECT_GT(closed.size(), QStringLiteral("Signaling closed:  — reconnecting").size()) << "says why";
}

TEST(HostViewModel, StopDuringAPendingRetryStaysIdle)
{
    // The retry timer is pending when stop() runs; moving the clock sixty seconds, far past the
    // one-second delay, and running the loop must not reconnect or leave "Idle".
    HostHarness harness({.environment = hostingAt(QUrl(QStringLiteral("ws://127.0.0.1:9")))});
    HostViewModel& host = harness.host();
    host.start();
    ASSERT_TRUE(waitUntil([&] { return host.status() == QStringLiteral("Reconnecting… (1)"); }));
    host.stop();
    harness.clock().advance(60s);
    test::runEventLoopFor(100ms);
    EXPECT_EQ(host.status(), QStringLiteral("Idle"));
    EXPECT_FALSE(host.isRunning());
    EXPECT_FALSE(host.isSignalingUp());
    EXPECT_EQ(host.log().last(), QStringLiteral("Stopped"));
}

TEST(HostViewModel, TheLogKeepsTheNewest200LinesAndTheFileKeepsEveryLine)
{
    HostHarness harness({.environment = hostingAt(QUrl(QStringLiteral("ws://127.0.0.1:9")))});
    HostViewModel& host = harness.host();
    for (int line = 1; line <= 201; ++line)
        host.appendLog(QStringLiteral("line %1").arg(line));
    ASSERT_EQ(host.log().size(), 200);
    EXPECT_EQ(host.log().first(), QStringLiteral("line 2"));
    EXPECT_EQ(host.log().last(), QStringLiteral("line 201"));

    host.start();
    host.stop();
    EXPECT_EQ(host.log().last(), QStringLiteral("Stopped"));
    host.start();
    EXPECT_FALSE(host.log().contains(QStringLiteral("Stopped"))) << "start() empties the window's log";
    host.stop();
    const QStringList file = harness.logFileLines();
    EXPECT_EQ(file.count(QStringLiteral("Stopped")), 2) << "the file keeps every line";
    EXPECT_EQ(file.first(), QStringLiteral("line 1"));
}

// Texts that are not URLs never start hosting; nor does a server the device secret would
// reach unencrypted.
TEST(HostViewModel, HostingStaysOffForAnUnusableOrUnencryptedServer)
{
    // Each case pairs a server text with the line the log must show for it.
    const struct {
        const char* url;
        const char* line;
    } cases[] = {
        {"not a url", "Invalid server URL"},
        {"", "Invalid server URL"},
        {"ws://192.0.2.10:8080", "The signaling server ws://192.0.2.10:8080 is not encrypted — the device secret would "
                                 "travel in the clear; use a wss: address (ws: only to this computer)"},
    };
    for (const auto& c : cases) {
        // Only the URL is given, with no device secret, so the URL check alone keeps hosting off
        // in each case.
        HostHarness harness({.environment = {{QStringLiteral("TOVARI_URL"), QString::fromLatin1(c.url)}}});
        harness.host().launch();
        EXPECT_TRUE(harness.logHas(QString::fromUtf8(c.line))) << c.url;
        EXPECT_FALSE(harness.host().isRunning()) << c.url;
        EXPECT_FALSE(harness.host().isSignalingUp()) << c.url;
    }
}

TEST(HostViewModel, NoAutostartOnlyWhenExactlyOneAndTheRegistrationIsStillRefreshed)
{
    // Only the exact text "1" turns autostart off; "yes", "true" and "01" all leave hosting to
    // start at launch.
    for (const char* value : {"1", "yes", "true", "01"}) {
        HostHarness harness({.environment = hostingAt(QUrl(QStringLiteral("ws://127.0.0.1:9")),
                                                      {{QStringLiteral("TOVARI_NO_AUTOSTART"), QString::fromLatin1(value)}})});
        // Signing in before launch lets the registration be refreshed, and that happens whether or
        // not hosting starts.
        harness.signIn();
        harness.host().launch();
        EXPECT_EQ(harness.host().isRunning(), std::string(value) != "1") << value;
        EXPECT_TRUE(harness.waitForLog(QStringLiteral("Device registration refreshed"))) << value;
        // Each round builds a fresh harness, and its backend holds the one device, whose id is the
        // room this controller hosts.
        const auto devices = harness.backend().devices(test::kAlice);
        ASSERT_EQ(devices.size(), 1u) << value;
        EXPECT_EQ(devices[0].at("platform"), "linux");
        EXPECT_EQ(devices[0].at("name"), "test-computer");
        EXPECT_EQ(QString::fromStdString(devices[0].at("device_id").get<std::string>()), harness.host().room());
    }
}

TEST(HostViewModel, WrongUnattendedCredentialsAreLoggedAfterTheHostingStart)
{
    HostHarness harness({.environment = hostingAt(QUrl(QStringLiteral("ws://127.0.0.1:9")),
                                                  {{QStringLiteral("TOVARI_EMAIL"), test::kAlice},
                                                   {QStringLiteral("TOVARI_PASSWORD"), QStringLiteral("wrong")}})});
    harness.host().launch();
    // Headless sign-in uses the email and password from the environment; the wrong password must
    // be reported, not stop hosting.
    ASSERT_TRUE(waitUntil([&] { return !harness.host().log().filter(QStringLiteral("Headless sign-in failed: ")).isEmpty(); }));
    const QStringList log = harness.host().log();
    const auto failed = std::find_if(log.cbegin(), log.cend(),
                                     [](const QString& l) { return l.startsWith(QLatin1String("Headless sign-in failed: ")); });
    // The failure's position must come after the first "Signaling connected", so the sign-in
    // result is logged only once hosting has begun.
    EXPECT_GT(failed - log.cbegin(), log.indexOf(QStringLiteral("Signaling connected"))) << "after the hosting start";
    // More than the bare prefix: the line carries the backend's reason.
    EXPECT_GT(failed->size(), QStringLiteral("Headless sign-in failed: ").size()) << "with the backend's description";
    EXPECT_TRUE(harness.host().isRunning());
}

// The device secret is the room: a keyring that is there but did not answer must not lead
// to a new one; an absent one leads to a new one, kept.
TEST(HostViewModel, TheDeviceSecretIsNeverReplacedBecauseTheKeyringFailed)
{
    // With no TOVARI_DEVICE_SECRET the controller takes its secret from the harness keyring, which
    // starts empty, so a new secret is made and written once.
    HostHarness harness({.environment = {{QStringLiteral("TOVARI_URL"), QStringLiteral("ws://127.0.0.1:9")}}});
    const QString first = harness.host().room();
    ASSERT_EQ(harness.keyring().size(), 1u) << "absent: a new secret, stored";
    // The room is derived from the stored secret, so the same secret always gives the same room.
    EXPECT_EQ(first, DeviceIdentity::deviceID(harness.keyring().begin()->second));

    // Reads now fail with this reason; a new controller on the same keyring must not make and
    // store a replacement secret.
    harness.failKeyringReads(QStringLiteral("the collection is locked"));
    harness.makeController();
    HostViewModel& host = harness.host();
    // No secret could be read, so there is no room to host.
    EXPECT_TRUE(host.room().isEmpty());
    const QString line = QStringLiteral("The device secret could not be read from the keyring: the collection is "
                                        "locked — hosting stays off; unlock the keyring, then switch hosting on again");
    EXPECT_TRUE(harness.logHas(line));
    host.start();
    EXPECT_FALSE(host.isRunning());
    // The keyring is read again at start(), so the same line is logged a second time and hosting
    // stays off.
    EXPECT_EQ(host.log().count(line), 2) << "read again, and said again, at each start";
    EXPECT_EQ(harness.keyringWrites(), 1) << "nothing written after a failed read";

    // Reads answer again; the next start reads the stored secret and hosts the first room.
    harness.failKeyringReads({});
    host.start();
    EXPECT_TRUE(host.isRunning());
    EXPECT_EQ(host.room(), first) << "the same room once the keyring answers";
    host.stop();
}

// Without any keyring the secret serves this run only, and the log says how to keep one.
TEST(HostViewModel, WithoutAKeyringTheSecretServesThisRunAndTheLogSaysHowToKeepOne)
{
    HostHarness harness({.environment = {{QStringLiteral("TOVARI_URL"), QStringLiteral("ws://127.0.0.1:9")}}});
    // With the keyring gone and its entries cleared, the new controller makes a secret it can only
    // hold in memory for this run.
    harness.removeKeyring(QStringLiteral("no Secret Service on the session bus"));
    harness.keyring().clear();
    harness.makeController();
    // A generated room has 64 characters.
    EXPECT_EQ(harness.host().room().size(), 64);
    EXPECT_TRUE(harness.logHas(QStringLiteral(
        "The device secret could not be kept (no Secret Service on the session bus) — this computer gets a new room at "
        "the next start; set TOVARI_DEVICE_SECRET or run a Secret Service keyring to keep one")));
    // The count still holds only the write of the harness's first controller.
    EXPECT_EQ(harness.keyringWrites(), 1) << "only the first controller's, when the keyring was there";
    harness.host().start();
    EXPECT_TRUE(harness.host().isRunning());
    harness.host().stop();
}

// --- Admission and approval, through the real server

class HostAdmission : public ::testing::Test {
protected:
    // Every admission test needs the spawned signaling server; a failure to start stops the test
    // with the server's error.
    void SetUp() override { ASSERT_TRUE(server.started()) << server.error().toStdString(); }

    // Hosting, joined to its room.
    void host(HostHarness& harness)
    {
        harness.host().launch();
        // "Waiting for client…" is shown once the room is joined; the extra 200 ms lets the join
        // reach the server before a client joins.
        ASSERT_TRUE(waitUntil([&] { return harness.host().status() == QStringLiteral("Waiting for client…"); }));
        test::runEventLoopFor(200ms);  // the join has reached the server
    }

    // A client defaults to the device id "tablet-1" and Alice's email; std::nullopt for either
    // sends none.
    std::unique_ptr<TestClient> join(HostHarness& harness, std::optional<QString> clientID = QStringLiteral("tablet-1"),
                                     std::optional<QString> email = QStringLiteral("alice@example.org"))
    {
        // The client joins the room of the harness's current controller on this fixture's server.
        auto client = std::make_unique<TestClient>(TestClient::Options{
            .signal = server.url(), .room = harness.host().room(), .clientID = clientID, .userEmail = email});
        client->join();
        return client;
    }

    ServerProcess server;
};

// A first run starts hosting before its sign-in has registered it; once registered it joins at
// once rather than after the back-off (the clock is never moved here).
TEST(HostViewModel, ARefusedUnregisteredDeviceJoinsAgainAtOnceWhenRegistered)
{
    // A server with accounts refuses devices that no signed-in account has registered; Alice is
    // added with her password given on the command's input.
    ServerProcess server(ServerProcess::WithAccounts{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    const auto added = server.command({QStringLiteral("user"), QStringLiteral("add"), test::kAlice},
                                      test::kAlicePassword.toUtf8() + '\n');
    ASSERT_EQ(added.exitCode, 0) << added.output.toStdString();
    // The backend settings point the harness at the same server's HTTP side, so signing in
    // registers the device there.
    HostHarness harness({.environment = hostingAt(server.url()),
                         .backendURL = server.httpUrl(),
                         .backendKey = server.apiKey()});
    HostViewModel& host = harness.host();
    host.launch();
    // Not yet signed in, the first join is refused as unregistered, and a first retry is
    // scheduled.
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Server error: unregistered-device")));
    EXPECT_EQ(host.status(), QStringLiteral("Reconnecting… (1)"));

    // Once the sign-in registers the computer, the controller joins again at once instead of
    // waiting out the pending retry.
    test::awaitTask(host.signIn(test::kAlice, test::kAlicePassword));
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Computer registered — joining again")));
    ASSERT_TRUE(waitUntil([&] { return host.log().count(QStringLiteral("Signaling connected")) == 2; }));
    // Time for any further refusal to arrive before the counts are checked.
    test::runEventLoopFor(500ms);
    EXPECT_EQ(host.log().count(QStringLiteral("Server error: unregistered-device")), 1);
    EXPECT_EQ(host.status(), QStringLiteral("Waiting for client…"));
    // Only the first retry's delay was ever asked for: the rejoin did not go through the back-off.
    EXPECT_EQ(harness.clock().requested().size(), 1u) << "no further back-off";
    host.stop();
}

// A server "error" is a loss: logged, and retried while hosting is wanted.
TEST_F(HostAdmission, AServerErrorIsLoggedAndRetried)
{
    HostHarness first({.environment = hostingAt(server.url())});
    host(first);
    // Both harnesses use kSecret, so the second joins the same room and the server replaces the
    // first.
    HostHarness second({.environment = hostingAt(server.url())});  // the same device secret: the same room
    host(second);
    ASSERT_TRUE(first.waitForLog(QStringLiteral("Server error: replaced")));
    EXPECT_EQ(first.host().status(), QStringLiteral("Reconnecting… (1)"));
    // The first loss of the replaced controller waits the first back-off delay.
    EXPECT_EQ(first.clock().requested().back(), 1000ms);
    first.host().stop();
}

// Not signed in, the controller holds the client's join for a grace wait before rejecting it.
TEST_F(HostAdmission, NotSignedInAClientIsRejectedAfterTheGraceWait)
{
    HostHarness harness({.environment = hostingAt(server.url())});
    host(harness);
    auto client = join(harness);
    // 300 ms of real time passes without a rejection, since the wait runs on the test clock.
    test::runEventLoopFor(300ms);
    EXPECT_FALSE(harness.logHas(QStringLiteral("Client rejected — this computer isn't signed in"))) << "still waiting";
    // Moving the test clock three seconds ends the wait, and the client gets a reject with the
    // reason "host-not-signed-in".
    harness.clock().advance(3s);
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("reject")));
    EXPECT_EQ(client->received().back().reason, QStringLiteral("host-not-signed-in"));
    EXPECT_TRUE(harness.logHas(QStringLiteral("Client rejected — this computer isn't signed in")));
    EXPECT_FALSE(harness.host().peerAuthorized());
}

// The sign-in completes one second into the grace wait.
TEST_F(HostAdmission, ASignInThatCompletesOneSecondLaterAdmitsTheClient)
{
    HostHarness harness({.environment = hostingAt(server.url(), {{QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1")}})});
    host(harness);
    auto client = join(harness);
    test::runEventLoopFor(300ms);
    harness.clock().advance(1s);
    harness.signIn();
    // Another 200 ms on the clock, 1.2 s into the wait, and the held join is admitted because the
    // computer is now signed in.
    harness.clock().advance(200ms);
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Client joined (alice@example.org) — creating offer")));
    EXPECT_TRUE(client->waitForSignal(QStringLiteral("offer")));
    EXPECT_TRUE(harness.host().peerAuthorized());
}

TEST_F(HostAdmission, AutoApproveAdmitsWithoutAskingAndRemembersNothing)
{
    // With auto-approve the client is sent an offer without an approval prompt, and no device is
    // added to the approved list.
    HostHarness harness({.environment = hostingAt(server.url(), {{QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1")}})});
    harness.signIn();
    host(harness);
    auto client = join(harness);
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("offer")));
    EXPECT_EQ(client->count(QStringLiteral("await-approval")), 0);
    EXPECT_FALSE(harness.host().pendingApproval());
    EXPECT_TRUE(harness.host().approvedClients().isEmpty());
    // The offer is logged once sent.
    EXPECT_TRUE(harness.waitForLog(QStringLiteral("\u27a1\ufe0e sent offer")));
}

TEST_F(HostAdmission, AnApprovalIsRememberedAcrossARestartUntilForgotten)
{
    // Without auto-approve, a signed-in host asks before admitting a new device and shows the
    // prompt in its status and icon.
    HostHarness harness({.environment = hostingAt(server.url())});
    harness.signIn();
    host(harness);
    auto client = join(harness);
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("await-approval")));
    HostViewModel& first = harness.host();
    EXPECT_TRUE(first.pendingApproval());
    EXPECT_EQ(first.status(), QStringLiteral("Approve new device?"));
    EXPECT_EQ(first.iconState(), HostViewModel::HostIconState::approval);
    EXPECT_EQ(first.pendingClientEmail(), QStringLiteral("alice@example.org"));
    EXPECT_TRUE(harness.logHas(QStringLiteral("New device (alice@example.org) wants to connect — Allow or Deny")));
    // The prompt names the client's device id, which also serves as the key for answering it from
    // the command line.
    EXPECT_TRUE(harness.logHas(
        QStringLiteral("→ answer in the menu, or run: tovari-host approve tablet-1 (or deny tablet-1)")));
    // Approving stores "tablet-1" among the approved clients and sends the offer.
    first.approvePending();
    EXPECT_TRUE(harness.logHas(QStringLiteral("Device approved — creating offer")));
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("offer")));
    client->leave();
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Client left")));

    // A new controller on the same harness stands for a restart; the approval must survive it, so
    // the same device gets an offer without a prompt.
    harness.makeController();  // a restart
    host(harness);
    auto again = join(harness);
    ASSERT_TRUE(again->waitForSignal(QStringLiteral("offer")));
    EXPECT_EQ(again->count(QStringLiteral("await-approval")), 0);
    again->leave();
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Client left")));

    // After forgetting, the same device id is asked about again.
    harness.host().forgetApprovedClients();
    EXPECT_TRUE(harness.logHas(QStringLiteral("Forgot all approved devices")));
    auto forgotten = join(harness);
    EXPECT_TRUE(forgotten->waitForSignal(QStringLiteral("await-approval")));
}

TEST_F(HostAdmission, AnswersWithoutAPromptAndForAnotherClientChangeNothing)
{
    HostHarness harness({.environment = hostingAt(server.url())});
    harness.signIn();
    host(harness);
    // With no prompt pending, an answer must leave the log exactly as it was.
    const QStringList before = harness.host().log();
    harness.host().approvePending();
    EXPECT_EQ(harness.host().log(), before) << "no prompt: nothing logged";

    auto client = join(harness);
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("await-approval")));
    // The prompt's key is the client's device id.
    EXPECT_EQ(harness.host().pendingPromptKey(), QStringLiteral("tablet-1"));
    // An answer whose key does not match the pending prompt returns false and leaves the prompt
    // open; no offer follows.
    EXPECT_FALSE(harness.host().approvePending(QStringLiteral("tablet-2"))) << "an answer meant for another client";
    EXPECT_TRUE(harness.host().pendingApproval());
    test::runEventLoopFor(300ms);
    EXPECT_EQ(client->count(QStringLiteral("offer")), 0);
    // The matching key denies the client: it gets a reject with the reason "denied" and the host
    // goes back to waiting.
    EXPECT_TRUE(harness.host().denyPending(QStringLiteral("tablet-1")));
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("reject")));
    EXPECT_EQ(client->received().back().reason, QStringLiteral("denied"));
    EXPECT_EQ(harness.host().status(), QStringLiteral("Waiting for client…"));
    EXPECT_TRUE(harness.logHas(QStringLiteral("Device denied")));
}

// A client that names no device cannot be remembered: it is asked about every time.
TEST_F(HostAdmission, AClientWithoutADeviceIDIsAskedEveryTime)
{
    HostHarness harness({.environment = hostingAt(server.url())});
    harness.signIn();
    host(harness);
    for (int visit = 1; visit <= 2; ++visit) {
        // No device id and no email: the prompt says "unknown".
        auto client = join(harness, std::nullopt, std::nullopt);
        ASSERT_TRUE(client->waitForSignal(QStringLiteral("await-approval"))) << visit;
        EXPECT_TRUE(harness.logHas(QStringLiteral("New device (unknown) wants to connect — Allow or Deny")));
        // Such a client's prompt key is numbered per visit, so the answer for the first visit is
        // "anonymous-1" and for the second "anonymous-2".
        EXPECT_TRUE(harness.host().approvePending(QStringLiteral("anonymous-%1").arg(visit)));
        ASSERT_TRUE(client->waitForSignal(QStringLiteral("offer"))) << visit;
        client->leave();
        // Waiting for one more "Client left" per visit keeps the second join from racing the first
        // client's departure.
        ASSERT_TRUE(waitUntil([&] { return harness.host().log().count(QStringLiteral("Client left")) == visit; }));
    }
    // Neither approval was stored, as there was no device id to remember.
    EXPECT_TRUE(harness.host().approvedClients().isEmpty());
}

TEST_F(HostAdmission, AClientLeavingDuringTheApprovalClearsThePrompt)
{
    // The client leaves while its approval prompt is open.
    HostHarness harness({.environment = hostingAt(server.url())});
    harness.signIn();
    host(harness);
    auto client = join(harness);
    ASSERT_TRUE(client->waitForSignal(QStringLiteral("await-approval")));
    client->leave();
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Client left")));
    // The prompt is cleared and the host waits again, with a new peer client ready for the next
    // join.
    EXPECT_FALSE(harness.host().pendingApproval());
    EXPECT_EQ(harness.host().status(), QStringLiteral("Waiting for client…"));
    EXPECT_TRUE(harness.host().hasPeer()) << "a fresh peer client for the next one";
}

// The admission waits for the sign-in; the client leaves meanwhile, and its join is dropped
// without a word once the wait ends.
TEST_F(HostAdmission, AJoinWhosePeerClientWasReplacedMeanwhileIsDropped)
{
    // Not signed in, so the join is held in the grace wait, and the client leaves during it.
    HostHarness harness({.environment = hostingAt(server.url(), {{QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1")}})});
    host(harness);
    auto client = join(harness);
    test::runEventLoopFor(300ms);
    client->leave();
    ASSERT_TRUE(harness.waitForLog(QStringLiteral("Client left")));
    // The sign-in and the end of the wait come only after the client has left.
    harness.signIn();
    harness.clock().advance(3s);
    test::runEventLoopFor(200ms);
    // Neither an admission nor a rejection is logged for the held join.
    EXPECT_TRUE(harness.host().log().filter(QStringLiteral("Client joined")).isEmpty());
    EXPECT_TRUE(harness.host().log().filter(QStringLiteral("Client rejected")).isEmpty());
}


// --- Files and sessions, on a made-up display

class HostTransfers : public HostAdmission {
protected:
    // Every transfer test auto-approves, lets the harness clock run by itself instead of moving it
    // by hand, signs in and hosts before returning.
    std::unique_ptr<HostHarness> hosting(QMap<QString, QString> more = {})
    {
        more.insert(QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1"));
        auto harness = std::make_unique<HostHarness>(HostHarness::Options{.environment = hostingAt(server.url(), more),
                                                                          .manualClock = false});
        harness->signIn();
        host(*harness);
        return harness;
    }

    // A usable client is one whose peer connection is up and whose "tovari-file" channel is open.
    std::unique_ptr<TestClient> connect(HostHarness& harness)
    {
        auto client = join(harness);
        EXPECT_TRUE(client->waitConnected());
        EXPECT_TRUE(client->waitOpen({QStringLiteral("tovari-file")}));
        return client;
    }

    // The QFile closes when the function returns, so the bytes are on disk before the path is
    // handed out.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = files_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Files the tests send live here and are deleted with the fixture.
    QTemporaryDir files_;

    // The file messages a client received: "begin", "<n bytes>", "end".
    static QStringList fileMessages(TestClient& client)
    {
        // Messages on other channels are skipped; a binary one is shown by its size, a text one
        // holding "begin" as "begin", and any other text as "end".
        return client.events().read<QStringList>([](const test::RecordingDelegate& e) {
            QStringList seen;
            for (const auto& m : e.messages) {
                if (m.label != QLatin1String("tovari-file"))
                    continue;
                if (!m.text)
                    seen.append(QStringLiteral("<%1 bytes>").arg(m.data.size()));
                else if (m.text->contains(QLatin1String("\"begin\"")))
                    seen.append(QStringLiteral("begin"));
                else
                    seen.append(QStringLiteral("end"));
            }
            return seen;
        });
    }
};

TEST_F(HostTransfers, TheSendFileGoesOncePerSession)
{
    // Five bytes, so one binary piece is expected between "begin" and "end".
    const QString path = writeFile(QStringLiteral("hello.txt"), "hello");
    // TOVARI_SENDFILE names the file the host sends to each admitted client.
    auto harness = hosting({{QStringLiteral("TOVARI_SENDFILE"), path}});
    for (int session = 1; session <= 2; ++session) {
        auto client = connect(*harness);
        // The exact end message marks the close of the transfer.
        ASSERT_TRUE(client->waitMessage(QStringLiteral("tovari-file"),
                                        [](const test::Message& m) { return m.text == QStringLiteral(R"({"kind":"end"})"); }));
        EXPECT_EQ(fileMessages(*client), (QStringList{QStringLiteral("begin"), QStringLiteral("<5 bytes>"), QStringLiteral("end")}));
        EXPECT_TRUE(waitUntil([&] { return harness->host().log().count(QStringLiteral("File sent")) == session; }));
        client->leave();
        // The next session starts only after the host has seen this client leave.
        ASSERT_TRUE(waitUntil([&] { return harness->host().log().count(QStringLiteral("Client left")) == session; }));
    }
    // The file was announced to each of the two sessions.
    EXPECT_EQ(harness->host().log().count(QStringLiteral("Sending hello.txt (5 bytes)")), 2);
}

// A file the client began and did not finish is not stored as if it were whole.
TEST_F(HostTransfers, AFileShorterThanAnnouncedIsNotStored)
{
    // The client sends to the host here: it announces ten bytes, sends five and then ends.
    auto harness = hosting();
    auto client = connect(*harness);
    ASSERT_TRUE(client->peer()->sendText(QStringLiteral(R"({"kind":"begin","name":"cut.bin","size":10})"), QStringLiteral("tovari-file")));
    ASSERT_TRUE(client->peer()->send(QByteArray(5, 'c'), true, QStringLiteral("tovari-file")));
    ASSERT_TRUE(client->peer()->sendText(QStringLiteral(R"({"kind":"end"})"), QStringLiteral("tovari-file")));
    ASSERT_TRUE(waitUntil([&] { return harness->host().fileStatus().startsWith(QLatin1String("File error")); }));
    // The host reports how many of the announced bytes came, and no file named "cut.bin" is left
    // in the downloads folder.
    EXPECT_EQ(harness->host().fileStatus(), QStringLiteral("File error: incomplete (5 of 10 bytes)"));
    EXPECT_FALSE(QFile::exists(harness->downloads() + QStringLiteral("/cut.bin")));
}

// A transfer belongs to the client it began with: the next client gets none of its rest.
TEST_F(HostTransfers, ATransferEndsWithTheClientItBeganOn)
{
    // 60 << 20 is 62,914,560 bytes, so the first client can leave after its first binary piece,
    // with most of the file still unsent.
    const QString path = writeFile(QStringLiteral("big.bin"), QByteArray(60 << 20, 'b'));
    auto harness = hosting({{QStringLiteral("TOVARI_SENDFILE"), path}});
    auto first = connect(*harness);
    ASSERT_TRUE(first->waitMessage(QStringLiteral("tovari-file"), [](const test::Message& m) { return !m.text; }));
    first->leave();
    ASSERT_TRUE(harness->waitForLog(QStringLiteral("Client left")));

    auto second = connect(*harness);
    // The second client waits up to thirty seconds for its first text message, which must be its
    // own "begin" and not a leftover piece of the first transfer.
    ASSERT_TRUE(second->waitMessage(QStringLiteral("tovari-file"), [](const test::Message& m) { return m.text.has_value(); },
                                    std::chrono::seconds(30)));
    const QStringList seen = fileMessages(*second);
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), QStringLiteral("begin")) << "a piece of the first client's file reached the second";
}

}  // namespace
}  // namespace tovari
