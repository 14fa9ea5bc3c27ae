#pragma once

// The media framework layer: a WebRTC peer connection and its data channels on GStreamer's
// webrtcbin, with plain C++ callbacks. Callbacks run on webrtcbin's own threads; after
// close() returns none runs.

#include "rtc/IceUrls.h"
#include "tovari/ConnectionInfo.h"
#include "tovari/WebRTCClient.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tovari {

class GstVideoTrack;
class GstAudioTrack;
class VideoSource;

namespace gst {
class CallbackGate;
}

class GstDataChannel {
public:
    struct Callbacks {
        std::function<void()> onOpen;
        std::function<void(const QByteArray& data, bool binary)> onMessage;
        std::function<void(std::uint64_t amount)> onBufferedAmount;
    };

    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<gst::CallbackGate> gate);  // takes a reference
    ~GstDataChannel();
    GstDataChannel(const GstDataChannel&) = delete;
    GstDataChannel& operator=(const GstDataChannel&) = delete;

    void setCallbacks(Callbacks callbacks);

    QString label() const { return label_; }
    bool isOpen() const;
    std::uint64_t bufferedAmount() const;
    // One message; whether the channel accepted it. Any thread.
    bool send(const QByteArray& data, bool binary);
    void close();

private:
    Callbacks callbacks() const;

    GstWebRTCDataChannel* channel_;
    std::shared_ptr<gst::CallbackGate> gate_;
    std::vector<unsigned long> handlers_;
    QString label_;
    mutable std::mutex mutex_;
    Callbacks callbacks_;
};

class GstPeerConnection {
public:
    struct Callbacks {
        std::function<void(PeerConnectionState)> onConnectionState;
        std::function<void(const IceCandidate&)> onIceCandidate;
        std::function<void(std::shared_ptr<GstDataChannel>)> onDataChannel;  // opened by the remote side
        std::function<void(bool video)> onRemoteTrack;
    };

    // Nothing when no connection can be built; `error` says why.
    static std::unique_ptr<GstPeerConnection> create(const GstIceServers& servers, Callbacks callbacks,
                                                     QString* error);
    ~GstPeerConnection();
    GstPeerConnection(const GstPeerConnection&) = delete;
    GstPeerConnection& operator=(const GstPeerConnection&) = delete;

    void setIceServers(const GstIceServers& servers);
    bool relayOnly() const;

    // Ordered and reliable; nothing when refused.
    std::shared_ptr<GstDataChannel> createDataChannel(const QString& label);

    // A send-only H.264 track in stream `streamId`; nothing when the branch cannot be built.
    std::shared_ptr<VideoSource> addVideoTrack(const QString& streamId, int maxBitrateBps);
    // A send-only Opus track in stream `streamId`; nothing when the branch cannot be built.
    std::shared_ptr<GstAudioTrack> addAudioTrack(const QString& streamId);

    void createOffer(std::function<void(std::optional<SessionDescription>)> completion);
    void createAnswer(std::function<void(std::optional<SessionDescription>)> completion);
    void setLocalDescription(const SessionDescription& description,
                             std::function<void(std::optional<QString> error)> completion);
    void setRemoteDescription(const SessionDescription& description,
                              std::function<void(std::optional<QString> error)> completion);
    void addIceCandidate(const IceCandidate& candidate);
    void getStats(std::function<void(StatsReport)> completion);

    // Stops every callback, then the pipeline. Idempotent.
    void close();

private:
    GstPeerConnection(GstElement* pipeline, GstElement* webrtc, Callbacks callbacks);
    void connectSignals();
    void startPlaying();
    void createDescription(bool offer, std::function<void(std::optional<SessionDescription>)> completion);
    void setDescription(bool local, const SessionDescription& description,
                        std::function<void(std::optional<QString>)> completion);
    // Connected: what the video tracks encoded before reached nobody.
    void requestKeyFrames();

    GstElement* pipeline_;
    GstElement* webrtc_;
    Callbacks callbacks_;
    std::mutex tracksMutex_;  // video tracks are added on the main thread, asked for pictures on ours
    std::vector<std::shared_ptr<GstVideoTrack>> videoTracks_;
    std::vector<std::shared_ptr<GstAudioTrack>> audioTracks_;
    std::shared_ptr<gst::CallbackGate> gate_;
    std::mutex closeMutex_;
    bool closed_ = false;
    bool playing_ = false;
    bool stunServerSet_ = false;
};

}  // namespace tovari
