#pragma once

#include "ScreenPainter.h"

#include "tovari/VideoSource.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tovari::test {

// A video source that keeps a copy of the last picture it was given, so that tests can look at
// its pixels, and lets the test play the encoder asking for a full picture.
class RecordingVideoSource final : public VideoSource {
public:
    bool deliverFrame(const I420Frame& frame) override
    {
        std::lock_guard lock(mutex_);
        width_ = frame.width;
        height_ = frame.height;
        timestamps_.push_back(frame.timestampNs);
        copyPlane(y_, frame.y, frame.strideY, frame.width, frame.height);
        copyPlane(u_, frame.u, frame.strideU, (frame.width + 1) / 2, (frame.height + 1) / 2);
        copyPlane(v_, frame.v, frame.strideV, (frame.width + 1) / 2, (frame.height + 1) / 2);
        return true;
    }

    void setKeyFrameRequestHandler(std::function<void()> handler) override
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // As the encoder would, from a thread of its own.
    void requestKeyFrame()
    {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler)
            handler();
    }

    int frames() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(timestamps_.size());
    }
    std::vector<std::int64_t> timestamps() const
    {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }
    int width() const
    {
        std::lock_guard lock(mutex_);
        return width_;
    }
    int height() const
    {
        std::lock_guard lock(mutex_);
        return height_;
    }
    // The last picture's colour at (x, y).
    Yuv yuvAt(int x, int y) const
    {
        std::lock_guard lock(mutex_);
        const auto chroma = static_cast<std::size_t>(y / 2) * static_cast<std::size_t>((width_ + 1) / 2)
                            + static_cast<std::size_t>(x / 2);
        return {y_.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)),
                u_.at(chroma), v_.at(chroma)};
    }

private:
    static void copyPlane(std::vector<std::uint8_t>& to, const std::uint8_t* from, int stride, int width, int height)
    {
        to.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (int row = 0; row < height; ++row)
            std::copy_n(from + static_cast<std::ptrdiff_t>(row) * stride, width,
                        to.begin() + static_cast<std::ptrdiff_t>(row) * width);
    }

    mutable std::mutex mutex_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> y_, u_, v_;
    std::vector<std::int64_t> timestamps_;
    std::function<void()> handler_;
};

}  // namespace tovari::test
