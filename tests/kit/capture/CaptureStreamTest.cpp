// The capture loop against a display made up at the platform edge that, like X, tells of changes
// through a descriptor: the loop must sleep on it while nothing changes, wake for a change, for
// the encoder's request of a full picture and for a stop.
#include "AwaitTask.h"
#include "EventLoop.h"
#include "RecordingVideoSource.h"

#include "tovari/ScreenCapturer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A monitor whose picture changes only when the test says so, and then writes to a pipe.
struct QuietDisplay {
    QuietDisplay()
    {
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            fds[0] = fds[1] = -1;
    }
    ~QuietDisplay()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void change()
    {
        pending = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(fds[1], &byte, 1);
    }

    int fds[2];
    std::atomic<bool> pending{true};
    std::atomic<int> polls{0};
};

class QuietGrab final : public capture::ScreenGrab {
public:
    explicit QuietGrab(QuietDisplay& display) : display_(display), pixels_(64 * 48 * 4, 0x80) {}
    Status poll() override
    {
        ++display_.polls;
        char drained[64];
        while (read(display_.fds[0], drained, sizeof drained) > 0) {
        }
        return display_.pending.exchange(false) ? Status::changed : Status::unchanged;
    }
    const capture::BgrxImage* capture() override { return &image_; }
    Wakeup wakeup() override { return {display_.fds[0], Clock::now() + 1h}; }

private:
    QuietDisplay& display_;
    std::vector<std::uint8_t> pixels_;
    capture::BgrxImage image_{pixels_.data(), 64 * 4, 64, 48};
};

ScreenCapturer::Backend quietBackend(QuietDisplay& display)
{
    class Source final : public capture::ScreenSource {
    public:
        explicit Source(QuietDisplay& display) : display_(display) {}
        Result<std::vector<capture::Monitor>> monitors() override
        {
            return std::vector<capture::Monitor>{{1, QRect(0, 0, 64, 48), true}};
        }
        Result<std::unique_ptr<capture::ScreenGrab>> open(const capture::Monitor&) override
        {
            return std::unique_ptr<capture::ScreenGrab>(std::make_unique<QuietGrab>(display_));
        }

    private:
        QuietDisplay& display_;
    };
    return {.openScreen = [&display] { return Result<std::unique_ptr<capture::ScreenSource>>(std::make_unique<Source>(display)); },
            .recordSound = {}};
}

TEST(CaptureStream, SleepsOnAStillScreenAndWakesForChangesRequestsAndStop)
{
    QuietDisplay display;
    ASSERT_GE(display.fds[0], 0);
    auto video = std::make_shared<test::RecordingVideoSource>();
    ScreenCapturer capturer(video, quietBackend(display));
    test::awaitTask(capturer.start(std::nullopt, 128, 30));
    ASSERT_TRUE(test::waitUntil([&] { return video->frames() == 1; }, 5s));

    const int pollsBefore = display.polls;
    test::runEventLoopFor(600ms);
    EXPECT_LE(display.polls - pollsBefore, 2) << "a still screen is not polled at the frame rate";

    display.change();
    EXPECT_TRUE(test::waitUntil([&] { return video->frames() == 2; }, 5s)) << "a change wakes the capture";

    test::runEventLoopFor(100ms);  // asleep again
    video->requestKeyFrame();
    EXPECT_TRUE(test::waitUntil([&] { return video->frames() == 3; }, 5s)) << "so does the encoder's request";

    // The capture sleeps for up to an hour here: stop must not wait for that.
    test::runEventLoopFor(100ms);
    const auto stopping = Clock::now();
    capturer.stop();
    EXPECT_LT(Clock::now() - stopping, 5s);
    EXPECT_FALSE(capturer.isCapturing());
}

}  // namespace
}  // namespace tovari
