#pragma once

// A client as the tablet is one: joins a host's room on the signaling server, answers the
// host's offer with a peer connection of its own, trades candidates, and records what the host
// said and sent. Main thread; the peer connection's events are recorded thread-safely.

#include "PeerPair.h"

#include "tovari/ICEConfiguration.h"
#include "tovari/SignalingClient.h"
#include "tovari/WebRTCClient.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace tovari::test {

class TestClient : public QObject {
public:
    struct Options {
        QUrl signal;
        QString room;
        std::optional<QString> clientID{};
        std::optional<QString> userEmail{};
        std::optional<QString> accessToken{};
        ICEConfiguration ice{};
        // Off: offers are recorded, not answered (a client of the signaling side only).
        bool answerOffers = true;
    };

    explicit TestClient(Options options);
    ~TestClient() override;

    void join();
    // "bye", then the socket closes.
    void leave();

    // Every message the server sent, in order.
    const std::vector<SignalMessage>& received() const { return received_; }
    bool waitForSignal(const QString& type, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    int count(const QString& type) const;
    // Whether the server closed this client's connection.
    bool closed() const { return closed_; }

    // The peer connection made for the host's latest offer, and what it saw.
    WebRTCClient* peer() const { return peer_.get(); }
    RecordingDelegate& events() { return *events_; }
    bool waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitOpen(const QStringList& labels, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for a message on `label` whose text satisfies `matches`.
    bool waitMessage(const QString& label, const std::function<bool(const Message&)>& matches,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15));

private:
    void handle(const SignalMessage& message);
    void answer(const QString& sdp);

    Options options_;
    std::unique_ptr<SignalingClient> signaling_;
    std::vector<SignalMessage> received_;
    bool closed_ = false;
    std::shared_ptr<RecordingDelegate> events_ = std::make_shared<RecordingDelegate>();
    std::unique_ptr<WebRTCClient> peer_;
};

}  // namespace tovari::test
