/*
 * Tests for WebRTCClient, run through PeerPair, which connects a host client and a remote client
 * in one process and keeps each side's delegate events in a RecordingDelegate. Events arrive on
 * other threads, so each test reads those records only through waitFor, which polls a predicate
 * until it holds or times out, and read, which copies a value out. The usual order is to negotiate
 * a set of channel labels, wait for the connection and for the channels to open, and then send or
 * inspect. Offers, answers and stats come back through callbacks, which the tests turn into
 * futures with a ten-second wait.
 */
#include "tovari/WebRTCClient.h"

#include "tovari/VideoSource.h"

#include "PeerPair.h"
#include "SanitizedBuild.h"
#include "SyntheticMedia.h"
#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using test::PeerPair;
using test::RecordingDelegate;
using test::SyntheticPicture;

// The channel labels offered in negotiation; the tests use either all of them or the first one or
// two. kLabels[1] carries the message cases, and kLabels[0] carries control text and the flood
// traffic.
const QStringList kLabels{QStringLiteral("tovari-control"), QStringLiteral("tovari-input"),
                          QStringLiteral("tovari-clipboard"), QStringLiteral("tovari-file")};

// This is true only when every label in labels appears among the labels the delegate recorded as
// opened. Each label costs a linear search, an empty list gives true, and a label recorded twice
// counts once.
bool allOpen(const RecordingDelegate& events, const QStringList& labels)
{
    for (const QString& label : labels)
        if (std::find(events.opened.begin(), events.opened.end(), label) == events.opened.end())
            return false;
    return true;
}

TEST(WebRTCClient, ChannelsOpenAndCarryMessagesBothWays)
{
    PeerPair pair;
    // No channel exists before negotiation, so send reports failure instead of queueing the
    // message.
    EXPECT_FALSE(pair.host().send("early", false, kLabels[0])) << "not open yet";
    pair.negotiate(kLabels);
    ASSERT_TRUE(pair.waitConnected());
    // Both sides must list all four labels as open, because the cases below send on kLabels[1] in
    // both directions.
    ASSERT_TRUE(pair.hostEvents().waitFor([](const RecordingDelegate& e) { return allOpen(e, kLabels); }));
    ASSERT_TRUE(pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return allOpen(e, kLabels); }));

    // From one byte up to the largest message the association takes.
    const struct {
        const char* name;
        QByteArray data;
        bool binary;
    } cases[] = {
        {"one byte of text", "x", false},
        {"one binary byte", QByteArray(1, '\0'), true},
        {"text with non-ASCII", QStringLiteral("ping — ✓ 😀").toUtf8(), false},
        {"16 KiB binary", QByteArray(16 * 1024, '\x7f'), true},
        {"64 KiB binary", QByteArray(64 * 1024, 'b'), true},
        {"64 KiB text", QByteArray(64 * 1024, 't'), false},
    };
    // Six cases, each sent once in each direction, make twelve round trips on the same channel.
    for (const auto& c : cases) {
        for (const bool fromHost : {true, false}) {
            WebRTCClient& sender = fromHost ? pair.host() : pair.remote();
            RecordingDelegate& receiver = fromHost ? pair.remoteEvents() : pair.hostEvents();
            // The count taken before sending gives the index where the new message must land. This
            // holds only while nothing else reaches the receiver and messages arrive in order.
            const size_t before = receiver.read<size_t>([](const RecordingDelegate& e) { return e.messages.size(); });
            ASSERT_TRUE(sender.send(c.data, c.binary, kLabels[1])) << c.name;
            ASSERT_TRUE(receiver.waitFor([&](const RecordingDelegate& e) { return e.messages.size() > before; }))
                << c.name << (fromHost ? " to remote" : " to host");
            const test::Message message =
                receiver.read<test::Message>([&](const RecordingDelegate& e) { return e.messages[before]; });
            EXPECT_EQ(message.data, c.data) << c.name;
            EXPECT_EQ(message.label, kLabels[1]) << c.name;
            // A message sent as non-binary must arrive with its text set, and a binary one must
            // arrive without it.
            EXPECT_EQ(message.text.has_value(), !c.binary) << c.name;
            if (message.text) {
                // The decoded text must turn back into exactly the bytes sent, which checks the
                // multi-byte UTF-8 case.
                EXPECT_EQ(message.text->toUtf8(), c.data) << c.name;
            }
        }
    }
    EXPECT_TRUE(pair.host().sendText(QStringLiteral("hello"), kLabels[0]));
    // An unknown label makes send fail and makes bufferedAmount report zero, instead of raising an
    // error.
    EXPECT_FALSE(pair.host().send("x", false, QStringLiteral("no-such-channel")));
    EXPECT_EQ(pair.host().bufferedAmount(QStringLiteral("no-such-channel")), 0u);
}

