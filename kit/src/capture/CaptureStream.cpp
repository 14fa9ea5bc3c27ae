/*
 * Runs one capture as a paced loop on the capture queue. start posts run, which each period polls
 * the grab and then converts and delivers a changed picture, repeats the last one on the encoder's
 * request, or sleeps on the grab's wakeup and the wake signal. stop sets stopping_ under the
 * mutex, raises the wake signal and waits on changed_ until run clears running_, except on the
 * capture queue itself.
 */
#include "capture/CaptureStream.h"

#include "platform/MonotonicClock.h"
#include "tovari/VideoSource.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace tovari::capture {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

CaptureStream::CaptureStream(SerialQueue& queue, std::shared_ptr<ScreenGrab> grab, QSize outputSize, int fps,
                             std::shared_ptr<VideoSource> videoSource)
    : queue_(queue), grab_(std::move(grab)), converter_(outputSize.width(), outputSize.height()), fps_(fps),
      videoSource_(std::move(videoSource))
{
}

CaptureStream::~CaptureStream()
{
    stop();
}

void CaptureStream::start()
{
    {
        std::lock_guard lock(mutex_);
        // A stream once stopped never runs again: start after stop does nothing.
        if (stopping_)
            return;
        running_ = true;
    }
    // The encoder asks for a full picture when a client joins or lost one: a still screen would
    // otherwise give it nothing to encode.
    std::weak_ptr<CaptureStream> weak = weak_from_this();
    // A weak pointer, so the handler kept by the video source neither keeps the stream alive nor
    // reaches it once it is gone.
    videoSource_->setKeyFrameRequestHandler([weak] {
        if (auto self = weak.lock()) {
            self->repeat_ = true;
            self->wake_.raise();
        }
    });
    // The task holds a strong reference, so the stream outlives its loop.
    queue_.async([self = shared_from_this()] { self->run(); });
}

void CaptureStream::startSound(std::unique_ptr<SoundSource> sound)
{
    sound_ = std::move(sound);
}

void CaptureStream::stop()
{
    if (sound_)
        sound_->stop();
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    wake_.raise();
    // On its own queue the loop cannot finish while this call occupies it, so waiting here would
    // never end.
    if (queue_.isCurrent())
        return;
    changed_.wait(lock, [this] { return !running_; });
}

void CaptureStream::run()
{
    // At 30 fps the period is 33,333,333 ns.
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / fps_);
    auto next = Clock::now();
    std::string ended;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps until the next tick; a stop wakes it early and ends the loop.
            if (changed_.wait_until(lock, next, [this] { return stopping_; }))
                break;
        }
        const auto now = Clock::now();
        next += period;
        if (next < now)
            next = now;  // fell behind: carry on from now instead of catching up in a burst

        const ScreenGrab::Status status = grab_->poll();
        if (status == ScreenGrab::Status::disconnected) {
            ended = "The connection to the display server broke";
            break;
        }
        if (status == ScreenGrab::Status::monitorGone) {
            ended = "The captured display is no longer available";
            break;
        }
        if (status == ScreenGrab::Status::changed) {
            const std::int64_t timestamp = monotonicNs();
            if (const BgrxImage* image = grab_->capture()) {
                // A fresh picture also serves any pending request for a full one.
                repeat_ = false;
                deliver(converter_.convert(*image), timestamp);
            }
        } else if (repeat_.exchange(false)) {
            const I420Frame last = converter_.last();
            if (last.width > 0)
                deliver(last, monotonicNs());
        } else {
            sleepUntilChange();
            // The first poll after waking comes at once; the next one a whole period later.
            next = std::max(next, Clock::now());
        }
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
    // Only an end of the capture's own, not a stop, stops the sound here and reports why.
    if (!ended.empty()) {
        if (sound_)
            sound_->stop();
        if (onEnded)
            onEnded(ended);
    }
}

void CaptureStream::sleepUntilChange()
{
    const ScreenGrab::Wakeup wakeup = grab_->wakeup();
    if (wakeup.fd < 0)
        return;  // polled at the frame rate
    pollfd watched[2] = {{wakeup.fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeup.deadline - Clock::now()).count();
    // A deadline already past gives no wait at all, and waits are capped at one minute.
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    if (timeout > 0)
        ::poll(watched, 2, timeout);
    wake_.clear();
}

void CaptureStream::deliver(I420Frame frame, std::int64_t timestampNs)
{
    frame.timestampNs = timestampNs;
    // onFrameDelivered runs only when the video source accepted the frame.
    if (videoSource_->deliverFrame(frame) && onFrameDelivered)
        onFrameDelivered();
}

}  // namespace tovari::capture
