#include "tovari/WebRTCClient.h"

#include "tovari/VideoSource.h"

#include "PeerPair.h"
#include "SyntheticMedia.h"
#include "Printers.h"
#include "TestServices.h"

#include <gtest/gtest.h>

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

const QStringList kLabels{QStringLiteral("tovari-control"), QStringLiteral("tovari-input"),
                          QStringLiteral("tovari-clipboard"), QStringLiteral("tovari-file")};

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
    EXPECT_FALSE(pair.host->send("early", false, kLabels[0])) << "not open yet";
    pair.negotiate(kLabels);
    ASSERT_TRUE(pair.waitConnected());
    ASSERT_TRUE(pair.hostEvents->waitFor([](const RecordingDelegate& e) { return allOpen(e, kLabels); }));
    ASSERT_TRUE(pair.remoteEvents->waitFor([](const RecordingDelegate& e) { return allOpen(e, kLabels); }));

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
    for (const auto& c : cases) {
        for (const bool fromHost : {true, false}) {
            WebRTCClient& sender = fromHost ? *pair.host : *pair.remote;
            RecordingDelegate& receiver = fromHost ? *pair.remoteEvents : *pair.hostEvents;
            const size_t before = receiver.read<size_t>([](const RecordingDelegate& e) { return e.messages.size(); });
            ASSERT_TRUE(sender.send(c.data, c.binary, kLabels[1])) << c.name;
            ASSERT_TRUE(receiver.waitFor([&](const RecordingDelegate& e) { return e.messages.size() > before; }))
                << c.name << (fromHost ? " to remote" : " to host");
            const test::Message message =
                receiver.read<test::Message>([&](const RecordingDelegate& e) { return e.messages[before]; });
            EXPECT_EQ(message.data, c.data) << c.name;
            EXPECT_EQ(message.label, kLabels[1]) << c.name;
            EXPECT_EQ(message.text.has_value(), !c.binary) << c.name;
            if (message.text) {
                EXPECT_EQ(message.text->toUtf8(), c.data) << c.name;
            }
        }
    }
    EXPECT_TRUE(pair.host->sendText(QStringLiteral("hello"), kLabels[0]));
    EXPECT_FALSE(pair.host->send("x", false, QStringLiteral("no-such-channel")));
    EXPECT_EQ(pair.host->bufferedAmount(QStringLiteral("no-such-channel")), 0u);
}

