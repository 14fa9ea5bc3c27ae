#include "tovari/WebRTCClient.h"

#include "PeerPair.h"
#include "Printers.h"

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
