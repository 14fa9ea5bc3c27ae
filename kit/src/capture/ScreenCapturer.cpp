#include "tovari/ScreenCapturer.h"

#include "capture/CaptureStream.h"
#include "capture/ScreenSource.h"
#include "concurrency/QueueFuture.h"
#include "tovari/AppInfo.h"
#include "tovari/SerialQueue.h"
#include "tovari/VideoSource.h"

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <mutex>

namespace tovari {

using capture::CaptureStream;
using capture::Monitor;
using capture::ScreenGrab;
using capture::ScreenSource;

namespace {

// What the capture queue finds when it connects: the monitors, or why there are none.
struct Connected {
    std::shared_ptr<ScreenSource> source;
    std::vector<Monitor> monitors;
    std::string error;
};

Connected connectToDisplay()
{
    Connected connected;
    connected.source = capture::openScreenSource(&connected.error);
    if (connected.source)
        connected.monitors = connected.source->monitors(&connected.error);
    return connected;
}

struct Opened {
    std::shared_ptr<ScreenGrab> grab;
    std::string error;
};

std::string labelFor(const char* purpose)
{
    return std::string(AppInfo::kIdentifier) + "." + purpose;
}

}  // namespace

// Everything a running or starting capture needs, shared with the `start` coroutine so that it
// may finish after the capturer itself has gone.
struct ScreenCapturer::Core {
    explicit Core(std::shared_ptr<VideoSource> source)
        : videoSource(std::move(source)), queue(labelFor("screen-capture")), audioQueue(labelFor("screen-audio"))
    {
    }
    ~Core() { stopStream(); }

    void stopStream()
    {
        std::shared_ptr<CaptureStream> running;
        {
            std::lock_guard guard(lock);
            stopped = true;
            running = std::move(stream);
        }
        if (running)
            running->stop();
    }

    std::shared_ptr<VideoSource> videoSource;
    // Declared before the stream so that it is destroyed after it.
    SerialQueue queue;
    SerialQueue audioQueue;
    std::atomic<int> frameCount{0};
    std::optional<QRect> displayFrame;  // main thread

