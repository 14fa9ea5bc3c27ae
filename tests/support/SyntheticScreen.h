/*
 * Builds a capture backend without an X display. openScreen returns a source that lists two fixed
 * monitors, at 0,0 with size 640x360 and at 640,0 with size 320x240, and opening one gives a grab
 * that always reports a change and rewrites one byte in every 4096 of its BGRX buffer with a
 * counter, so each capture differs from the one before. recordSound is left empty.
 */
#pragma once

// A display server made up for tests that need capture but no X display: two monitors side by
// side whose pictures change on every poll, and no sound.

#include "tovari/ScreenCapturer.h"

#include <atomic>
#include <vector>

namespace tovari::test {

inline ScreenCapturer::Backend syntheticScreen()
{
    class Grab final : public capture::ScreenGrab {
    public:
        // Four bytes per pixel with a stride of width * 4, zero-filled: 640x360 takes 921,600
        // bytes.
        explicit Grab(const capture::Monitor& monitor)
            : pixels_(static_cast<std::size_t>(monitor.frame.width() * monitor.frame.height() * 4), 0),
              image_{pixels_.data(), monitor.frame.width() * 4, monitor.frame.width(), monitor.frame.height()}
        {
        }
        Status poll() override { return Status::changed; }
        const capture::BgrxImage* capture() override
        {
            ++frame_;
            for (std::size_t i = 0; i < pixels_.size(); i += 4096)
                pixels_[i] = static_cast<std::uint8_t>(frame_);
            return &image_;
        }

    private:
        std::vector<std::uint8_t> pixels_;
        capture::BgrxImage image_;
        int frame_ = 0;
    };
    class Source final : public capture::ScreenSource {
    public:
        Result<std::vector<capture::Monitor>> monitors() override
        {
            return std::vector<capture::Monitor>{{7, QRect(0, 0, 640, 360), true}, {8, QRect(640, 0, 320, 240), false}};
        }
        Result<std::unique_ptr<capture::ScreenGrab>> open(const capture::Monitor& monitor) override
        {
            // Each open makes a new grab with its own buffer and counter.
            return std::unique_ptr<capture::ScreenGrab>(std::make_unique<Grab>(monitor));
        }
    };
    return {
        .openScreen = [] { return Result<std::unique_ptr<capture::ScreenSource>>(std::make_unique<Source>()); },
        .recordSound = {},
    };
}

}  // namespace tovari::test
