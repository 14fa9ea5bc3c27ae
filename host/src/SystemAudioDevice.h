#pragma once

#include "tovari/AudioConverter.h"
#include "tovari/AudioDevice.h"
#include "tovari/AudioSampleBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tovari {

// The host's sound source for the peer connection: it plays nothing and records the
// computer's own sound, which the screen capturer hands over buffer by buffer. Each buffer is
// converted to 16-bit interleaved stereo at 48 kHz and pushed to the framework as recorded
// audio while recording is on.
//
// Threads: `deliver` runs on the capturer's audio queue, one buffer at a time, so the converter
// and the counters belong to that queue. Lifecycle calls come from the framework's threads and
// only flip flags. `onRecordingStarted` runs inside `startRecording`; `onDelivered` on the audio
// queue. Callbacks (docs/engine.md): both are set before the device is handed to the framework.
class SystemAudioDevice final : public AudioDevice {
public:
    SystemAudioDevice();

    static constexpr AudioFormat targetFormat{SampleFormat::s16, 48000, 2, true};

    // Frames the output of one buffer may hold: input frames × 48000 / input rate, truncated,
    // plus 16 for the resampler's rounding.
    static int outputCapacity(int inputFrames, int inputSampleRate);

    void deliver(const AudioSampleBuffer& buffer);

    std::function<void()> onRecordingStarted;
    std::function<void(int)> onDelivered;

    // AudioDevice
    bool initializeWithDelegate(std::shared_ptr<AudioDeviceDelegate> delegate) override;
    bool terminateDevice() override;
    bool initializePlayout() override;
    bool startPlayout() override;
    bool stopPlayout() override;
    bool initializeRecording() override;
    bool startRecording() override;
    bool stopRecording() override;

    bool isInitialized() const { return isInitialized_; }
    bool isPlayoutInitialized() const { return isPlayoutInitialized_; }
    bool isPlaying() const { return isPlaying_; }
    bool isRecordingInitialized() const { return isRecordingInitialized_; }
    bool isRecording() const { return isRecording_; }

    // The audio queue's state, read there (or once it is idle).
    double sampleTime() const { return sampleTime_; }
    int deliveredFrames() const { return deliveredFrames_; }
    std::optional<AudioFormat> converterInputFormat() const;

private:
    std::shared_ptr<AudioDeviceDelegate> delegate() const;

    std::atomic<bool> isInitialized_{false};
    std::atomic<bool> isPlayoutInitialized_{false};
    std::atomic<bool> isPlaying_{false};
    std::atomic<bool> isRecordingInitialized_{false};
    std::atomic<bool> isRecording_{false};

    mutable std::mutex delegateMutex_;  // the delegate is set and dropped on framework threads
    std::weak_ptr<AudioDeviceDelegate> delegate_;

    // Audio queue only.
    std::unique_ptr<AudioConverter> converter_;
    std::vector<std::int16_t> output_;
    double sampleTime_ = 0;
    int deliveredFrames_ = 0;
};

}  // namespace tovari