TEST(WebRTCClient, CandidatesBeforeTheAnswerWaitForItAndSurviveARejectedAnswer)
{
    // The remote's answer and candidates are held for the test to deliver, and the host's
    // candidates never reach the remote.
    PeerPair pair({.holdRemote = true, .forwardHostCandidates = false});
    pair.negotiate(kLabels);
    // Let the remote finish gathering (loopback only: a handful of candidates).
    ASSERT_TRUE(pair.waitHeld());
    // After the pause, this second waitHeld reads what the remote has held by then, including
    // candidates gathered during the pause.
    std::this_thread::sleep_for(300ms);
    const auto held = pair.waitHeld();
    ASSERT_TRUE(held);
    // These candidates reach the host before it has any answer, so the host has to keep them until
    // one is set.
    for (const IceCandidate& candidate : held->candidates)
        pair.host().add(candidate);

    std::promise<Result<void>> rejected;
    // The malformed SDP must come back through the callback as an error with a non-empty
    // description.
    pair.host().set(SessionDescription{SessionDescription::Type::answer, QStringLiteral("v=0\r\nnot an answer\r\n")},
                    [&](Result<void> result) { rejected.set_value(result); });
    auto rejectedResult = rejected.get_future();
    ASSERT_EQ(rejectedResult.wait_for(10s), std::future_status::ready);
    const Result<void> refusal = rejectedResult.get();
    ASSERT_FALSE(refusal.ok()) << "a broken answer is refused";
    EXPECT_FALSE(refusal.error().description.isEmpty());

    std::promise<Result<void>> accepted;
    // The held answer is applied after the refusal, so the refused answer must not have left the
    // host unable to accept a valid one.
    pair.host().set(held->answer, [&](Result<void> result) { accepted.set_value(result); });
    auto acceptedResult = accepted.get_future();
    ASSERT_EQ(acceptedResult.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(acceptedResult.get().ok());
    // The remote never heard of the host's candidates: only the host, from the candidates it
    // queued before the answer, can start the checks that connect the two.
    ASSERT_TRUE(pair.waitConnected());
}

TEST(WebRTCClient, ScreenTrackIsOfferedAndSent)
{
    PeerPair pair;
    auto added = pair.host().addScreenVideoTrack(QStringLiteral("tovari-screen"), 3'000'000);
    ASSERT_TRUE(added.ok()) << added.error().description.toStdString();
    const std::shared_ptr<VideoSource> source = *added;
    std::promise<SessionDescription> offered;
    // The second argument receives the host's offer so that its SDP can be checked before the
    // connection is made.
    pair.negotiate({kLabels[0]}, [&](const SessionDescription& offer) { offered.set_value(offer); });
    auto offer = offered.get_future();
    ASSERT_EQ(offer.wait_for(10s), std::future_status::ready);
    const QString sdp = offer.get().sdp;
    EXPECT_TRUE(sdp.contains(QLatin1String("m=video"))) << sdp.toStdString();
    EXPECT_FALSE(sdp.contains(QLatin1String("m=audio"))) << "no sound track, no audio section";
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:tovari tovari-screen"))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("H264/90000"))) << sdp.toStdString();
    // The host only sends video, so its offer must mark the section sendonly.
    EXPECT_TRUE(sdp.contains(QLatin1String("a=sendonly"))) << sdp.toStdString();

    ASSERT_TRUE(pair.waitConnected());
    SyntheticPicture picture(640, 360);
    std::atomic<bool> stop{false};
    // Frames are fed at about 30 per second, 33 ms apart, for at most 300 frames, which is roughly
    // ten seconds. The stop flag ends the feed early.
    std::thread feeder([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            source->deliverFrame(picture.frame(i));
            std::this_thread::sleep_for(33ms);
        }
    });
    // The remote sees the track once media arrives.
    const bool received = pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return e.remoteVideoTracks > 0; });
    // Stats are requested while frames are still flowing, so the connection is carrying media when
    // the report is taken.
    std::promise<Result<std::optional<ConnectionInfo>>> stats;
    pair.host().connectionStats([&](Result<std::optional<ConnectionInfo>> info) { stats.set_value(info); });
    auto info = stats.get_future();
    const bool statsArrived = info.wait_for(10s) == std::future_status::ready;
    // The feeder is stopped and joined before any ASSERT can return early, since destroying a
    // joinable std::thread calls std::terminate. For the same reason, received is only checked
    // after the join.
    stop = true;
    feeder.join();
    EXPECT_TRUE(received);
    ASSERT_TRUE(statsArrived);
    const auto report = info.get();
    ASSERT_TRUE(report.ok()) << report.error().description.toStdString();
    const std::optional<ConnectionInfo> summary = *report;
    ASSERT_TRUE(summary);
    // Two peers on loopback in one process pair up directly over host candidates.
    EXPECT_EQ(summary->path, ConnectionInfo::Path::direct);
    EXPECT_EQ(summary->localType, QStringLiteral("host"));
    pair.closeHost();
    // Once the host is closed, the source refuses frames and deliverFrame returns false.
    EXPECT_FALSE(source->deliverFrame(picture.frame(0))) << "a closed connection takes no frames";
}

