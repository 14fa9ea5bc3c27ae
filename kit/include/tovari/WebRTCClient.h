#pragma once

#include "tovari/ConnectionInfo.h"
#include "tovari/ICEConfiguration.h"
#include "tovari/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tovari {

class PeerConnectionFactory;
class VideoSource;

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

// Events of a peer connection client. Callbacks (docs/engine.md): they run on the media
// framework's own threads, never the main thread and never inside a call of the owner; set the
// delegate before the first operation. The client is passed for identity: compare it with the
// current one after hopping, and do not call it from another thread after it was released.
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

// One WebRTC peer connection for one client session: reliable ordered data channels by label
// (a channel the other side opens under a label already in use is heard, never sent on),
// the offer/answer exchange, remote candidates queued until the remote description is in
// place, and events to one weakly held delegate.
//
// Threads: operations are called from the owner's thread; send, sendText and bufferedAmount
// from any thread. Completions run exactly once, on the media framework's threads, with the
// result or an error — unless the client is closed or destroyed first: after close() returns,
// no completion and no delegate call runs, and their captured state is released.
class WebRTCClient {
public:
    static constexpr char controlChannelLabel[] = "tovari-control";
    static constexpr char mediaStreamId[] = "tovari";

    // Builds the peer connection; the error ("Failed to create RTCPeerConnection: " + why) when
    // the media framework cannot. Without a factory the process-wide shared one is used.
    static Result<std::unique_ptr<WebRTCClient>> create(const ICEConfiguration& ice,
                                                        std::shared_ptr<PeerConnectionFactory> factory = nullptr);
    // One server with these URLs, no credentials, not relay-only, the shared factory.
    static Result<std::unique_ptr<WebRTCClient>> create(const QStringList& iceServerURLs);
    // Closes.
    ~WebRTCClient();
    WebRTCClient(const WebRTCClient&) = delete;
    WebRTCClient& operator=(const WebRTCClient&) = delete;

    void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate);

    void updateICEServers(const ICEConfiguration& ice);
    // Refused: "[WebRTC] failed to create data channel <label>" on standard output, and sends
    // on that label return false.
    void createDataChannel(const QString& label);

    // The screen track, send-only, in stream "tovari", its encoder capped at `maxBitrateBps`.
    // Returns the source to feed. While the owner's thread runs an event loop, the encoder's
    // average follows the loss and round-trip time the receiver reports, under the cap.
    Result<std::shared_ptr<VideoSource>> addScreenVideoTrack(const QString& trackId, int maxBitrateBps);
    // The screen encoder's average bitrate now; nothing without a screen track. Any thread.
    std::optional<int> screenBitrate() const;
    // The sound track, send-only, in stream "tovari"; its sound comes from the factory's audio device.
    Result<void> addAudioTrack(const QString& trackId);

    // Creates the offer and applies it as the local description; the completion gets the offer
    // as it is sent (naming our track ids), or why there is none: the framework made no offer,
    // or could not apply it.
    void offer(std::function<void(Result<SessionDescription>)> completion);
    // The same with an answer, for the remote side of tests.
    void answer(std::function<void(Result<SessionDescription>)> completion);
    // Applies the remote description; on success the queued candidates go first, then the
    // completion. On failure the queue is kept.
    void set(const SessionDescription& remoteSdp, std::function<void(Result<void>)> completion);
    void add(const IceCandidate& remoteCandidate);

    bool send(const QByteArray& data, bool isBinary, const QString& label);
    bool sendText(const QString& text, const QString& label);
    std::uint64_t bufferedAmount(const QString& label) const;

    // The summary of the selected path; nothing while no pair has been selected.
    void connectionStats(std::function<void(Result<std::optional<ConnectionInfo>>)> completion);

    // Idempotent; no delegate call or completion runs after it returns. The connection's
    // pipeline is taken down in the background.
    void close();

    // The ICE policy currently applied.
    bool relayOnly() const;

    class Impl;

private:
    WebRTCClient();

    std::unique_ptr<Impl> impl_;
};

}  // namespace tovari
