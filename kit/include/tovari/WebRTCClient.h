#pragma once

#include "tovari/ConnectionInfo.h"
#include "tovari/ICEConfiguration.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tovari {

class GstPeerConnection;
class GstDataChannel;
class PeerConnectionFactory;
class CandidateQueue;
class VideoSource;
class GstAudioTrack;

enum class PeerConnectionState { newState, connecting, connected, disconnected, failed, closed };
QString rawValue(PeerConnectionState state);

struct IceCandidate {
    QString sdp;  // the candidate attribute text, "candidate:…"
    std::int32_t sdpMLineIndex = 0;
    std::optional<QString> sdpMid;

    bool operator==(const IceCandidate&) const = default;
};

struct SessionDescription {
    enum class Type { offer, answer };
    Type type = Type::offer;
    QString sdp;
};

class WebRTCClient;

// Events of a peer connection client. They arrive on the media framework's own threads,
// never the main thread: hop to your own thread before touching state.
class WebRTCClientDelegate {
public:
    virtual ~WebRTCClientDelegate() = default;
    virtual void didChangeConnectionState(WebRTCClient& client, PeerConnectionState state) = 0;
    virtual void didGenerateCandidate(WebRTCClient& client, const IceCandidate& candidate) = 0;
    // `text` is present only for a text message whose bytes are valid UTF-8.
    virtual void didReceiveData(WebRTCClient& client, const QByteArray& data, const std::optional<QString>& text,
                                const QString& label) = 0;
    virtual void didOpenChannel(WebRTCClient& client, const QString& label) = 0;
    virtual void didReceiveRemoteVideoTrack(WebRTCClient& client) = 0;
    virtual void didReceiveRemoteAudioTrack(WebRTCClient&) {}
    virtual void didChangeBufferedAmount(WebRTCClient&, std::uint64_t /*amount*/, const QString& /*label*/) {}
};

// Thrown when no peer connection can be built.
struct PeerConnectionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One WebRTC peer connection for one client session: reliable ordered data channels by label,
// the offer/answer exchange, remote candidates queued until the remote description is in
// place, and events to one weakly held delegate. Operations are called from the owner's
// thread; send, sendText and bufferedAmount from any thread.
class WebRTCClient {
public:
    static constexpr char controlChannelLabel[] = "tovari-control";
    static constexpr char mediaStreamId[] = "tovari";

    // Throws PeerConnectionError("Failed to create RTCPeerConnection") when no connection
    // can be built. Without a factory the process-wide shared one is used.
    explicit WebRTCClient(const ICEConfiguration& ice, std::shared_ptr<PeerConnectionFactory> factory = nullptr);
    // One server with these URLs, no credentials, not relay-only, the shared factory.
    explicit WebRTCClient(const QStringList& iceServerURLs);
    ~WebRTCClient();
    WebRTCClient(const WebRTCClient&) = delete;
    WebRTCClient& operator=(const WebRTCClient&) = delete;

    void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate);

    void updateICEServers(const ICEConfiguration& ice);
    void createDataChannel(const QString& label);

    // The screen track, send-only, in stream "tovari", its encoder capped at `maxBitrateBps`.
    // Returns the source to feed, or nothing when the track cannot be built.
    std::shared_ptr<VideoSource> addScreenVideoTrack(const QString& trackId, int maxBitrateBps);
    // The sound track, send-only, in stream "tovari"; its sound comes from the factory's audio device.
    void addAudioTrack(const QString& trackId);

    void offer(std::function<void(const SessionDescription&)> completion);
    void answer(std::function<void(const SessionDescription&)> completion);
    // Completion with an error text on failure (the queue of candidates is kept).
    void set(const SessionDescription& remoteSdp, std::function<void(const std::optional<QString>& error)> completion);
    void add(const IceCandidate& remoteCandidate);

    bool send(const QByteArray& data, bool isBinary, const QString& label);
    bool sendText(const QString& text, const QString& label);
    std::uint64_t bufferedAmount(const QString& label) const;

    void connectionStats(std::function<void(const std::optional<ConnectionInfo>&)> completion);

    // Idempotent; no delegate call happens after it returns.
    void close();

    // For tests: the ICE policy currently applied.
    bool relayOnly() const;

private:
    class Events;
    void attachChannel(const std::shared_ptr<GstDataChannel>& channel);
    void startSending();
    void flushPendingCandidates();

    std::shared_ptr<Events> events_;  // forwards framework events to the delegate
    std::optional<QString> videoTrackId_;
    std::optional<QString> audioTrackId_;
    std::shared_ptr<GstAudioTrack> audioTrack_;
    bool audioSending_ = false;  // registered with the factory's recorder
    std::shared_ptr<PeerConnectionFactory> factory_;
    std::unique_ptr<GstPeerConnection> peerConnection_;

    mutable std::mutex stateLock_;  // guards the two fields below, never held while calling out
    std::map<QString, std::shared_ptr<GstDataChannel>> channels_;
    std::unique_ptr<CandidateQueue> candidates_;
};

}  // namespace tovari
