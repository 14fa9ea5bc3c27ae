// The system audio device: which buffers it passes on, how it converts them, what it counts.
#include "SystemAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace tovari {
namespace {

// The framework's side: every recorded buffer it was given.
struct Recorded {
    // Taken from the timestamp, so tests can check that each buffer follows on from the frames
    // before it.
    double sampleTime;
    std::uint32_t flags;
    int bus;
    std::vector<std::int16_t> samples;  // interleaved stereo
};

// Keeps a copy of every callback's arguments so tests can inspect them after deliver returns.
class RecordingDelegate final : public AudioDeviceDelegate {
public:
    int deliverRecordedData(std::uint32_t actionFlags, const AudioTimeStamp& timestamp, int busNumber,
                            int frameCount, const std::int16_t* samples) override
    {
        EXPECT_EQ(actionFlags, 0u);
        // Copies 2 × frameCount values, two per frame, because the output is interleaved stereo.
        received.push_back({timestamp.sampleTime, timestamp.flags, busNumber,
                            std::vector<std::int16_t>(samples, samples + 2 * frameCount)});
        return 0;
    }
    std::vector<Recorded> received;
};

// A buffer of `frames` frames of a 1 kHz tone at half scale in `format`.
struct Tone {
    // Sizes bytes at frames × bytesPerFrame. Each frame holds 0.5 × sin, which at 48 kHz repeats
    // every 48 frames and peaks at frame 12.
    Tone(AudioFormat format, int frames) : bytes(static_cast<std::size_t>(frames * format.bytesPerFrame()))
    {
        buffer.format = format;
        buffer.frames = frames;
        for (int frame = 0; frame < frames; ++frame) {
            const double value = 0.5 * std::sin(2 * std::numbers::pi * 1000 * frame / format.sampleRate);
            for (int channel = 0; channel < format.channels; ++channel) {
                // Interleaved formats put a frame's channels side by side; planar ones keep each
                // channel contiguous. For example, in planar stereo with 480 frames the right
                // channel's frame 0 is at index 480.
                const int index = format.interleaved ? frame * format.channels + channel : channel * frames + frame;
                write(format.sampleFormat, index, value);
            }
        }
        // buffer points into this Tone's own bytes, so it is only valid while the Tone lives.
        buffer.data = bytes.data();
        buffer.size = bytes.size();
    }
    // The byte offset is index × sample width: 4 for f32 and s32, 2 for s16.
    void write(SampleFormat sampleFormat, int index, double value)
    {
        if (sampleFormat == SampleFormat::f32) {
            const float sample = static_cast<float>(value);
            std::memcpy(bytes.data() + index * 4, &sample, 4);
        } else if (sampleFormat == SampleFormat::s32) {
            const auto sample = static_cast<std::int32_t>(value * 2147483647.0);
            std::memcpy(bytes.data() + index * 4, &sample, 4);
        } else {
            // The product is truncated, so 0.5 becomes 16383 rather than 16384.
            const auto sample = static_cast<std::int16_t>(value * 32767.0);
            std::memcpy(bytes.data() + index * 2, &sample, 2);
        }
    }
    std::vector<std::uint8_t> bytes;
    AudioSampleBuffer buffer;
};

// The format that the next test shows passing frame for frame, with no rate change.
constexpr AudioFormat kFloat48{SampleFormat::f32, 48000, 2, true};

// Brings the device to the recording state before each test, because deliver drops buffers at
// every earlier stage.
class SystemAudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device.initializeWithDelegate(delegate);
        device.initializeRecording();
        device.startRecording();
    }
    SystemAudioDevice device;
    // The fixture holds the only strong reference; the device only observes it, as
    // LifecycleCallsOnlySetFlags checks.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST(SystemAudioDevice, LifecycleCallsOnlySetFlags)
{
    SystemAudioDevice device;
    int started = 0;
    device.onRecordingStarted = [&] { ++started; };
    auto delegate = std::make_shared<RecordingDelegate>();
    EXPECT_TRUE(device.initializeWithDelegate(delegate));
    // && short-circuits, so a failing call skips the calls after it.
    EXPECT_TRUE(device.initializePlayout() && device.startPlayout() && device.initializeRecording());
    EXPECT_TRUE(device.isInitialized() && device.isPlayoutInitialized() && device.isPlaying()
                && device.isRecordingInitialized() && !device.isRecording());
    EXPECT_TRUE(device.startRecording());
    EXPECT_TRUE(device.isRecording());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(device.stopPlayout() && device.stopRecording());
    EXPECT_FALSE(device.isPlaying() || device.isRecording());
    EXPECT_TRUE(device.terminateDevice());
    EXPECT_FALSE(device.isInitialized() || device.isPlayoutInitialized() || device.isRecordingInitialized());
    // A count of 1 shows the device kept no shared owner of the delegate.
    EXPECT_EQ(delegate.use_count(), 1) << "the delegate is held weakly";
}

