#pragma once

// The far end of a screen stream as a client runs it, on GStreamer: webrtcbin answering one
// H.264 video section, NACK on, depayloader that drops a damaged picture and asks for a
// keyframe, decoder. Like a browser, it asks again every 200 ms until a keyframe comes (the
// depayloader asks once per hole; a request the sender ignored, lost, or answered with a
// damaged keyframe would leave it waiting for the next hole). Records when each decoded
// picture came out and how many RTP bytes came in.
//
// Threads: built, negotiated and destroyed on one thread; webrtcbin calls back on its own
// (candidates, the answer, new pads) and the streaming thread records pictures. Destroying it
// stops the pipeline first, so no callback outlives it.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tovari::test {

class VideoReceiver {
public:
    using Clock = std::chrono::steady_clock;

    // `onCandidate` gets each local candidate (line index, "candidate:…"), on webrtcbin's thread.
    explicit VideoReceiver(std::function<void(int, const QString&)> onCandidate);
    ~VideoReceiver();
    VideoReceiver(const VideoReceiver&) = delete;
    VideoReceiver& operator=(const VideoReceiver&) = delete;

    bool valid() const { return pipeline_ != nullptr; }

    // Takes the offer and answers it: `onAnswer` gets the answer's text, or an empty text when
    // a step failed. Any thread.
    void answer(const QString& offer, std::function<void(const QString&)> onAnswer);
    // Held back until the offer is in place. Any thread.
    void addCandidate(int lineIndex, const QString& candidate);

    std::vector<Clock::time_point> frameTimes() const;
    std::uint64_t bytesReceived() const;

private:
    static void padAdded(GstElement* webrtc, GstPad* pad, VideoReceiver* self);
    void offerApplied();
    void recordFrame();
    // An RTP packet came in; asks for a keyframe again if one is overdue.
    void recordBytes(std::uint64_t bytes);
    void keyFrameRequested();
    void pictureDepayloaded(bool keyframe);

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::function<void(int, const QString&)> onCandidate_;

    mutable std::mutex mutex_;  // guards the fields below
    std::function<void(const QString&)> onAnswer_;
    bool offerApplied_ = false;
    std::vector<std::pair<int, QString>> pendingCandidates_;
    std::vector<Clock::time_point> frames_;
    std::uint64_t bytes_ = 0;
    GstPad* depayloaderSink_ = nullptr;  // where keyframe requests go upstream
    bool awaitingKeyFrame_ = false;
    Clock::time_point lastRequest_;
};

}  // namespace tovari::test
