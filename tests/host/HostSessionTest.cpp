// One full session on the real X display: a client peer joins through the real signaling
// server, is admitted, and then the screen streams, input lands in the X server, the clipboard
// goes both ways, files go both ways into a private Downloads folder, the control channel
// echoes, and a client that leaves lets go of what it held.
#include "HostHarness.h"

#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "OtherApplication.h"
#include "Printers.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "TestServices.h"
#include "XInputRecorder.h"

#include "tovari/ClipboardSync.h"
#include "tovari/FileTransfer.h"
#include "tovari/InputEvent.h"
#include "tovari/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <xcb/xcb.h>

#include <optional>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::TestClient;
using test::waitUntil;

// Labels come from the library's own constants, so the test follows any rename. SetUp waits until
// all four channels are open.
const QString kControl = QString::fromLatin1(WebRTCClient::controlChannelLabel);
const QString kInput = QString::fromLatin1(InputEvent::channelLabel);
const QString kClipboard = QString::fromLatin1(ClipboardSync::channelLabel);
const QString kFile = QString::fromLatin1(FileTransfer::channelLabel);

class HostSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::haveDisplay());
        // Serializes tests that use this display's pointer and keyboard. Without the lock, another
        // test's input would land in the recordings here.
        ASSERT_TRUE(lock_.acquire());
        // Only now: the recorder grabs the pointer and the keyboard, which are the lock holder's.
        recorder_.emplace();
        ASSERT_TRUE(server_.started()) << server_.error().toStdString();
        // The host view model runs in this process on the real display with real timers.
        // TOVARI_AUTO_APPROVE=1 admits the client without an answer from the command line.
        harness_ = std::make_unique<test::HostHarness>(test::HostHarness::Options{
            .environment = {{QStringLiteral("TOVARI_URL"), server_.url().toString()},
                            {QStringLiteral("TOVARI_AUTO_APPROVE"), QStringLiteral("1")}},
            .manualClock = false,
            .realDisplay = true,
        });
        // Sign-in must precede launch, since hosting needs a registered account.
        harness_->signIn();
        host().launch();
        // The client joins only after the host reports it is waiting, so it finds the host already
        // in its room.
        ASSERT_TRUE(waitUntil([&] { return host().status() == QStringLiteral("Waiting for client…"); }));
        test::runEventLoopFor(200ms);
        client_ = std::make_unique<TestClient>(TestClient::Options{.signal = server_.url(),
                                                                   .room = host().room(),
                                                                   .clientID = QStringLiteral("tablet-1"),
                                                                   .userEmail = test::kAlice});
        client_->join();
        ASSERT_TRUE(client_->waitConnected());
        // Every test sends on one of these channels, so all four must be open before any test body
        // runs.
        ASSERT_TRUE(client_->waitOpen({kControl, kInput, kClipboard, kFile}));
        ASSERT_TRUE(harness_->waitForLog(QStringLiteral("Screen capture started")));
        // Status switches to "Peer: connected" only after capture started. Both are checked so
        // tests begin with frames flowing.
        ASSERT_TRUE(waitUntil([&] { return host().status() == QStringLiteral("Peer: connected"); }));
    }

    HostViewModel& host() { return harness_->host(); }
    // Dereferences the client's peer, which exists only after SetUp's join.
    WebRTCClient& peer() { return *client_->peer(); }

    // Returns whether the peer accepted the message, not whether the host acted on it.
    bool sendInput(const char* json) { return peer().sendText(QString::fromLatin1(json), kInput); }

    // Polls the recorder until done accepts a sample or waitUntil times out. The last sample is
    // returned either way, so callers check its fields again with EXPECT.
    test::XInputRecorder::Pointer pointerWhen(const std::function<bool(const test::XInputRecorder::Pointer&)>& done)
    {
        test::XInputRecorder::Pointer pointer;
        waitUntil([&] {
            pointer = recorder_->pointer();
            return done(pointer);
        });
        return pointer;
    }

    test::DisplayInputLock lock_;  // first: held until everything below is gone
    test::ServerProcess server_;
    std::unique_ptr<test::HostHarness> harness_;
    std::unique_ptr<TestClient> client_;
    // Optional so SetUp can build it only after the lock is held. Declared last, it is destroyed
    // first and drops its grabs before the lock is released.
    std::optional<test::XInputRecorder> recorder_;
};

