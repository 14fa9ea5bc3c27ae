#include "tovari/ScreenCapturer.h"

#include "capture/CaptureStream.h"
#include "concurrency/QueueFuture.h"
#include "tovari/AppInfo.h"
#include "tovari/Platform.h"
#include "tovari/VideoSource.h"

#include <QCoro/QCoroFuture>
#include <QLoggingCategory>

#include <algorithm>
#include <mutex>

namespace tovari {
namespace {
Q_LOGGING_CATEGORY(lcCapturer, "tovari.capture")
}

using capture::CaptureStream;
using capture::Monitor;
using capture::ScreenGrab;
using capture::ScreenSource;

namespace {

// What the capture queue finds when it connects: the source and its monitors, or why not.
struct Connected {
    std::shared_ptr<ScreenSource> source;
    std::vector<Monitor> monitors;
};

Result<Connected> connectToDisplay(const ScreenCapturer::Backend& backend)
{
    auto source = backend.openScreen();
    if (!source)
        return source.error();
    Connected connected{std::move(source).value(), {}};
    auto monitors = connected.source->monitors();
    if (!monitors)
        return monitors.error();
    connected.monitors = std::move(monitors).value();
    return connected;
}

// Whether the first monitor hands out a picture.
Result<void> checkCapture(const ScreenCapturer::Backend& backend)
{
    auto connected = connectToDisplay(backend);
    if (!connected)
        return connected.error();
    if (connected->monitors.empty())
        return Error{QStringLiteral("No display available to capture")};
    auto grab = connected->source->open(connected->monitors.front());
    if (!grab)
        return grab.error();
    if (!(*grab)->capture())
        return Error{QStringLiteral("The display server hands out no pictures")};
    return {};
}

std::string labelFor(const char* purpose)
{
    return std::string(AppInfo::kIdentifier) + "." + purpose;
}

}  // namespace

// Everything a running or starting capture needs, shared with the `start` coroutine so that it
// may finish after the capturer itself has gone.
struct ScreenCapturer::Core {
    Core(std::shared_ptr<VideoSource> source, Backend captureBackend)
        : videoSource(std::move(source)), backend(std::move(captureBackend)), queue(labelFor("screen-capture")),
          audioQueue(labelFor("screen-audio"))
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
    const Backend backend;
    // Declared before the stream so that it is destroyed after it.
    SerialQueue queue;
    SerialQueue audioQueue;
    std::atomic<int> frameCount{0};
    std::optional<QRect> displayFrame;  // main thread

    std::mutex lock;  // guards `stream` and `stopped`; never held while calling out
    std::shared_ptr<CaptureStream> stream;
    bool stopped = false;
};

QString ScreenCapturer::DisplayInfo::label() const
{
    return QStringLiteral("Display %1 \u00b7 %2\u00d7%3").arg(index).arg(width).arg(height);
}

ScreenCapturer::ScreenCapturer(std::shared_ptr<VideoSource> videoSource)
    : ScreenCapturer(std::move(videoSource), platform::captureBackend())
{
}

ScreenCapturer::ScreenCapturer(std::shared_ptr<VideoSource> videoSource, Backend backend)
    : core_(std::make_shared<Core>(std::move(videoSource), std::move(backend)))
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
    return availableDisplays(platform::captureBackend());
}

QCoro::Task<std::vector<ScreenCapturer::DisplayInfo>> ScreenCapturer::availableDisplays(Backend backend)
{
    // Asked on a queue of its own: a display server that does not answer must not stall the
    // main thread.
    auto queue = std::make_shared<SerialQueue>(labelFor("display-list"));
    auto connected = std::make_shared<std::optional<Result<Connected>>>();
    auto done = runOn(*queue, [connected, backend = std::move(backend)] { *connected = connectToDisplay(backend); });
    co_await done;
    if (!**connected)
        throw Failure((*connected)->error());
    std::vector<DisplayInfo> displays;
    for (const Monitor& monitor : (**connected)->monitors)
        displays.push_back({monitor.id, static_cast<int>(displays.size()) + 1, monitor.frame.width(),
                            monitor.frame.height()});
    co_return displays;
}

QCoro::Task<Result<void>> ScreenCapturer::canCapture()
{
    return canCapture(platform::captureBackend());
}

QCoro::Task<Result<void>> ScreenCapturer::canCapture(Backend backend)
{
    auto queue = std::make_shared<SerialQueue>(labelFor("capture-check"));
    auto checked = std::make_shared<Result<void>>();
    auto done = runOn(*queue, [checked, backend = std::move(backend)] { *checked = checkCapture(backend); });
    co_await done;
    co_return Result<void>(*checked);
}

QCoro::Task<void> ScreenCapturer::start(std::optional<std::uint32_t> displayID, int maxDimension, std::int32_t fps)
{
    // From here on only `core` and these copies are used: the capturer may be destroyed while
    // this coroutine waits.
    const std::shared_ptr<Core> core = core_;
    const auto frameHandler = onFrame;
    const auto audioHandler = onAudio;
    const auto stoppedHandler = onStopped;

    auto connecting = std::make_shared<std::optional<Result<Connected>>>();
    auto connected = runOn(core->queue, [connecting, core] { *connecting = connectToDisplay(core->backend); });
    co_await connected;
    if (!**connecting)
        throw Failure((*connecting)->error());
    const Connected display = (**connecting).value();
    const std::vector<Monitor>& monitors = display.monitors;
    if (monitors.empty())
        throw Failure(QStringLiteral("No display available to capture"));
    const auto chosen = std::find_if(monitors.begin(), monitors.end(),
                                     [&](const Monitor& monitor) { return displayID && monitor.id == *displayID; });
    const Monitor monitor = chosen != monitors.end() ? *chosen : monitors.front();
    core->displayFrame = monitor.frame;
    const QSize size = outputSize(monitor.frame.width(), monitor.frame.height(), maxDimension);

    auto opening = std::make_shared<std::optional<Result<std::unique_ptr<ScreenGrab>>>>();
    auto opened = runOn(core->queue, [opening, source = display.source, monitor] { *opening = source->open(monitor); });
    co_await opened;
    if (!**opening)
        throw Failure((*opening)->error());
    std::shared_ptr<ScreenGrab> grab = std::move(**opening).value();

    // A rate of 0 or less has no frame interval; more than 240 a second no screen shows.
    auto stream = std::make_shared<CaptureStream>(core->queue, std::move(grab), size, std::clamp(fps, 1, 240),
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
    // Sound first: the loop reads it when the capture ends on its own.
    if (audioHandler && core->backend.recordSound)
        stream->startSound(core->backend.recordSound(core->audioQueue, audioHandler, [](const QString& why) {
            // The picture goes on without sound; the reason is worth a line in the log.
            qCWarning(lcCapturer, "No system sound: %s", qUtf8Printable(why));
        }));
    stream->start();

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