TEST(WebRTCClient, CandidatesBeforeTheAnswerWaitForItAndSurviveARejectedAnswer)
{
    PeerPair pair;
    pair.forwardHostCandidates = false;
    pair.negotiate(kLabels, /*holdRemoteCandidates=*/true);
    // Let the remote finish gathering (loopback only: a handful of candidates).
    ASSERT_TRUE(pair.remoteEvents->waitFor([&](const RecordingDelegate&) {
        std::lock_guard lock(pair.heldMutex);
        return pair.heldAnswer.has_value() && !pair.heldRemoteCandidates.empty();
    }));
    std::this_thread::sleep_for(300ms);
    std::vector<IceCandidate> candidates;
    SessionDescription answer;
    {
        std::lock_guard lock(pair.heldMutex);
        candidates = pair.heldRemoteCandidates;
        answer = *pair.heldAnswer;
    }
    for (const IceCandidate& candidate : candidates)
        pair.host->add(candidate);

    std::promise<std::optional<QString>> rejected;
    pair.host->set(SessionDescription{SessionDescription::Type::answer, QStringLiteral("v=0\r\nnot an answer\r\n")},
                   [&](const std::optional<QString>& error) { rejected.set_value(error); });
    auto rejectedResult = rejected.get_future();
    ASSERT_EQ(rejectedResult.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(rejectedResult.get().has_value()) << "a broken answer is refused";

    std::promise<std::optional<QString>> accepted;
    pair.host->set(answer, [&](const std::optional<QString>& error) { accepted.set_value(error); });
    auto acceptedResult = accepted.get_future();
    ASSERT_EQ(acceptedResult.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(acceptedResult.get(), std::nullopt);
    // The remote never heard of the host's candidates: only the host, from the candidates it
    // queued before the answer, can start the checks that connect the two.
    ASSERT_TRUE(pair.waitConnected());
}

TEST(WebRTCClient, ScreenTrackIsOfferedAndSent)
{
    PeerPair pair;
    auto source = pair.host->addScreenVideoTrack(QStringLiteral("tovari-screen"), 3'000'000);
    ASSERT_TRUE(source);
    std::promise<SessionDescription> offered;
    pair.host->createDataChannel(kLabels[0]);
    pair.host->offer([&](const SessionDescription& offer) {
        offered.set_value(offer);
        pair.remote->set(offer, [&](const std::optional<QString>& error) {
            if (!error)
                pair.remote->answer([&](const SessionDescription& answer) { pair.host->set(answer, [](const auto&) {}); });
        });
    });
    auto offer = offered.get_future();
    ASSERT_EQ(offer.wait_for(10s), std::future_status::ready);
    const QString sdp = offer.get().sdp;
    EXPECT_TRUE(sdp.contains(QLatin1String("m=video"))) << sdp.toStdString();
    EXPECT_FALSE(sdp.contains(QLatin1String("m=audio"))) << "no sound track, no audio section";
    EXPECT_TRUE(sdp.contains(QLatin1String("a=msid:tovari tovari-screen"))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("H264/90000"))) << sdp.toStdString();
    EXPECT_TRUE(sdp.contains(QLatin1String("a=sendonly"))) << sdp.toStdString();

    ASSERT_TRUE(pair.waitConnected());
    SyntheticPicture picture(640, 360);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            source->deliverFrame(picture.frame(i));
            std::this_thread::sleep_for(33ms);
        }
    });
    // The remote sees the track once media arrives.
    const bool received = pair.remoteEvents->waitFor([](const RecordingDelegate& e) { return e.remoteVideoTracks > 0; });
    std::promise<std::optional<ConnectionInfo>> stats;
    pair.host->connectionStats([&](const std::optional<ConnectionInfo>& info) { stats.set_value(info); });
    auto info = stats.get_future();
    const bool statsArrived = info.wait_for(10s) == std::future_status::ready;
    stop = true;
    feeder.join();
    EXPECT_TRUE(received);
    ASSERT_TRUE(statsArrived);
    const auto summary = info.get();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->path, ConnectionInfo::Path::direct);
    EXPECT_EQ(summary->localType, QStringLiteral("host"));
    pair.host->close();
    EXPECT_FALSE(source->deliverFrame(picture.frame(0))) << "a closed connection takes no frames";
}

// Relay-only through the TURN server of the test services: the path goes through it.
TEST(WebRTCClient, RelayOnlyConnectsThroughTheTurnServer)
{
    ASSERT_TRUE(test::haveTurn());
    const ICEConfiguration relay{{ICEConfiguration::Server{{qEnvironmentVariable("TOVARI_TEST_TURN_URL")},
                                                           qEnvironmentVariable("TOVARI_TEST_TURN_USER"),
                                                           qEnvironmentVariable("TOVARI_TEST_TURN_PASS")}},
                                 true};
    PeerPair pair(relay);
    auto source = pair.host->addScreenVideoTrack(QStringLiteral("tovari-screen"), 1'000'000);
    ASSERT_TRUE(source);
    std::vector<IceCandidate> hostCandidates;
    std::mutex candidatesMutex;
    pair.hostEvents->onCandidate = [&](const IceCandidate& candidate) {
        {
            std::lock_guard lock(candidatesMutex);
            hostCandidates.push_back(candidate);
        }
        pair.remote->add(candidate);
    };
    pair.negotiate({kLabels[0]});
    ASSERT_TRUE(pair.waitConnected());
    {
        std::lock_guard lock(candidatesMutex);
        ASSERT_FALSE(hostCandidates.empty());
        for (const IceCandidate& candidate : hostCandidates)
            EXPECT_TRUE(candidate.sdp.contains(QLatin1String("typ relay"))) << candidate.sdp.toStdString();
    }
    SyntheticPicture picture(320, 180);
    source->deliverFrame(picture.frame(0));
    std::optional<ConnectionInfo> summary;
    for (int attempt = 0; attempt < 50 && (!summary || summary->path == ConnectionInfo::Path::unknown); ++attempt) {
        std::promise<std::optional<ConnectionInfo>> stats;
        pair.host->connectionStats([&](const std::optional<ConnectionInfo>& info) { stats.set_value(info); });
        auto info = stats.get_future();
        ASSERT_EQ(info.wait_for(10s), std::future_status::ready);
        summary = info.get();
        if (!summary)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->path, ConnectionInfo::Path::relayed);
    EXPECT_EQ(summary->localType, QStringLiteral("relay"));
}