// The answer to a screen offer describes this side's transport only. Two peers in one process
// share a certificate, so a copied fingerprint would go unnoticed here; a peer in another
// process refuses the answer for it.
TEST(WebRTCClient, AnswerCarriesNoneOfTheOfferersTransport)
{
    // The remote's answer is held so that its SDP can be read before it reaches the host.
    PeerPair pair({.holdRemote = true});
    ASSERT_TRUE(pair.host().addScreenVideoTrack(QStringLiteral("tovari-screen"), 3'000'000).ok());
    std::promise<SessionDescription> offered;
    pair.negotiate({kLabels[0]}, [&](const SessionDescription& offer) { offered.set_value(offer); });
    auto offer = offered.get_future();
    ASSERT_EQ(offer.wait_for(10s), std::future_status::ready);
    const QString offerSdp = offer.get().sdp;
    const auto held = pair.waitHeld();
    ASSERT_TRUE(held);
    const QString& answer = held->answer.sdp;
    SCOPED_TRACE(answer.toStdString());

    // The first ice-ufrag in the offer is captured, and that value must not appear anywhere in the
    // answer.
    const QRegularExpression ufrag(QStringLiteral("a=ice-ufrag:(\\S+)"));
    const QString offerUfrag = ufrag.match(offerSdp).captured(1);
    ASSERT_FALSE(offerUfrag.isEmpty());
    EXPECT_FALSE(answer.contains(offerUfrag)) << "the offerer's ICE credentials";
    EXPECT_FALSE(answer.contains(QLatin1String("a=setup:actpass"))) << "an answer picks its role";
    EXPECT_FALSE(answer.contains(QLatin1String("a=msid:"))) << "the answer sends no stream";
    // Each media section carries exactly one fingerprint. For example, a video section plus the
    // data section give two m= lines and two fingerprints.
    EXPECT_EQ(answer.count(QLatin1String("a=fingerprint:")), answer.count(QLatin1String("m="))) << "one per section";
}

