#pragma once

// Two peer connection clients in one process, wired to each other directly: the host offers,
// the remote answers, candidates cross as they are gathered. Events are recorded thread-safely
// (they arrive on the framework's threads) and waited for with bounded waits.

#include "tovari/WebRTCClient.h"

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

    // Waits (bounded) until `condition` holds over the recorded events.
    bool waitFor(const std::function<bool(const RecordingDelegate&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(15));
    template <typename T>
    T read(const std::function<T(const RecordingDelegate&)>& reader)
    {
        std::lock_guard lock(mutex_);
        return reader(*this);
    }

    // Recorded, guarded by mutex_.
    std::vector<PeerConnectionState> states;
    std::vector<QString> opened;
    std::vector<Message> messages;
    int remoteVideoTracks = 0;
    int remoteAudioTracks = 0;
    int events = 0;

    // Called for each local candidate, outside the lock.
    std::function<void(const IceCandidate&)> onCandidate;

private:
    void record(const std::function<void()>& change);

    std::mutex mutex_;
    std::condition_variable changed_;
};

class PeerPair {
public:
    explicit PeerPair(const ICEConfiguration& ice = {}, std::shared_ptr<PeerConnectionFactory> hostFactory = nullptr);

    // The host opens `labels`, offers; the remote answers; candidates cross. With
    // `holdRemoteCandidates`, the remote's candidates are kept back for the test to deliver.
    void negotiate(const QStringList& labels, bool holdRemoteCandidates = false);
    bool waitConnected();

    std::shared_ptr<RecordingDelegate> hostEvents = std::make_shared<RecordingDelegate>();
    std::shared_ptr<RecordingDelegate> remoteEvents = std::make_shared<RecordingDelegate>();
    std::unique_ptr<WebRTCClient> host;
    std::unique_ptr<WebRTCClient> remote;

    // With holdRemoteCandidates: the remote's candidates and its answer, for the test to deliver.
    std::mutex heldMutex;
    std::vector<IceCandidate> heldRemoteCandidates;
    std::optional<SessionDescription> heldAnswer;
    bool holdRemote = false;
    // Off: the remote never hears of the host's candidates, so only the host can start the
    // connectivity checks, from the remote candidates it was given.
    std::atomic<bool> forwardHostCandidates{true};
};

}  // namespace tovari::test