TEST_F(HostSession, StreamsTheDisplayAndSwitchesToAnother)
{
    ASSERT_TRUE(waitUntil([&] { return host().framesSent() >= 1; }));
    EXPECT_EQ(host().iconState(), HostViewModel::HostIconState::streaming);
    EXPECT_TRUE(client_->events().waitFor([](const test::RecordingDelegate& e) { return e.remoteVideoTracks > 0; }));
    // The test display is expected to have two monitors; the switch below needs the second.
    ASSERT_EQ(host().displays().size(), 2u);

    // The right monitor: capture starts again on it, and input lands there.
    const auto right = host().displays()[1];
    host().selectDisplay(right.id);
    EXPECT_TRUE(harness_->logHas(QStringLiteral("Switching to display 2")));
    // A second "Screen capture started" means capture was restarted for the chosen display.
    ASSERT_TRUE(waitUntil([&] { return host().log().count(QStringLiteral("Screen capture started")) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return host().framesSent() >= 1; }));
    test::runEventLoopFor(200ms);  // the new injector is in place
    ASSERT_TRUE(sendInput(R"({"kind":"move","x":0.5,"y":0.5})"));
    // Coordinates are fractions of the selected monitor. The right monitor starts at x 1920 and is
    // 1920 wide, so 0.5 gives 1920 + 960 = 2880. Half of 1080 rows gives 540.
    const auto pointer = pointerWhen([](const auto& p) { return p.x == 1920 + 960; });
    EXPECT_EQ(pointer.x, 1920 + 960);
    EXPECT_EQ(pointer.y, 540);
}

TEST_F(HostSession, PointerMovesAndClicksLandInTheXServer)
{
    ASSERT_TRUE(recorder_->ready());
    ASSERT_TRUE(sendInput(R"({"kind":"move","x":0.25,"y":0.5})"));
    // On the first monitor, 0.25 × 1920 = 480 and 0.5 × 1080 = 540.
    const auto moved = pointerWhen([](const auto& p) { return p.x == 480 && p.y == 540; });
    EXPECT_EQ(moved.x, 480);
    EXPECT_EQ(moved.y, 540);

    auto poster = platform::openEventPoster();
    ASSERT_TRUE(poster.ok());
    // An ASSERT inside this lambda only returns from the lambda, not from the test. The counts
    // below still decide the outcome.
    const auto records = recorder_->collect(**poster, [&] {
        ASSERT_TRUE(sendInput(R"({"kind":"click","x":0.25,"y":0.5})"));
        test::runEventLoopFor(300ms);
    });
    // Exactly one press of button 1 at the click position and one release, so the click is neither
    // lost nor doubled.
    const auto pressed = std::count_if(records.cbegin(), records.cend(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_PRESS && r.detail == 1 && r.rootX == 480 && r.rootY == 540;
    });
    const auto released = std::count_if(records.cbegin(), records.cend(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_RELEASE && r.detail == 1;
    });
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
}

TEST_F(HostSession, TheClipboardGoesBothWays)
{
    test::OtherApplication other;
    ASSERT_TRUE(peer().sendText(QStringLiteral("from the tablet ✓"), kClipboard));
    // The log counts characters, not UTF-8 bytes: "from the tablet " is 16 and the check mark
    // makes 17.
    ASSERT_TRUE(harness_->waitForLog(QStringLiteral("\u21e9 clipboard (17 chars)")));
    EXPECT_EQ(QString::fromUtf8(other.paste()), QStringLiteral("from the tablet ✓"));

    // The copy made in another application must reach the client. "from the computer" is also 17
    // characters.
    other.copy("from the computer");
    ASSERT_TRUE(client_->waitMessage(kClipboard, [](const test::Message& m) { return m.text == QStringLiteral("from the computer"); }));
    EXPECT_TRUE(harness_->waitForLog(QStringLiteral("\u21e7 clipboard (17 chars)")));
}

