#pragma once

// Two peer connection clients in one process, wired to each other directly: the host offers,
// the remote answers, candidates cross as they are gathered. Events are recorded thread-safely
// (they arrive on the framework's threads) and waited for with bounded waits.

#include "tovari/WebRTCClient.h"

#include "Negotiation.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tovari::test {

struct Message {
    QByteArray data;
    std::optional<QString> text;
    QString label;
};

// Records every event of one client. Once told its client was closed, any later event fails
// the test, for as long as the delegate lives (keep it alive to the end of the test).
class RecordingDelegate : public WebRTCClientDelegate {
public:
    void didChangeConnectionState(WebRTCClient&, PeerConnectionState state) override;
    void didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate) override;
    void didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                        const QString& label) override;
    void didOpenChannel(WebRTCClient&, const QString& label) override;
    void didReceiveRemoteVideoTrack(WebRTCClient&) override;
    void didReceiveRemoteAudioTrack(WebRTCClient&) override;
    void didChangeBufferedAmount(WebRTCClient&, std::uint64_t amount, const QString& label) override;

    // The client has been closed: from now on, an event is a failure.
    void clientClosed() { closed_ = true; }

    // Waits (bounded) until `condition` holds over the recorded events.
    bool waitFor(const std::function<bool(const RecordingDelegate&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    template <typename T>
    T read(const std::function<T(const RecordingDelegate&)>& reader)
    {
        std::lock_guard lock(mutex_);
        return reader(*this);
    }

    // Recorded, guarded by mutex_: read them inside waitFor() or read().
    std::vector<PeerConnectionState> states;
    std::vector<QString> opened;
    std::vector<Message> messages;
    std::vector<IceCandidate> candidates;
    int remoteVideoTracks = 0;
    int remoteAudioTracks = 0;

    // Called for each local candidate, outside the lock; set before the client gathers.
    std::function<void(const IceCandidate&)> onCandidate;

private:
    void record(const char* event, const std::function<void()>& change);

    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

class PeerPair {
public:
    struct Options {
        ICEConfiguration ice{};
        std::shared_ptr<PeerConnectionFactory> hostFactory{};
        // The remote's answer and candidates are kept back for the test to deliver.
        bool holdRemote = false;
        // Off: the remote never hears of the host's candidates, so only the host can start
        // the connectivity checks, from the remote candidates it was given.
        bool forwardHostCandidates = true;
        // Delegates of the test's own kind; recording ones otherwise.
        std::shared_ptr<RecordingDelegate> hostEvents{};
        std::shared_ptr<RecordingDelegate> remoteEvents{};
    };

    PeerPair() : PeerPair(Options{}) {}
    explicit PeerPair(Options options);
    // Closes both, the host first.
    ~PeerPair();

    WebRTCClient& host() { return *host_; }
    WebRTCClient& remote() { return *remote_; }
    RecordingDelegate& hostEvents() { return *hostEvents_; }
    RecordingDelegate& remoteEvents() { return *remoteEvents_; }
    std::shared_ptr<RecordingDelegate> sharedHostEvents() const { return hostEvents_; }
    std::shared_ptr<RecordingDelegate> sharedRemoteEvents() const { return remoteEvents_; }

    // The host opens `labels` and offers; the remote answers. A failed step fails the test.
    void negotiate(const QStringList& labels, std::function<void(const SessionDescription&)> onOffer = {});
    bool waitConnected();

    // With holdRemote: the remote's answer and the candidates it gathered so far, once it has
    // answered and gathered at least one.
    struct Held {
        SessionDescription answer;
        std::vector<IceCandidate> candidates;
    };
    std::optional<Held> waitHeld();

    // Closes one side and tells its delegate, so that a later event fails the test.
    void closeHost();
    void closeRemote();

private:
    std::shared_ptr<RecordingDelegate> hostEvents_;
    std::shared_ptr<RecordingDelegate> remoteEvents_;
    std::unique_ptr<WebRTCClient> host_;
    std::unique_ptr<WebRTCClient> remote_;
    const bool holdRemote_;
    const bool forwardHostCandidates_;

    std::mutex heldMutex_;  // guards the two below; written on the remote's framework thread
    std::condition_variable heldChanged_;
    std::vector<IceCandidate> heldCandidates_;
    std::optional<SessionDescription> heldAnswer_;
};

}  // namespace tovari::test
