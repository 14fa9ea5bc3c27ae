#pragma once

// The media framework layer: a WebRTC peer connection on GStreamer's webrtcbin, with plain C++
// callbacks. Callbacks and completions run on webrtcbin's own threads (or, for a failure found
// before webrtcbin is asked, on one of GStreamer's pool threads), never inside the call that
// asked; after close() returns none runs.

#include "platform/gst/CallbackGate.h"
#include "platform/gst/GstIceServers.h"
#include "platform/gst/GuardedSignals.h"
#include "tovari/ConnectionInfo.h"
#include "tovari/Result.h"
#include "tovari/WebRTCClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstElement GstElement;

namespace tovari {
class VideoSource;
}

namespace tovari::gst {

class GstAudioTrack;
class GstDataChannel;
class GstVideoTrack;

class GstPeerConnection {
public:
    // Set before the connection is created; they cannot change afterwards.
    struct Callbacks {
        std::function<void(PeerConnectionState)> onConnectionState;
        std::function<void(const IceCandidate&)> onIceCandidate;
        std::function<void(std::shared_ptr<GstDataChannel>)> onDataChannel;  // opened by the remote side
        std::function<void(bool video)> onRemoteTrack;
    };

    static Result<std::unique_ptr<GstPeerConnection>> create(const GstIceServers& servers, Callbacks callbacks);
    // Closes.
    ~GstPeerConnection();
    GstPeerConnection(const GstPeerConnection&) = delete;
    GstPeerConnection& operator=(const GstPeerConnection&) = delete;

    void setIceServers(const GstIceServers& servers);
    bool relayOnly() const;

    // Ordered and reliable; nothing when refused.
    std::shared_ptr<GstDataChannel> createDataChannel(const QString& label);

    // A send-only H.264 track in stream `streamId`.
    Result<std::shared_ptr<VideoSource>> addVideoTrack(const QString& streamId, int maxBitrateBps);
    // A send-only Opus track in stream `streamId`.
    Result<std::shared_ptr<GstAudioTrack>> addAudioTrack(const QString& streamId);

    // Each completion runs exactly once, unless the connection is closed first.
    void createOffer(std::function<void(Result<SessionDescription>)> completion);
    void createAnswer(std::function<void(Result<SessionDescription>)> completion);
    void setLocalDescription(const SessionDescription& description, std::function<void(Result<void>)> completion);
    void setRemoteDescription(const SessionDescription& description, std::function<void(Result<void>)> completion);
    void addIceCandidate(const IceCandidate& candidate);
    void getStats(std::function<void(Result<StatsReport>)> completion);

    // The video encoders' average bitrate; nothing without a video track. Any thread.
    void setVideoBitrate(int bps);
    std::optional<int> videoBitrate() const;

    // Idempotent. Keeps every callback out (waiting for one in flight, unless called from it),
    // stops the tracks, disconnects the handlers and hands the pipeline to the teardown thread.
    void close();

private:
    GstPeerConnection(GstElement* pipeline, GstElement* webrtc, Callbacks callbacks);
    void connectSignals();
    void startPlaying();
    void createDescription(bool offer, std::function<void(Result<SessionDescription>)> completion);
    void setDescription(bool local, const SessionDescription& description, std::function<void(Result<void>)> completion);
    // Connected: what the video tracks encoded before reached nobody.
    void requestKeyFrames();
    std::vector<std::shared_ptr<GstVideoTrack>> videoTracks() const;

    GstElement* pipeline_;
    GstElement* webrtc_;
    const Callbacks callbacks_;
    std::shared_ptr<CallbackGate> gate_;
    SignalConnections handlers_;
    mutable std::mutex mutex_;  // guards the fields below: tracks are added on the owner's thread, read on webrtcbin's
    std::vector<std::shared_ptr<GstVideoTrack>> videoTracks_;
    std::vector<std::shared_ptr<GstAudioTrack>> audioTracks_;
    bool closed_ = false;
    bool playing_ = false;
    bool stunServerSet_ = false;  // the owner's thread only
};

}  // namespace tovari::gst
