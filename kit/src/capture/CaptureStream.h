#pragma once

#include "capture/FrameConverter.h"
#include "capture/WakeSignal.h"
#include "tovari/ScreenSource.h"
#include "tovari/SerialQueue.h"
#include "tovari/SoundSource.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tovari {
class VideoSource;
}

namespace tovari::capture {

// One running capture: a paced loop on the capture queue that polls the grab, converts a
// picture when it changed (or repeats the last one when the encoder asks for a full picture)
// and delivers it, and sleeps until the grab wakes it while nothing changes; and, when asked, a
// sound recording, which ends with it.
class CaptureStream : public std::enable_shared_from_this<CaptureStream> {
public:
    CaptureStream(SerialQueue& queue, std::shared_ptr<ScreenGrab> grab, QSize outputSize, int fps,
                  std::shared_ptr<VideoSource> videoSource);
    ~CaptureStream();

    // Set before `start`. Both run on the capture queue.
    std::function<void()> onFrameDelivered;
    std::function<void(const std::string& why)> onEnded;  // the capture ended on its own

    void start();
    void startSound(std::unique_ptr<SoundSource> sound);
    // Ends the loop and the sound; waits for the loop unless called on the capture queue.
    void stop();

private:
    void run();
    void deliver(I420Frame frame, std::int64_t timestampNs);
    void sleepUntilChange();

    SerialQueue& queue_;
    std::shared_ptr<ScreenGrab> grab_;
    FrameConverter converter_;
    int fps_;
    std::shared_ptr<VideoSource> videoSource_;
    std::unique_ptr<SoundSource> sound_;
    std::atomic<bool> repeat_{false};
    WakeSignal wake_;  // raised by a stop or a request to repeat the picture

    std::mutex mutex_;  // guards the two flags below
    std::condition_variable changed_;
    bool stopping_ = false;
    bool running_ = false;
};

}  // namespace tovari::capture