TEST(WebRTCClient, RemoteChannelWithAUsedLabelReplacesTheLocalOne)
{
    PeerPair pair;
    pair.negotiate({kLabels[0]});
    ASSERT_TRUE(pair.waitConnected());
    ASSERT_TRUE(pair.remoteEvents->waitFor([](const RecordingDelegate& e) { return allOpen(e, {kLabels[0]}); }));
    const size_t opensBefore = pair.hostEvents->read<size_t>([](const RecordingDelegate& e) { return e.opened.size(); });

    // The remote opens its own channel under the same label; the host now sends on that one.
    pair.remote->createDataChannel(kLabels[0]);
    ASSERT_TRUE(pair.hostEvents->waitFor([&](const RecordingDelegate& e) { return e.opened.size() > opensBefore; }));
    ASSERT_TRUE(pair.host->sendText(QStringLiteral("on the new one"), kLabels[0]));
    ASSERT_TRUE(pair.remoteEvents->waitFor([](const RecordingDelegate& e) { return !e.messages.empty(); }));
    EXPECT_EQ(pair.remoteEvents->read<QString>([](const RecordingDelegate& e) { return *e.messages[0].text; }),
              QStringLiteral("on the new one"));
}

TEST(WebRTCClient, RelayOnlySurvivesAnIceServerUpdate)
{
    ICEConfiguration relay{{ICEConfiguration::Server{{QStringLiteral("turn:127.0.0.1:3478")}, QStringLiteral("u"),
                                                     QStringLiteral("p")}},
                           true};
    WebRTCClient client(relay);
    EXPECT_TRUE(client.relayOnly());
    relay.servers.push_back(ICEConfiguration::Server{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}});
    client.updateICEServers(relay);
    EXPECT_TRUE(client.relayOnly());
    client.updateICEServers(ICEConfiguration{});
    EXPECT_FALSE(client.relayOnly());
}

TEST(WebRTCClient, RefusedChannelIsReportedAndNotRecorded)
{
    WebRTCClient client(ICEConfiguration{});
    client.close();
    testing::internal::CaptureStdout();
    client.createDataChannel(QStringLiteral("late"));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "[WebRTC] failed to create data channel late\n");
    EXPECT_FALSE(client.send("x", false, QStringLiteral("late")));
}

// close() while both sides are sending as fast as they can, many times over: no crash, no
// event after close() has returned.
TEST(WebRTCClient, CloseWhileMessagesFlow)
{
    for (int round = 0; round < 50; ++round) {
        PeerPair pair;
        pair.negotiate({kLabels[0], kLabels[1]});
        ASSERT_TRUE(pair.waitConnected()) << "round " << round;
        ASSERT_TRUE(pair.hostEvents->waitFor([](const RecordingDelegate& e) { return allOpen(e, {kLabels[0], kLabels[1]}); }));

        std::atomic<bool> stop{false};
        const auto flood = [&stop](WebRTCClient& client) {
            const QByteArray chunk(4096, 'z');
            for (int i = 0; i < 200000 && !stop; ++i) {
                client.send(chunk, true, kLabels[i % 2]);
                if (client.bufferedAmount(kLabels[0]) > 1 << 20)
                    std::this_thread::sleep_for(1ms);
            }
        };
        std::thread hostSender(flood, std::ref(*pair.host));
        std::thread remoteSender(flood, std::ref(*pair.remote));
        pair.remoteEvents->waitFor([](const RecordingDelegate& e) { return e.messages.size() > 20; }, 5s);

        const bool closeHostFirst = round % 2 == 0;
        (closeHostFirst ? pair.host : pair.remote)->close();
        const int afterClose = (closeHostFirst ? pair.hostEvents : pair.remoteEvents)->read<int>([](const RecordingDelegate& e) { return e.events; });
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ((closeHostFirst ? pair.hostEvents : pair.remoteEvents)->read<int>([](const RecordingDelegate& e) { return e.events; }),
                  afterClose)
            << "round " << round << ": an event after close()";
        (closeHostFirst ? pair.remote : pair.host)->close();
        stop = true;
        hostSender.join();
        remoteSender.join();
        pair.host->close();  // idempotent
    }
}

}  // namespace
}  // namespace tovari
