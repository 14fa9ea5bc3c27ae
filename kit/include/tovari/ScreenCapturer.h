#pragma once

#include "tovari/AudioSampleBuffer.h"

#include <QCoro/QCoroTask>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovari {

class VideoSource;

// Captures one display and pushes its pictures into the screen track's video source, at most
// `fps` a second and only when the picture changed (the first picture after start, and the
// last one again when the encoder needs a full picture, are always sent). The pointer is drawn
// in. On request it also records the computer's sound and hands it over buffer by buffer.
//
// Threads: construct, start, stop and read on the main thread. Pictures are taken on `queue`,
// where `onFrame` runs; sound on `audioQueue`, where `onAudio` runs; `onStopped` runs on
// `queue`. The callbacks are read when `start` is called: set them before.
class ScreenCapturer {
public:
    struct DisplayInfo {
        std::uint32_t id = 0;  // stable while the display server runs
        int index = 0;         // position in the list, from 1
        int width = 0;         // pixels
        int height = 0;

        // "Display 1 · 1920×1080"
        QString label() const;
        bool operator==(const DisplayInfo&) const = default;
    };

    class CaptureError : public std::runtime_error {
    public:
        enum class Code { noDisplay };
        explicit CaptureError(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    explicit ScreenCapturer(std::shared_ptr<VideoSource> videoSource);
    // Stops capturing; no callback runs after it returns.
    ~ScreenCapturer();
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // The displays that can be captured, the main one first. Throws std::runtime_error with the
    // display server's complaint when it cannot be asked.
    static QCoro::Task<std::vector<DisplayInfo>> availableDisplays();

    // Whether this process can capture the screen at all (a display server that answers and
    // hands out pictures); `reason` says why not. Blocks briefly: for the user interface.
    static bool canCapture(QString* reason = nullptr);

    // The size pictures are sent at: the display scaled so that its longer edge is
    // `maxDimension`, at most doubled, each edge truncated and made even. Exact, not rounded.
    static QSize outputSize(int width, int height, int maxDimension);

    // Captures the display with `displayID` (the first one if absent or unknown). Throws
    // CaptureError (no display) or std::runtime_error (the display server refused).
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
