/*
 * Plays the client side of a session over the signaling server. `join` opens the socket and sends
 * "join" once it is open. `handle` records every server message and reacts to offers and
 * candidates. `answer` builds a fresh peer connection for each offer and sends back its answer and
 * local candidates, but only while that connection is still the current one. The wait helpers run
 * `waitUntil` over the recorded messages or over the shared `RecordingDelegate`, which is replaced
 * whenever a new offer replaces the peer.
 */
#include "TestClient.h"

#include "EventLoop.h"
#include "Negotiation.h"

#include "tovari/HandOver.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace tovari::test {

TestClient::TestClient(Options options) : options_(std::move(options)) {}

TestClient::~TestClient()
{
    // A live peer is closed and its recorder is told through `clientClosed`, just as `answer` does
    // when a newer offer replaces it.
    if (peer_) {
        peer_->close();
        events_->clientClosed();
    }
}

void TestClient::join()
{
    // Each `join` creates a new signaling client. Its callbacks capture `this`, so they are only
    // valid while this object lives.
    signaling_ = std::make_unique<SignalingClient>(options_.signal);
    QPointer<TestClient> self(this);
    // The join message goes out only after the socket opens. The optional ID, email and token are
    // passed through as given in Options.
    signaling_->onOpen = [this] {
        signaling_->send(SignalMessage{.type = QStringLiteral("join"),
                                       .room = options_.room,
                                       .role = rawValue(SignalingRole::client),
                                       .accessToken = options_.accessToken,
                                       .clientID = options_.clientID,
                                       .userEmail = options_.userEmail});
    };
    signaling_->onMessage = [this](const SignalMessage& message) { handle(message); };
    // Only the fact that the connection closed is kept; the error, if any, is ignored.
    signaling_->onClose = [this](const std::optional<SignalingError>&) { closed_ = true; };
    signaling_->connect();
}

void TestClient::leave()
{
    // Calling `leave` before `join` does nothing.
    if (!signaling_)
        return;
    signaling_->send(SignalMessage{.type = QStringLiteral("bye")});
    signaling_->disconnect();
}

void TestClient::handle(const SignalMessage& message)
{
    // Every message is stored before it is acted on, so `count` and `waitForSignal` also see
    // offers that are not answered.
    received_.push_back(message);
    // An offer without SDP, or any offer while `answerOffers` is off, is only recorded. A
    // candidate that arrives before any peer exists is dropped.
    if (message.type == QLatin1String("offer") && message.sdp && options_.answerOffers) {
        answer(*message.sdp);
    } else if (message.type == QLatin1String("candidate") && message.candidate && peer_) {
        // A candidate without an m-line index is added with index 0.
        peer_->add(IceCandidate{*message.candidate, message.sdpMLineIndex.value_or(0), message.sdpMid});
    }
}

void TestClient::answer(const QString& sdp)
{
    // A repeated offer replaces the peer, and a fresh recorder replaces the old one, so `events()`
    // and the waits describe only the latest connection.
    if (peer_) {
        peer_->close();
        events_->clientClosed();
        events_ = std::make_shared<RecordingDelegate>();
    }
    peer_ = makeClient(options_.ice);
    QPointer<TestClient> self(this);
    // The raw pointer identifies this connection. Later callbacks compare it with `peer_`, so a
    // replaced connection sends nothing.
    WebRTCClient* peer = peer_.get();
    events_->onCandidate = [self, peer](const IceCandidate& candidate) {
        hop(self, [self, peer, candidate] {
            if (self->peer_.get() == peer && self->signaling_)
                self->signaling_->send(SignalMessage{.type = QStringLiteral("candidate"),
                                                     .candidate = candidate.sdp,
                                                     .sdpMid = candidate.sdpMid,
                                                     .sdpMLineIndex = candidate.sdpMLineIndex});
        });
    };
    peer_->setDelegate(events_);
    // The steps run in order: the remote offer is set, then the answer is created, then it is
    // sent. A failure at either step adds a test failure without stopping the test.
    peer_->set(SessionDescription{SessionDescription::Type::offer, sdp}, [self, peer](Result<void> taken) {
        if (!taken) {
            ADD_FAILURE() << "the host's offer: " << taken.error().description.toStdString();
            return;
        }
        peer->answer([self, peer](Result<SessionDescription> answer) {
            if (!answer) {
                ADD_FAILURE() << "no answer: " << answer.error().description.toStdString();
                return;
            }
            hop(self, [self, peer, sdp = answer->sdp] {
                if (self->peer_.get() == peer && self->signaling_)
                    self->signaling_->send(SignalMessage{.type = QStringLiteral("answer"), .sdp = sdp});
            });
        });
    });
}

bool TestClient::waitForSignal(const QString& type, std::chrono::milliseconds timeout)
{
    // This is true as soon as one message of `type` is recorded, including one that arrived before
    // the call.
    return waitUntil([&] { return count(type) > 0; }, timeout);
}

int TestClient::count(const QString& type) const
{
    // Counts over the whole history, so a second offer makes `count("offer")` return 2.
    return static_cast<int>(std::count_if(received_.cbegin(), received_.cend(),
                                          [&](const SignalMessage& m) { return m.type == type; }));
}

bool TestClient::waitConnected(std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // Only the latest recorded state counts, so a connection that was reached and then
            // lost reads as not connected.
            return peer_ && events_->read<bool>([](const RecordingDelegate& e) {
                       return !e.states.empty() && e.states.back() == PeerConnectionState::connected;
                   });
        },
        timeout);
}

bool TestClient::waitOpen(const QStringList& labels, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            return peer_ && events_->read<bool>([&](const RecordingDelegate& e) {
                       // Every listed label must have opened. An empty list is satisfied as soon
                       // as a peer exists.
                       return std::all_of(labels.cbegin(), labels.cend(), [&](const QString& label) {
                           return std::find(e.opened.cbegin(), e.opened.cend(), label) != e.opened.cend();
                       });
                   });
        },
        timeout);
}

bool TestClient::waitMessage(const QString& label, const std::function<bool(const Message&)>& matches,
                             std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // This does not require a peer, because `events_` always holds a recorder.
            return events_->read<bool>([&](const RecordingDelegate& e) {
                return std::any_of(e.messages.cbegin(), e.messages.cend(),
                                   [&](const Message& m) { return m.label == label && matches(m); });
            });
        },
        timeout);
}

}  // namespace tovari::test