    std::mutex lock;  // guards `stream` and `stopped`; never held while calling out
    std::shared_ptr<CaptureStream> stream;
    bool stopped = false;
};

ScreenCapturer::CaptureError::CaptureError(Code code)
    : std::runtime_error("No display available to capture"), code_(code)
{
}

QString ScreenCapturer::DisplayInfo::label() const
{
    return QStringLiteral("Display %1 \u00b7 %2\u00d7%3").arg(index).arg(width).arg(height);
}

ScreenCapturer::ScreenCapturer(std::shared_ptr<VideoSource> videoSource)
    : core_(std::make_shared<Core>(std::move(videoSource)))
{
}

ScreenCapturer::~ScreenCapturer()
{
    stop();
}

QSize ScreenCapturer::outputSize(int width, int height, int maxDimension)
{
    if (width <= 0 || height <= 0 || maxDimension <= 0)
        return {};
    const std::int64_t longer = std::max(width, height);
    // scale = min(2, maxDimension / longer), applied in integers: floating point gives 1599 for
    // 1220 × 2560 / 1952, which is exactly 1600.
    const auto scaled = [&](std::int64_t edge) {
        const std::int64_t value = 2 * longer <= maxDimension ? 2 * edge : edge * maxDimension / longer;
        return static_cast<int>(std::max<std::int64_t>(2, value & ~std::int64_t{1}));
    };
    return {scaled(width), scaled(height)};
}

QCoro::Task<std::vector<ScreenCapturer::DisplayInfo>> ScreenCapturer::availableDisplays()
{
    // Asked on a queue of its own: a display server that does not answer must not stall the
    // main thread.
    auto queue = std::make_shared<SerialQueue>(labelFor("display-list"));
    auto connected = std::make_shared<Connected>();
    auto done = runOn(*queue, [connected] { *connected = connectToDisplay(); });
    co_await done;
    if (!connected->source || !connected->error.empty())
        throw std::runtime_error(connected->error);
    std::vector<DisplayInfo> displays;
    for (const Monitor& monitor : connected->monitors)
        displays.push_back({monitor.id, static_cast<int>(displays.size()) + 1, monitor.frame.width(),
                            monitor.frame.height()});
    co_return displays;
}

bool ScreenCapturer::canCapture(QString* reason)
{
    std::string error;
    const Connected connected = connectToDisplay();
    std::unique_ptr<ScreenGrab> grab;
    if (connected.source && connected.error.empty()) {
        if (connected.monitors.empty())
            error = "No display available to capture";
        else if ((grab = connected.source->open(connected.monitors.front(), &error)) && !grab->capture())
            error = "The display server hands out no pictures";
    } else {
        error = connected.error;
    }
    if (reason)
        *reason = QString::fromStdString(error);
    return error.empty();
}

QCoro::Task<void> ScreenCapturer::start(std::optional<std::uint32_t> displayID, int maxDimension, std::int32_t fps)
{
    // From here on only `core` and these copies are used: the capturer may be destroyed while
    // this coroutine waits.
    const std::shared_ptr<Core> core = core_;
    const auto frameHandler = onFrame;
    const auto audioHandler = onAudio;
    const auto stoppedHandler = onStopped;

    auto connected = std::make_shared<Connected>();
    auto connecting = runOn(core->queue, [connected] { *connected = connectToDisplay(); });
    co_await connecting;
    if (!connected->source || !connected->error.empty())
        throw std::runtime_error(connected->error);
    const std::vector<Monitor>& monitors = connected->monitors;
    if (monitors.empty())
        throw CaptureError(CaptureError::Code::noDisplay);
    const auto chosen = std::find_if(monitors.begin(), monitors.end(),
                                     [&](const Monitor& monitor) { return displayID && monitor.id == *displayID; });
    const Monitor monitor = chosen != monitors.end() ? *chosen : monitors.front();
    core->displayFrame = monitor.frame;
    const QSize size = outputSize(monitor.frame.width(), monitor.frame.height(), maxDimension);

    auto opened = std::make_shared<Opened>();
    auto opening = runOn(core->queue, [opened, source = connected->source, monitor] {
        opened->grab = source->open(monitor, &opened->error);
    });
    co_await opening;
    if (!opened->grab)
        throw std::runtime_error(opened->error);

    // A rate of 0 or less has no frame interval; more than 240 a second no screen shows.
    auto stream = std::make_shared<CaptureStream>(core->queue, opened->grab, size, std::clamp(fps, 1, 240),
                                                  core->videoSource);
    std::weak_ptr<Core> weakCore = core;
    stream->onFrameDelivered = [weakCore, frameHandler] {
        if (auto owner = weakCore.lock()) {
            const int count = ++owner->frameCount;
            if (frameHandler)
                frameHandler(count);
        }
    };
    std::weak_ptr<CaptureStream> weakStream = stream;
    stream->onEnded = [weakCore, weakStream, stoppedHandler](const std::string& why) {
        if (auto owner = weakCore.lock()) {
            std::lock_guard guard(owner->lock);
            if (owner->stream == weakStream.lock())
                owner->stream.reset();
        }
        if (stoppedHandler)
            stoppedHandler(QString::fromStdString(why));
    };
    stream->start();
    if (audioHandler)
        stream->startSound(core->audioQueue, audioHandler);

    std::unique_lock guard(core->lock);
    if (core->stopped) {
        // stop() came while this capture was being set up: it must not outlive that call.
        guard.unlock();
        stream->stop();
        co_return;
    }
    core->stream = std::move(stream);
}

void ScreenCapturer::stop()
{
    core_->stopStream();
}

std::optional<QRect> ScreenCapturer::displayFrame() const
{
    return core_->displayFrame;
}

int ScreenCapturer::frameCount() const
{
    return core_->frameCount;
}

bool ScreenCapturer::isCapturing() const
{
    std::lock_guard guard(core_->lock);
    return core_->stream != nullptr;
}

const std::string& ScreenCapturer::queueLabel() const
{
    return core_->queue.label();
}

const std::string& ScreenCapturer::audioQueueLabel() const
{
    return core_->audioQueue.label();
}

}  // namespace tovari
