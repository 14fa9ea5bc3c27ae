// tovari-host as a person runs it: its help, what it says without an X display, one host per
// user, the commands that answer a headless host, and a clean stop on SIGTERM.
#include "AwaitTask.h"
#include "EventLoop.h"
#include "FakeBackend.h"
#include "HostProcess.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "TestServices.h"

#include "tovari/DeviceIdentity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;

// Device secret for every host in this file. DeviceIdentity::deviceID derives the device ID from
// it, so the tests can predict both the room the host joins and the row `device list` shows.
const QString kSecret = QStringLiteral("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
// One account serves two purposes: it is created on the server or fake backend, and it is handed
// to the host for sign-in. A mismatch between the two would leave the host unregistered.
const QString kEmail = QStringLiteral("alice@example.org");
const QString kPassword = QStringLiteral("correct horse");

TEST(HostProgram, HelpNamesEveryOptionAndEveryVariable)
{
    // run starts the program, waits for it to end and hands back its exit code and combined
    // output.
    const auto help = HostProcess::run({QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.output.toStdString();
    // Each of these options, commands and the DISPLAY variable must appear somewhere in the help
    // text.
    for (const char* option : {"--headless", "status", "approve KEY", "deny KEY", "disconnect", "DISPLAY"})
        EXPECT_TRUE(help.output.contains(QLatin1String(option))) << option;
    // Every variable of the catalogue, whatever is added to it later.
    QFile catalogue(QStringLiteral(TOVARI_ENVIRONMENT_HEADER));
    // TOVARI_ENVIRONMENT_HEADER is the path of the variable catalogue, baked in at build time. A
    // new variable added there is checked without touching this test.
    ASSERT_TRUE(catalogue.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(catalogue.readAll());
    // Matches every quoted name such as "TOVARI_URL" in the header. Group 1 captures the name
    // without its quotes.
    QRegularExpressionMatchIterator names = QRegularExpression(QStringLiteral(R"re("(TOVARI_[A-Z_]+)")re")).globalMatch(text);
    int count = 0;
    while (names.hasNext()) {
        const QString name = names.next().captured(1);
        ++count;
        // The name must start a help line indented by two spaces and be followed by spaces and
        // then a description. For example, "\n  TOVARI_URL   ws address…" matches, but a name
        // mentioned only inside another line's text does not.
        EXPECT_TRUE(help.output.contains(QRegularExpression(QStringLiteral("\\n  %1 +\\S").arg(name)))) << name.toStdString();
    }
    // Guards against a catalogue whose format no longer matches the pattern. Without it the loop
    // would find nothing and the test would pass vacuously.
    EXPECT_GE(count, 20);

    const auto wrong = HostProcess::run({QStringLiteral("--frobnicate")});
    // Unknown arguments exit with 2, the same code the command errors further down use. The
    // runtime failures use 1.
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.output.contains(QLatin1String("unknown arguments: --frobnicate"))) << wrong.output.toStdString();
}

TEST(HostProgram, WithoutAnXDisplayItSaysWhichVariableToSet)
{
    // Covers both an unset DISPLAY and one naming :65000, where the test expects no X server to be
    // found. Both must fail the same way.
    for (const QString& display : {QString(), QStringLiteral(":65000")}) {
        HostProcess host({{QStringLiteral("DISPLAY"), display}});
        // Exit code 1 here, as opposed to the 2 given for argument errors.
        EXPECT_EQ(host.waitForExit(), 1) << host.output().toStdString();
        EXPECT_TRUE(host.output().contains(QLatin1String("set DISPLAY to a running X11 display")))
            << host.output().toStdString();
    }
}

TEST(HostProgram, CommandsWithoutAHostSaySoAndNeedTheirKey)
{
    // Empty, so no host's state is there. The folder is removed when the test ends.
    const QTemporaryDir nobody;  // a runtime folder no host uses
    const auto status = HostProcess::run({QStringLiteral("status")}, {{QStringLiteral("XDG_RUNTIME_DIR"), nobody.path()}});
    EXPECT_EQ(status.exitCode, 2);
    EXPECT_TRUE(status.output.contains(QLatin1String("No Tovari host is running for this user"))) << status.output.toStdString();
    // Uses the default runtime folder: the missing KEY must be reported whatever host may or may
    // not run there.
    const auto approve = HostProcess::run({QStringLiteral("approve")});
    EXPECT_EQ(approve.exitCode, 2);
    EXPECT_TRUE(approve.output.contains(QLatin1String("approve takes the KEY"))) << approve.output.toStdString();
}

// The self-hosted setup with nothing else running: tovari-server is both the signaling server
// and the account backend. The host starts hosting before its sign-in has registered it, is
// refused as unregistered, and is in its room once registered.
TEST(HostProgram, SignsInAndRegistersAgainstTovariServerAlone)
{
    // Every host start needs an X display, so a missing one stops the test early.
    ASSERT_TRUE(test::haveDisplay());
    // WithAccounts also serves the account API. Its httpUrl and apiKey take the place of the
    // TOVARI_SUPABASE_* values below.
    test::ServerProcess server(test::ServerProcess::WithAccounts{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    // `user add` reads the password from standard input, ended by a newline.
    const auto added = server.command({QStringLiteral("user"), QStringLiteral("add"), kEmail}, kPassword.toUtf8() + '\n');
    ASSERT_EQ(added.exitCode, 0) << added.output.toStdString();

    HostProcess host({{QStringLiteral("TOVARI_URL"), server.url().toString()},
                      {QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret},
                      {QStringLiteral("TOVARI_SUPABASE_URL"), server.httpUrl().toString()},
                      {QStringLiteral("TOVARI_SUPABASE_KEY"), server.apiKey()},
                      {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
                      {QStringLiteral("TOVARI_EMAIL"), kEmail},
                      {QStringLiteral("TOVARI_PASSWORD"), kPassword}});
    // Asserted before looking at the server, since the room join is only expected once the
    // registration line has appeared.
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("— computer registered"))) << host.output().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return server.output().contains(QLatin1String("host joined room")); }))
        << server.output().toStdString() << host.output().toStdString();
    // The listing must name both the device ID derived from kSecret and the account it was
    // registered to.
    const auto devices = server.command({QStringLiteral("device"), QStringLiteral("list")});
    EXPECT_TRUE(devices.output.contains(DeviceIdentity::deviceID(kSecret)) && devices.output.contains(kEmail))
        << devices.output.toStdString();
    // terminate sends SIGTERM and returns the exit code. 0 means the host stopped cleanly.
    EXPECT_EQ(host.terminate(), 0) << host.output().toStdString();
}

// Fixture pairing the real signaling server with FakeBackend as the account service. Hosts are
// started with environment().
class RunningHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveDisplay());
        ASSERT_TRUE(server_.started()) << server_.error().toStdString();
        // Without this user the host's email and password sign-in would be refused and it would
        // never register.
        backend_.addUser(kEmail, kPassword);
    }

    // The base keys are inserted after the caller's, so they overwrite any same-named entry in
    // `more`. Callers only add other variables, such as XDG_SESSION_TYPE or XDG_RUNTIME_DIR.
    QMap<QString, QString> environment(QMap<QString, QString> more = {}) const
    {
        more.insert(QStringLiteral("TOVARI_URL"), server_.url().toString());
        more.insert(QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret);
        more.insert(QStringLiteral("TOVARI_SUPABASE_URL"), backend_.url().toString());
        more.insert(QStringLiteral("TOVARI_SUPABASE_KEY"), backend_.apiKey());
        more.insert(QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1"));
        more.insert(QStringLiteral("TOVARI_EMAIL"), kEmail);
        more.insert(QStringLiteral("TOVARI_PASSWORD"), kPassword);
        return more;
    }

    test::ServerProcess server_;
    test::FakeBackend backend_;
};