TEST_F(SystemAudioDeviceTest, FloatAt48kPassesFrameForFrameAndTimestampsFollow)
{
    const Tone tone(kFloat48, 480);
    // The same 480-frame buffer is delivered twice, so the timestamps must advance by 480.
    device.deliver(tone.buffer);
    device.deliver(tone.buffer);
    ASSERT_EQ(delegate->received.size(), 2u);
    EXPECT_EQ(delegate->received[0].samples.size(), 960u);
    // The sample time starts at 0 and grows by the frames delivered: 0, then 480, and 960 in all.
    EXPECT_EQ(delegate->received[0].sampleTime, 0);
    EXPECT_EQ(delegate->received[1].sampleTime, 480);
    EXPECT_EQ(delegate->received[0].flags, AudioTimeStamp::kSampleTimeValid);
    // Recorded data arrives on bus 1.
    EXPECT_EQ(delegate->received[0].bus, 1);
    // 0.5 × sin: the peak of the 1 kHz tone at frame 12 is half of full scale.
    EXPECT_NEAR(delegate->received[0].samples[2 * 12], 16384, 2);
    // The right channel is checked too; 16383 from the Tone lies within 2 of half scale.
    EXPECT_NEAR(delegate->received[0].samples[2 * 12 + 1], 16384, 2);
    EXPECT_EQ(device.sampleTime(), 960);
    // This counts buffers, not frames: 2 after two deliveries, while sampleTime counts 960 frames.
    EXPECT_EQ(device.deliveredFrames(), 2);
}

TEST_F(SystemAudioDeviceTest, ConvertsOtherFormatsAndRatesWithAConverterPerFormat)
{
    struct Case {
        AudioFormat format;
        int frames;
    };
    // The two identical 44.1 kHz entries come one after the other; the six entries form five runs
    // of one format.
    const Case cases[] = {
        {{SampleFormat::f32, 44100, 2, true}, 441},  {{SampleFormat::f32, 44100, 2, true}, 441},
        {kFloat48, 480},                             {{SampleFormat::s16, 48000, 1, true}, 480},
        {{SampleFormat::s32, 96000, 2, true}, 960},  {{SampleFormat::f32, 48000, 2, false}, 480},
    };
    std::vector<AudioFormat> converters;
    for (const Case& c : cases) {
        const Tone tone(c.format, c.frames);
        const std::size_t before = delegate->received.size();
        device.deliver(tone.buffer);
        // The converter input format follows the format of the buffer just delivered.
        ASSERT_EQ(device.converterInputFormat(), c.format);
        // Counts a new converter only when the format changes from the previous buffer.
        if (converters.empty() || converters.back() != c.format)
            converters.push_back(c.format);
        if (delegate->received.size() == before)
            continue;  // a resampler may hold back its first input while it fills its filter
        const auto frames = static_cast<int>(delegate->received.back().samples.size() / 2);
        EXPECT_LE(frames, SystemAudioDevice::outputCapacity(c.frames, c.format.sampleRate));
        // At 48 kHz there is no resampling, so mono, s16 and planar input each give as many frames
        // out as in.
        if (c.format.sampleRate == 48000) {
            EXPECT_EQ(frames, c.frames);
        }
    }
    EXPECT_EQ(converters.size(), 5u) << "the same format twice reuses its converter";
    // A steady 44.1 kHz stream comes out at 48 kHz: 100 buffers of 441 frames ≈ 48000 frames.
    const double before = device.sampleTime();
    const Tone tone({SampleFormat::f32, 44100, 2, true}, 441);
    for (int i = 0; i < 100; ++i)
        device.deliver(tone.buffer);
    // 100 × 441 = 44100 input frames is one second, which is 48000 frames at 48 kHz; the margin of
    // 200 covers frames a resampler is still holding.
    EXPECT_NEAR(device.sampleTime() - before, 48000, 200);
}

