/*
 * Test doubles for media. SyntheticPicture owns I420 planes and repaints its luma for each frame,
 * so that a 32-pixel bright bar moves 16 pixels per frame over a dark background while chroma
 * stays neutral. A frame points into the picture's own planes, so it is valid only until the next
 * frame() call. ToneDevice logs each lifecycle call in order and, from startRecording to
 * stopRecording, runs a thread that hands stereo 440 Hz samples to the delegate in 480-frame
 * buffers every 10 ms.
 */
#pragma once

// Synthetic media for peer connection tests and test programs: a moving picture and an
// audio device that records a tone.

#include "tovari/AudioDevice.h"
#include "tovari/VideoSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace tovari::test {

using namespace std::chrono_literals;

// A moving picture: a bright bar that walks across a grey frame.
struct SyntheticPicture {
    int width;
    int height;
    std::vector<std::uint8_t> y, u, v;
    // The chroma planes are a quarter of the luma size, which fits even dimensions, and they keep
    // the neutral value 128 because frame() never rewrites them.
    SyntheticPicture(int w, int h)
        : width(w), height(h), y(static_cast<size_t>(w * h), 128), u(static_cast<size_t>(w * h / 4), 128),
          v(static_cast<size_t>(w * h / 4), 128)
    {
    }
    I420Frame frame(int index)
    {
        std::fill(y.begin(), y.end(), 60);
        // At width 640, frame 45 puts the bar at 720 % 640 = 80; at 624 the min clamps it to 16
        // pixels so the fill stays within the row.
        const int bar = (index * 16) % width;
        for (int row = 0; row < height; ++row)
            std::fill_n(y.begin() + row * width + bar, std::min(32, width - bar), 235);
        // Timestamps are 33,333,333 ns apart, about 30 frames per second, and each chroma stride
        // is half the width.
        return I420Frame{width, height, y.data(), width, u.data(), width / 2, v.data(), width / 2, index * 33'333'333LL, {}};
    }
};


// Records its lifecycle calls and, while recording, delivers a 440 Hz tone in 10 ms buffers.
class ToneDevice final : public AudioDevice {
public:
    ~ToneDevice() override { stopTone(); }

    bool initializeWithDelegate(std::shared_ptr<AudioDeviceDelegate> delegate) override
    {
        std::lock_guard lock(mutex_);
        // A weak_ptr, so the device does not keep its delegate alive.
        delegate_ = delegate;
        calls_.push_back("initializeWithDelegate");
        return true;
    }
    bool terminateDevice() override { return note("terminateDevice"); }
    bool initializePlayout() override { return note("initializePlayout"); }
    bool startPlayout() override { return note("startPlayout"); }
    bool stopPlayout() override { return note("stopPlayout"); }
    bool initializeRecording() override { return note("initializeRecording"); }
    bool startRecording() override
    {
        note("startRecording");
        // Any earlier tone thread is joined first; assigning over a joinable std::thread would
        // call std::terminate.
        stopTone();
        running_ = true;
        tone_ = std::thread([this] { play(); });
        return true;
    }
    bool stopRecording() override
    {
        stopTone();
        return note("stopRecording");
    }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int delivered() const { return delivered_; }

private:
    bool note(const char* call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return true;
    }
    void stopTone()
    {
        running_ = false;
        // When stopTone runs on the tone thread itself, for example from inside a delegate
        // callback, joining would wait on itself forever, so the join is skipped.
        if (tone_.joinable() && tone_.get_id() != std::this_thread::get_id())
            tone_.join();
    }
    void play()
    {
        constexpr int kFrames = 480;
        // Two interleaved channels that carry the same value.
        std::vector<std::int16_t> samples(kFrames * 2);
        double sampleTime = 0;
        // At most 3000 buffers, about 30 seconds of sound.
        for (int buffer = 0; buffer < 3000 && running_; ++buffer) {
            for (int i = 0; i < kFrames; ++i) {
                const auto value = static_cast<std::int16_t>(
                    8000 * std::sin(2 * std::numbers::pi * 440 * (sampleTime + i) / kSampleRate));
                samples[2 * i] = samples[2 * i + 1] = value;
            }
            std::shared_ptr<AudioDeviceDelegate> delegate;
            {
                std::lock_guard lock(mutex_);
                // The delegate is taken under the lock but called outside it, so it can call back
                // into the device without a deadlock.
                delegate = delegate_.lock();
            }
            if (delegate) {
                delegate->deliverRecordedData(0, AudioTimeStamp{sampleTime, AudioTimeStamp::kSampleTimeValid}, 1,
                                              kFrames, samples.data());
                ++delivered_;
            }
            sampleTime += kFrames;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::mutex mutex_;
    std::weak_ptr<AudioDeviceDelegate> delegate_;
    std::vector<std::string> calls_;
    std::atomic<bool> running_{false};
    std::atomic<int> delivered_{0};
    std::thread tone_;
};

}  // namespace tovari::test
