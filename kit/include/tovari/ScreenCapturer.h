#pragma once

#include "tovari/AudioSampleBuffer.h"
#include "tovari/Result.h"
#include "tovari/ScreenSource.h"
#include "tovari/SerialQueue.h"
#include "tovari/SoundSource.h"

#include <QCoro/QCoroTask>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovari {

class VideoSource;

// Captures one display and pushes its pictures into the screen track's video source, at most
// `fps` a second and only when the picture changed (the first picture after start, and the
// last one again when the encoder needs a full picture, are always sent). The pointer is drawn
// in. On request it also records the computer's sound and hands it over buffer by buffer.
//
// Threads: construct, start, stop and read on the main thread. Callbacks (docs/engine.md):
// pictures are taken on `queue`, where `onFrame` runs; sound on `audioQueue`, where `onAudio`
// runs; `onStopped` runs on `queue`. They are read when `start` is called: set them before.
// After stop() returns none runs.
class ScreenCapturer {
public:
    // Where pictures and sound come from; the platform entry point (tovari/Platform.h) hands
    // out the real ones.
    struct Backend {
        // A new connection to the display server; called on the capturer's queue.
        std::function<Result<std::unique_ptr<capture::ScreenSource>>()> openScreen;
        // Starts recording the computer's sound as a task of `queue`, where its callbacks run.
        std::function<std::unique_ptr<capture::SoundSource>(SerialQueue& queue, capture::SoundSource::AudioHandler onAudio,
                                                            capture::SoundSource::FailureHandler onFailure)>
            recordSound;
    };

    struct DisplayInfo {
        std::uint32_t id = 0;  // stable while the display server runs
        int index = 0;         // position in the list, from 1
        int width = 0;         // pixels
        int height = 0;

        // "Display 1 · 1920×1080"
        QString label() const;
        bool operator==(const DisplayInfo&) const = default;
    };

    // The platform's display server and sound.
    explicit ScreenCapturer(std::shared_ptr<VideoSource> videoSource);
    ScreenCapturer(std::shared_ptr<VideoSource> videoSource, Backend backend);
    // Stops capturing; no callback runs after it returns.
    ~ScreenCapturer();
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // The displays that can be captured, the main one first. Throws a `Failure` with the
    // display server's complaint when it cannot be asked. Asked on a thread of its own.
    static QCoro::Task<std::vector<DisplayInfo>> availableDisplays();
    static QCoro::Task<std::vector<DisplayInfo>> availableDisplays(Backend backend);

    // Whether this process can capture the screen at all (a display server that answers and
    // hands out pictures), or why not. Asked on a thread of its own.
    static QCoro::Task<Result<void>> canCapture();
    static QCoro::Task<Result<void>> canCapture(Backend backend);

    // The size pictures are sent at: the display scaled so that its longer edge is
    // `maxDimension`, at most doubled, each edge truncated and made even. Exact, not rounded.
    static QSize outputSize(int width, int height, int maxDimension);

    // Captures the display with `displayID` (the first one if absent or unknown). Throws a
    // `Failure`: no display to capture, or the display server's complaint.
    QCoro::Task<void> start(std::optional<std::uint32_t> displayID, int maxDimension, std::int32_t fps);

    // Stops the running capture, and any capture a pending `start` is about to begin; for good:
    // a stopped capturer never captures again. Waits until no more pictures are delivered,
    // except when called from a callback on `queue`.
    void stop();

    std::function<void(int frameCount)> onFrame;
    std::function<void(const AudioSampleBuffer&)> onAudio;
    std::function<void(std::optional<QString> error)> onStopped;

    // The captured display's frame in desktop coordinates (pixels); set by `start`.
    std::optional<QRect> displayFrame() const;
    // Pictures delivered since construction.
    int frameCount() const;
    // Whether a capture is running.
    bool isCapturing() const;

    const std::string& queueLabel() const;
    const std::string& audioQueueLabel() const;

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace tovari