// Relay-only through the TURN server of the test services: the path goes through it.
TEST(WebRTCClient, RelayOnlyConnectsThroughTheTurnServer)
{
    // The TURN URL, user and password come from environment variables, and the test needs all of
    // them to be set.
    ASSERT_TRUE(test::haveTurn());
    // One TURN server with the second field set to true makes the configuration relay-only, as
    // relayOnly confirms further down.
    const ICEConfiguration relay{{ICEConfiguration::Server{{qEnvironmentVariable("TOVARI_TEST_TURN_URL")},
                                                           qEnvironmentVariable("TOVARI_TEST_TURN_USER"),
                                                           qEnvironmentVariable("TOVARI_TEST_TURN_PASS")}},
                                 true};
    PeerPair pair({.ice = relay});
    auto source = pair.host().addScreenVideoTrack(QStringLiteral("tovari-screen"), 1'000'000);
    ASSERT_TRUE(source.ok());
    pair.negotiate({kLabels[0]});
    ASSERT_TRUE(pair.waitConnected());
    const auto hostCandidates =
        pair.hostEvents().read<std::vector<IceCandidate>>([](const RecordingDelegate& e) { return e.candidates; });
    ASSERT_FALSE(hostCandidates.empty());
    // In relay-only mode, every candidate the host gathered must be of relay type.
    for (const IceCandidate& candidate : hostCandidates)
        EXPECT_TRUE(candidate.sdp.contains(QLatin1String("typ relay"))) << candidate.sdp.toStdString();
    SyntheticPicture picture(320, 180);
    (*source)->deliverFrame(picture.frame(0));
    std::optional<ConnectionInfo> summary;
    // The loop polls stats up to 50 times until a summary with a known path arrives. It sleeps 100
    // ms only when no summary came back; a summary whose path is still unknown is asked for again
    // at once.
    for (int attempt = 0; attempt < 50 && (!summary || summary->path == ConnectionInfo::Path::unknown); ++attempt) {
        std::promise<Result<std::optional<ConnectionInfo>>> stats;
        pair.host().connectionStats([&](Result<std::optional<ConnectionInfo>> info) { stats.set_value(info); });
        auto info = stats.get_future();
        ASSERT_EQ(info.wait_for(10s), std::future_status::ready);
        const auto report = info.get();
        ASSERT_TRUE(report.ok()) << report.error().description.toStdString();
        summary = *report;
        if (!summary)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->path, ConnectionInfo::Path::relayed);
    EXPECT_EQ(summary->localType, QStringLiteral("relay"));
}

// The other side opening a channel under a label in use is heard, and the host's own channel
// goes on carrying what the host sends.
TEST(WebRTCClient, RemoteChannelWithAUsedLabelIsHeardAndLeavesTheHostsOwn)
{
    PeerPair pair;
    pair.negotiate({kLabels[0]});
    ASSERT_TRUE(pair.waitConnected());
    ASSERT_TRUE(pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return allOpen(e, {kLabels[0]}); }));
    // The host's open count is taken before the remote adds a channel, so that the channel the
    // remote adds shows up as one more open.
    const size_t opensBefore = pair.hostEvents().read<size_t>([](const RecordingDelegate& e) { return e.opened.size(); });

    // The remote opens a second channel under the label the host already uses.
    pair.remote().createDataChannel(kLabels[0]);
    ASSERT_TRUE(pair.hostEvents().waitFor([&](const RecordingDelegate& e) { return e.opened.size() > opensBefore; }));
    ASSERT_TRUE(pair.remote().sendText(QStringLiteral("on the remote's own"), kLabels[0]));
    ASSERT_TRUE(pair.hostEvents().waitFor([](const RecordingDelegate& e) { return !e.messages.empty(); }));
    // The host has received nothing else yet, so the remote's text must be its first message.
    EXPECT_EQ(pair.hostEvents().read<QString>([](const RecordingDelegate& e) { return *e.messages[0].text; }),
              QStringLiteral("on the remote's own"));

    // The host's send on the same label still goes through its own channel and reaches the remote.
    ASSERT_TRUE(pair.host().sendText(QStringLiteral("on the host's own"), kLabels[0]));
    ASSERT_TRUE(pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return !e.messages.empty(); }));
    EXPECT_EQ(pair.remoteEvents().read<QString>([](const RecordingDelegate& e) { return *e.messages[0].text; }),
              QStringLiteral("on the host's own"));
}