// Capacity is frames × 48000 / rate, truncated, plus 16. For 441 at 44100 that is 480 + 16 = 496.
// For zero frames it stays 0, with no margin added.
TEST(SystemAudioDevice, OutputCapacityRule)
{
    EXPECT_EQ(SystemAudioDevice::outputCapacity(480, 48000), 496);
    EXPECT_EQ(SystemAudioDevice::outputCapacity(441, 44100), 496);
    EXPECT_EQ(SystemAudioDevice::outputCapacity(1024, 44100), 1114 + 16);  // 1114.55 truncated
    EXPECT_EQ(SystemAudioDevice::outputCapacity(960, 96000), 496);
    EXPECT_EQ(SystemAudioDevice::outputCapacity(0, 48000), 0);
}

TEST(SystemAudioDevice, DropsBuffersOutsideRecordingWithoutCounting)
{
    SystemAudioDevice device;
    auto delegate = std::make_shared<RecordingDelegate>();
    const Tone tone(kFloat48, 480);
    // Each delivery before the one at 368 finds the device not yet ready to record.
    device.deliver(tone.buffer);  // no delegate yet
    device.initializeWithDelegate(delegate);
    device.initializeRecording();
    device.deliver(tone.buffer);  // not recording yet
    device.startRecording();
    device.deliver(tone.buffer);
    AudioSampleBuffer empty = tone.buffer;
    empty.frames = 0;
    // A zero-frame buffer is dropped and not counted.
    device.deliver(empty);
    AudioSampleBuffer truncated = tone.buffer;
    truncated.size = 100;  // fewer bytes than its frames need
    // A buffer whose size is too small for its frame count is dropped.
    device.deliver(truncated);
    device.stopRecording();
    device.deliver(tone.buffer);
    device.startRecording();
    // Termination ends delivery even though recording was just restarted.
    device.terminateDevice();
    device.deliver(tone.buffer);
    EXPECT_EQ(delegate->received.size(), 1u);
    EXPECT_EQ(device.deliveredFrames(), 1);
    EXPECT_EQ(device.sampleTime(), 480);

    // A new delegate after termination brings delivery back, the counts carrying on.
    device.initializeWithDelegate(delegate);
    device.startRecording();
    device.deliver(tone.buffer);
    EXPECT_EQ(delegate->received.back().sampleTime, 480);
}

TEST_F(SystemAudioDeviceTest, ReportsTheFirstAndEveryHundredthBuffer)
{
    std::vector<int> reported;
    // onDelivered receives the running buffer count; over 250 buffers it fires at 1, 100 and 200.
    device.onDelivered = [&](int count) { reported.push_back(count); };
    const Tone tone(kFloat48, 480);
    for (int i = 0; i < 250; ++i)
        device.deliver(tone.buffer);
    EXPECT_EQ(reported, (std::vector<int>{1, 100, 200}));
}

}  // namespace
}  // namespace tovari
