#pragma once

#include <cstdint>
#include <memory>

namespace tovari {

// The time stamp that comes with recorded audio: the running sample count of the recording.
struct AudioTimeStamp {
    static constexpr std::uint32_t kSampleTimeValid = 1;
    double sampleTime = 0;
    std::uint32_t flags = 0;
};

// What the media framework offers a custom audio device: the way recorded sound goes in.
// Samples are 16-bit signed, interleaved stereo, 48 kHz. Any thread.
class AudioDeviceDelegate {
public:
    virtual ~AudioDeviceDelegate() = default;
    virtual int deliverRecordedData(std::uint32_t actionFlags, const AudioTimeStamp& timestamp, int busNumber,
                                    int frameCount, const std::int16_t* samples) = 0;
};

// The contract of a custom audio device: the framework reads its fixed parameters, drives it
// through these lifecycle calls (from its own threads), and takes recorded sound through the
// delegate it hands over. Recorded sound of every sound track comes from this device alone.
// Callbacks (docs/engine.md): the delegate is called on whatever thread delivers the sound.
class AudioDevice {
public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr int kChannels = 2;
    static constexpr double kIOBufferDuration = 0.01;

    virtual ~AudioDevice() = default;

    virtual bool initializeWithDelegate(std::shared_ptr<AudioDeviceDelegate> delegate) = 0;  // held weakly
    virtual bool terminateDevice() = 0;
    virtual bool initializePlayout() = 0;
    virtual bool startPlayout() = 0;
    virtual bool stopPlayout() = 0;
    virtual bool initializeRecording() = 0;
    virtual bool startRecording() = 0;
    virtual bool stopRecording() = 0;
};

}  // namespace tovari