TEST_F(HostSession, FilesGoBothWaysAndNoNameIsReplaced)
{
    const QByteArray contents = QByteArray(40000, 'n') + "end";
    // The same name is sent twice. The first copy keeps notes.txt and the second becomes
    // notes-1.txt rather than replacing it.
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"begin","name":"notes.txt","size":40003})"), kFile));
        // Splits the 40003 bytes into chunkSize pieces; the last piece may be shorter. The size
        // announced in begin must equal the total.
        for (qsizetype at = 0; at < contents.size(); at += FileTransfer::chunkSize)
            ASSERT_TRUE(peer().send(contents.mid(at, FileTransfer::chunkSize), true, kFile));
        ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"end"})"), kFile));
    }
    const QDir downloads(harness_->downloads());
    const QString second = downloads.absoluteFilePath(QStringLiteral("notes-1.txt"));
    // fileStatus reports the latest transfer, which is the second copy.
    ASSERT_TRUE(harness_->waitForLog(QStringLiteral("Received notes.txt → ") + second));
    EXPECT_EQ(host().fileStatus(), QStringLiteral("Received notes.txt → ") + second);
    EXPECT_TRUE(harness_->logHas(QStringLiteral("Received notes.txt → ") + downloads.absoluteFilePath(QStringLiteral("notes.txt"))));
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("notes-1.txt")}) {
        QFile file(downloads.absoluteFilePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), contents) << name.toStdString();
    }

    const QString outgoing = harness_->scratch(QStringLiteral("report.pdf"));
    QFile file(outgoing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(20000, 'r'));
    file.close();
    host().sendFile(outgoing);
    EXPECT_TRUE(harness_->logHas(QStringLiteral("Sending report.pdf (20000 bytes)")));
    ASSERT_TRUE(harness_->waitForLog(QStringLiteral("File sent")));
    EXPECT_EQ(host().fileStatus(), QStringLiteral("File sent"));
    // The client's "end" message marks the whole outgoing file as sent.
    ASSERT_TRUE(client_->waitMessage(kFile, [](const test::Message& m) { return m.text == QStringLiteral(R"({"kind":"end"})"); }));
    // Collects every binary message (those without text) on the file channel in arrival order.
    // Together they must rebuild the 20000 bytes.
    const auto received = client_->events().read<QByteArray>([](const test::RecordingDelegate& e) {
        QByteArray bytes;
        for (const auto& m : e.messages)
            if (m.label == kFile && !m.text)
                bytes += m.data;
        return bytes;
    });
    EXPECT_EQ(received, QByteArray(20000, 'r'));
}

// A client can say goodbye while the end of the files it sent last is still on its way up
// through this side's transport: they are still stored whole, then the session ends.
TEST_F(HostSession, AFileThatEndsAfterTheClientSaidGoodbyeIsStillStored)
{
    // Three full chunks plus a 4-byte tail make four binary sends. Only the first goes out before
    // the client leaves.
    const QByteArray contents = QByteArray(3 * FileTransfer::chunkSize, 't') + "tail";
    ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"begin","name":"last.bin","size":%1})").arg(contents.size()),
                                kFile));
    ASSERT_TRUE(peer().send(contents.first(FileTransfer::chunkSize), true, kFile));
    // Ensures the transfer is under way on the host when the client leaves.
    ASSERT_TRUE(waitUntil([&] { return host().fileStatus().startsWith(QStringLiteral("Receiving last.bin")); }));

    client_->leave();
    ASSERT_TRUE(harness_->waitForLog(QStringLiteral("Client left")));
    // The remaining chunks are sent after "Client left" has been logged, through the same peer.
    for (qsizetype at = FileTransfer::chunkSize; at < contents.size(); at += FileTransfer::chunkSize)
        ASSERT_TRUE(peer().send(contents.mid(at, FileTransfer::chunkSize), true, kFile));
    ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"end"})"), kFile));
    // And one more, right behind it.
    ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"begin","name":"next.bin","size":4})"), kFile));
    ASSERT_TRUE(peer().send(QByteArray("next"), true, kFile));
    ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"end"})"), kFile));

    const QDir downloads(harness_->downloads());
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("last.bin"), contents},
                                      std::pair{QStringLiteral("next.bin"), QByteArray("next")}}) {
        const QString stored = downloads.absoluteFilePath(name);
        ASSERT_TRUE(harness_->waitForLog(QStringLiteral("Received %1 → %2").arg(name, stored)));
        QFile file(stored);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
    // Once both files are stored, the host is back to waiting and its frame count is reset to 0.
    EXPECT_EQ(host().status(), QStringLiteral("Waiting for client…"));
    EXPECT_EQ(host().framesSent(), 0);

    // Once no file is coming the session is over: what comes after goes nowhere.
    test::runEventLoopFor(1500ms);
    // A begin and data sent after the pause must not start a transfer; the next line allows 1s for
    // any sign of late.bin.
    ASSERT_TRUE(peer().sendText(QStringLiteral(R"({"kind":"begin","name":"late.bin","size":8})"), kFile));
    ASSERT_TRUE(peer().send(QByteArray("late"), true, kFile));
    EXPECT_FALSE(waitUntil([&] { return host().fileStatus().contains(QStringLiteral("late.bin")); }, 1s));
}

