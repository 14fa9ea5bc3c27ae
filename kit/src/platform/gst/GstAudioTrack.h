#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;

namespace tovari::gst {

// The sound track's sending branch inside a peer connection's pipeline:
// appsrc (16-bit interleaved stereo, 48 kHz) → Opus → RTP payloader → webrtcbin, send-only.
class GstAudioTrack {
public:
    static std::shared_ptr<GstAudioTrack> create(GstElement* pipeline, GstElement* webrtc, const QString& streamId);
    ~GstAudioTrack();
    GstAudioTrack(const GstAudioTrack&) = delete;
    GstAudioTrack& operator=(const GstAudioTrack&) = delete;

    // Copies recorded sound into the track. Any thread; nothing once stopped.
    void pushRecorded(const std::int16_t* samples, int frameCount);
    void stop();

private:
    explicit GstAudioTrack(GstElement* appsrc);

    GstElement* appsrc_;
    std::mutex mutex_;
    bool stopped_ = false;
};

}  // namespace tovari::gst
