#pragma once

#include "tovari/VideoSource.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstBuffer GstBuffer;

namespace tovari::gst {

// The source as every screen track feeds it: live, stamped on arrival, and never blocking
// the capture thread: it keeps the newest few frames and drops older ones while the encoder
// is behind. The encoder runs on its thread, one hand-over from the capture thread. Shared with
// the encoder benchmarks.
void configureScreenSource(GstElement* appsrc);

// The encoder as every screen track runs it: zero latency, ultrafast, `maxBitrateBps` with a
// VBV that holds a keyframe. Shared with the encoder benchmarks.
void configureScreenEncoder(GstElement* x264enc, int maxBitrateBps);

// The highest average the encoder is given under a cap of `maxBitrateBps`, so that its
// one-second peaks stay under the cap.
int screenEncoderCeilingBps(int maxBitrateBps);

// A frame as the encoder takes it: over the frame's own planes, held through its `storage`,
// or a copy of them when it has none. Nothing for an empty frame. Shared with the benchmarks.
GstBuffer* frameBuffer(const I420Frame& frame);

// The screen track's sending branch inside a peer connection's pipeline:
// appsrc (leaky) → x264enc (zero latency, capped bitrate, a keyframe-sized VBV) →
// constrained baseline at level 5.0 → RTP payloader → webrtcbin, send-only, NACK on.
class GstVideoTrack final : public VideoSource {
public:
    // Builds and links the branch; nothing when an element is missing or will not link.
    static std::shared_ptr<GstVideoTrack> create(GstElement* pipeline, GstElement* webrtc, const QString& streamId,
                                                 int maxBitrateBps);
    ~GstVideoTrack() override;

    bool deliverFrame(const I420Frame& frame) override;
    void setKeyFrameRequestHandler(std::function<void()> handler) override;

    // The pipeline is going away: no more frames.
    void stop();

    // A full picture is needed now (the connection has just come up: whatever was encoded
    // before went nowhere): the next picture is a keyframe, and the source is asked for one.
    void requestKeyFrame();

    // The encoder's average from its next picture on. Its VBV is a fixed time at this rate, so
    // a keyframe (after a picture-loss request too) is sized for the rate the link takes.
    // Any thread.
    void setTargetBitrate(int bps);
    int targetBitrate() const;

private:
    GstVideoTrack(GstElement* appsrc, GstElement* encoder);
    void keyFrameRequested();

    GstElement* appsrc_;
    GstElement* encoder_;
    std::mutex mutex_;
    bool stopped_ = false;
    int width_ = 0;
    int height_ = 0;
    std::function<void()> keyFrameHandler_;
};

}  // namespace tovari::gst