TEST(WebRTCClient, RelayOnlySurvivesAnIceServerUpdate)
{
    // The second field set to true makes this TURN-only configuration relay-only.
    ICEConfiguration relay{{ICEConfiguration::Server{{QStringLiteral("turn:127.0.0.1:3478")}, QStringLiteral("u"),
                                                     QStringLiteral("p")}},
                           true};
    const auto client = test::makeClient(relay);
    EXPECT_TRUE(client->relayOnly());
    // Adding a STUN server leaves the relay flag true, so the client stays relay-only after the
    // update.
    relay.servers.push_back(ICEConfiguration::Server{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}});
    client->updateICEServers(relay);
    EXPECT_TRUE(client->relayOnly());
    // A default configuration clears relay-only mode.
    client->updateICEServers(ICEConfiguration{});
    EXPECT_FALSE(client->relayOnly());
}

TEST(WebRTCClient, RefusedChannelIsReportedAndNotRecorded)
{
    const auto client = test::makeClient(ICEConfiguration{});
    // Closing first makes createDataChannel fail. Stdout is captured to check the exact log line
    // it prints.
    client->close();
    testing::internal::CaptureStdout();
    client->createDataChannel(QStringLiteral("late"));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "[WebRTC] failed to create data channel late\n");
    // The refused label was never recorded, so sending on it fails.
    EXPECT_FALSE(client->send("x", false, QStringLiteral("late")));
}

// close() while both sides are sending as fast as they can, many times over: no crash, and no
// event after close() has returned (each round's delegates stay alive to the end of the test
// and fail it on a late event).
// Each round negotiates a pair afresh, which takes seconds under ThreadSanitizer; there fewer
// rounds still cover both closing orders many times over.
constexpr int kCloseRounds = test::kThreadSanitizedBuild ? 12 : 50;

TEST(WebRTCClient, CloseWhileMessagesFlow)
{
    // The shared pointers keep each round's recorders alive after that round's PeerPair is
    // destroyed.
    std::vector<std::shared_ptr<RecordingDelegate>> delegates;
    for (int round = 0; round < kCloseRounds; ++round) {
        PeerPair pair;
        delegates.push_back(pair.sharedHostEvents());
        delegates.push_back(pair.sharedRemoteEvents());
        pair.negotiate({kLabels[0], kLabels[1]});
        ASSERT_TRUE(pair.waitConnected()) << "round " << round;
        ASSERT_TRUE(pair.hostEvents().waitFor([](const RecordingDelegate& e) { return allOpen(e, {kLabels[0], kLabels[1]}); }));

        std::atomic<bool> stop{false};
        // Each sender pushes 4096-byte binary chunks, alternating between the first and second
        // label on even and odd i, for at most 200000 sends. It pauses 1 ms whenever the first
        // label has more than 1 MiB (1 << 20 = 1048576 bytes) buffered. Send results are ignored,
        // since sends start failing once the client is closed.
        const auto flood = [&stop](WebRTCClient& client) {
            const QByteArray chunk(4096, 'z');
            for (int i = 0; i < 200000 && !stop; ++i) {
                client.send(chunk, true, kLabels[i % 2]);
                if (client.bufferedAmount(kLabels[0]) > 1 << 20)
                    std::this_thread::sleep_for(1ms);
            }
        };
        std::thread hostSender(flood, std::ref(pair.host()));
        std::thread remoteSender(flood, std::ref(pair.remote()));
        // The result is ignored: after 5 s the round closes whether or not 20 messages got
        // through.
        pair.remoteEvents().waitFor([](const RecordingDelegate& e) { return e.messages.size() > 20; }, 5s);

        // Even rounds close the host first and odd rounds close the remote first. With 12 rounds,
        // each order runs six times.
        if (round % 2 == 0) {
            pair.closeHost();
            pair.closeRemote();
        } else {
            pair.closeRemote();
            pair.closeHost();
        }
        // The stop flag is set only after both closes, so the closes run while both senders are
        // still sending.
        stop = true;
        hostSender.join();
        remoteSender.join();
        pair.host().close();  // idempotent
    }
}

}  // namespace
}  // namespace tovari