TEST_F(RunningHost, OneHostPerUserAndSIGTERMSaysByeAndExitsCleanly)
{
    // A Wayland session only adds a warning: the host still connects and joins its room.
    HostProcess first(environment({{QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland")}}));
    ASSERT_TRUE(first.waitForOutput(QStringLiteral("[Host] Signaling connected"))) << first.output().toStdString();
    EXPECT_TRUE(first.output().contains(QLatin1String("This is a Wayland session: only X11 applications")));
    ASSERT_TRUE(test::waitUntil([&] { return server_.output().contains(QLatin1String("host joined room")); }));

    // Sharing the first host's runtime folder is what makes the two count as the same user. A
    // separate folder would let both run.
    HostProcess second(environment({{QStringLiteral("XDG_RUNTIME_DIR"), first.runtimeFolder()}}));
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_TRUE(second.output().contains(QLatin1String("A Tovari host is already running for this user")))
        << second.output().toStdString();

    // The clean stop is judged three ways: exit 0, the host's own "[Host] Stopped" line, and the
    // server seeing "(bye)" on signaling before the connection ends.
    EXPECT_EQ(first.terminate(), 0) << first.output().toStdString();
    EXPECT_TRUE(first.output().contains(QLatin1String("[Host] Stopped")));
    EXPECT_TRUE(test::waitUntil([&] { return server_.output().contains(QLatin1String("(bye)")); }))
        << server_.output().toStdString();
}

// A headless host is answered from the command line; an answer names the device it is for.
TEST_F(RunningHost, TheCommandsAnswerTheApprovalForTheDeviceTheyName)
{
    // Unlike HostSession, TOVARI_AUTO_APPROVE is not set, so a joining client waits for an answer
    // (the await-approval signal below).
    HostProcess host(environment());
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("— computer registered"))) << host.output().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return server_.output().contains(QLatin1String("host joined room")); }));

    // command runs tovari-host with the given subcommand against this host's runtime folder and
    // returns exit code and output.
    const auto idle = host.command({QStringLiteral("status")});
    EXPECT_EQ(idle.exitCode, 0) << idle.output.toStdString();
    EXPECT_TRUE(idle.output.contains(QLatin1String("Hosting: on"))) << idle.output.toStdString();
    EXPECT_TRUE(idle.output.contains(QStringLiteral("Room: ") + DeviceIdentity::deviceID(kSecret)));
    EXPECT_TRUE(idle.output.contains(QStringLiteral("Account: ") + kEmail));
    // Exit 1 when there is nothing to act on, distinct from the 2 for a missing KEY.
    EXPECT_EQ(host.command({QStringLiteral("approve"), QStringLiteral("tablet-1")}).exitCode, 1) << "nothing waits";
    EXPECT_EQ(host.command({QStringLiteral("disconnect")}).exitCode, 1) << "nobody connected";

    // Only the signaling side of the client matters here (its peer connection is not needed).
    test::TestClient client({.signal = server_.url(),
                             .room = DeviceIdentity::deviceID(kSecret),
                             .clientID = QStringLiteral("tablet-1"),
                             .userEmail = kEmail,
                             .answerOffers = false});
    // Joining the host's room as tablet-1 makes the host ask for approval, both in its output and
    // to the client.
    client.join();
    ASSERT_TRUE(client.waitForSignal(QStringLiteral("await-approval"))) << host.output().toStdString();
    EXPECT_TRUE(host.waitForOutput(QStringLiteral("→ answer in the menu, or run: tovari-host approve tablet-1 (or deny tablet-1)")));
    const auto waiting = host.command({QStringLiteral("status")});
    EXPECT_TRUE(waiting.output.contains(QStringLiteral("Waiting for approval: %1 (tovari-host approve tablet-1, or deny tablet-1)").arg(kEmail)))
        << waiting.output.toStdString();

    // Naming the wrong device is refused with exit 1 and leaves tablet-1 still waiting, so the
    // approve that follows succeeds.
    const auto other = host.command({QStringLiteral("approve"), QStringLiteral("tablet-2")});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(other.output.contains(QLatin1String("The device waiting is not tablet-2"))) << other.output.toStdString();
    const auto approved = host.command({QStringLiteral("approve"), QStringLiteral("tablet-1")});
    EXPECT_EQ(approved.exitCode, 0) << approved.output.toStdString();
    // An offer reaching the client is the sign that approval let the host start the peer
    // connection.
    ASSERT_TRUE(client.waitForSignal(QStringLiteral("offer")));
    EXPECT_TRUE(host.waitForOutput(QStringLiteral("[Host] Device approved — creating offer")));

    // `disconnect` rejects the connected client over signaling, and the client's connection then
    // closes.
    const auto disconnected = host.command({QStringLiteral("disconnect")});
    EXPECT_EQ(disconnected.exitCode, 0) << disconnected.output.toStdString();
    EXPECT_TRUE(client.waitForSignal(QStringLiteral("reject")));
    EXPECT_TRUE(test::waitUntil([&] { return client.closed(); }));
}

}  // namespace
}  // namespace tovari
