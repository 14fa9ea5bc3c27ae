// The computer's sound, end to end on the host: the capturer records the default sink's
// monitor on its audio queue, and the system audio device turns it into 16-bit stereo at 48 kHz.
#include "SystemAudioDevice.h"

#include "AwaitTask.h"
#include "EventLoop.h"
#include "RecordingVideoSource.h"
#include "TestServices.h"
#include "TonePlayer.h"

#include "tovari/ScreenCapturer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tovari {
namespace {

using namespace std::chrono_literals;

std::string currentThreadName()
{
    // Sixteen bytes fits a Linux thread name with its terminator; the buffer is zero-filled, so it
    // reads as an empty string if nothing is written.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// The framework's side: the loudest sample of all recorded sound, and how much arrived.
class LoudnessDelegate final : public AudioDeviceDelegate {
public:
    // Only frameCount and samples are used: 2 × frameCount interleaved values.
    int deliverRecordedData(std::uint32_t, const AudioTimeStamp&, int, int frameCount,
                            const std::int16_t* samples) override
    {
        // deliver runs on the capturer's audio thread while the test thread polls peak() and
        // frames(), so every access takes the mutex.
        std::lock_guard lock(mutex_);
        for (int i = 0; i < 2 * frameCount; ++i)
            peak_ = std::max(peak_, std::abs(static_cast<int>(samples[i])));
        frames_ += frameCount;
        return 0;
    }
    int peak()
    {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    long frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    int peak_ = 0;
    long frames_ = 0;
};

TEST(SystemSound, ATonePlayedArrivesAsSixteenBitStereo)
{
    // These are assertions, not skips: without a display or a sound server the test fails.
    ASSERT_TRUE(test::haveDisplay());
    ASSERT_TRUE(test::havePulse());
    SystemAudioDevice device;
    auto delegate = std::make_shared<LoudnessDelegate>();
    device.initializeWithDelegate(delegate);
    device.initializeRecording();
    device.startRecording();

    ScreenCapturer capturer(std::make_shared<test::RecordingVideoSource>());
    std::mutex mutex;
    std::vector<AudioFormat> formats;
    std::string thread;
    // The handler must be in place before start; NotRecordedWhenNotAskedForAtStart shows that a
    // handler set afterwards receives nothing.
    capturer.onAudio = [&](const AudioSampleBuffer& buffer) {
        {
            std::lock_guard lock(mutex);
            formats.push_back(buffer.format);
            // Overwritten on every buffer, so the name compared below comes from the last
            // callback.
            thread = currentThreadName();
        }
        // Delivery happens on the capturer's thread, which is why LoudnessDelegate locks.
        device.deliver(buffer);
    };
    test::awaitTask(capturer.start(std::nullopt, 2560, 30));
    test::TonePlayer tone;
    ASSERT_TRUE(tone.started());
    // 4000 is about an eighth of the 16-bit full scale of 32767, so a tone must really arrive and
    // not just silence; it has up to 10 s.
    EXPECT_TRUE(test::waitUntil([&] { return delegate->peak() > 4000; }, 10s)) << "peak " << delegate->peak();
    // The capturer is stopped before formats and thread are read, so no callback changes them
    // during the checks.
    capturer.stop();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(formats.empty());
    // The capturer's buffers are already f32 at 48 kHz interleaved stereo, so the device passes
    // them frame for frame.
    EXPECT_EQ(formats.front(), (AudioFormat{SampleFormat::f32, 48000, 2, true}));
    EXPECT_EQ(thread, "screen-audio");
    EXPECT_GT(delegate->frames(), 0);
    EXPECT_EQ(capturer.audioQueueLabel(), "app.tovari.host.screen-audio");
}

TEST(SystemSound, NotRecordedWhenNotAskedForAtStart)
{
    ASSERT_TRUE(test::haveDisplay());
    ASSERT_TRUE(test::havePulse());
    ScreenCapturer capturer(std::make_shared<test::RecordingVideoSource>());
    test::awaitTask(capturer.start(std::nullopt, 2560, 30));
    std::atomic<int> buffers{0};
    // Assigned only after start has completed, so the capturer records no sound.
    capturer.onAudio = [&](const AudioSampleBuffer&) { ++buffers; };  // too late
    test::TonePlayer tone(1);
    // The test waits half a second, long enough for buffers to arrive if any were being captured.
    test::runEventLoopFor(500ms);
    capturer.stop();
    EXPECT_EQ(buffers, 0);
}

}  // namespace
}  // namespace tovari