TEST_F(HostSession, TheControlChannelEchoes)
{
    ASSERT_TRUE(peer().sendText(QStringLiteral("ping"), kControl));
    // Text is echoed back verbatim; binary data is echoed as its byte count, as in "<5 bytes>".
    ASSERT_TRUE(peer().send(QByteArray("\x01\x02\x03\x04\x05", 5), true, kControl));
    EXPECT_TRUE(client_->waitMessage(kControl, [](const test::Message& m) { return m.text == QStringLiteral("echo: ping"); }));
    EXPECT_TRUE(
        client_->waitMessage(kControl, [](const test::Message& m) { return m.text == QStringLiteral("echo: <5 bytes>"); }));
    // The log marks received and sent control messages with different prefixes.
    EXPECT_TRUE(harness_->logHas(QStringLiteral("\u2b05\ufe0e ping")));
    EXPECT_TRUE(harness_->logHas(QStringLiteral("\u27a1\ufe0e echo: ping")));
    EXPECT_TRUE(harness_->logHas(QStringLiteral("\u27a1\ufe0e echo: <5 bytes>")));
}

// A button and a modifier held by a client that leaves would stay down on the desktop.
TEST_F(HostSession, AClientThatLeavesLetsGoOfWhatItHeld)
{
    ASSERT_TRUE(sendInput(R"({"kind":"down","x":0.5,"y":0.5})"));
    ASSERT_TRUE(sendInput(R"({"kind":"key","keyCode":56,"down":true})"));  // left shift
    // Both the held button 1 and the Shift modifier must show in the pointer's mask before the
    // client leaves.
    const auto held = pointerWhen([](const auto& p) { return (p.mask & XCB_BUTTON_MASK_1) && (p.mask & XCB_MOD_MASK_SHIFT); });
    ASSERT_TRUE(held.mask & XCB_BUTTON_MASK_1);
    ASSERT_TRUE(held.mask & XCB_MOD_MASK_SHIFT);

    client_->leave();
    ASSERT_TRUE(harness_->waitForLog(QStringLiteral("Client left")));
    // After the client leaves, the host must release both, or they would stay down on the desktop.
    const auto released = pointerWhen([](const auto& p) { return !(p.mask & XCB_BUTTON_MASK_1) && !(p.mask & XCB_MOD_MASK_SHIFT); });
    EXPECT_FALSE(released.mask & XCB_BUTTON_MASK_1);
    EXPECT_FALSE(released.mask & XCB_MOD_MASK_SHIFT);
    // Leaving also ends the session: status returns to waiting and no frames remain counted.
    EXPECT_EQ(host().status(), QStringLiteral("Waiting for client…"));
    EXPECT_EQ(host().framesSent(), 0);
}

}  // namespace
}  // namespace tovari
