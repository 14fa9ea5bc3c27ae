#pragma once

#include <cstddef>
#include <cstdint>

namespace tovari {

// Sample layouts a sound source may hand over (host byte order).
enum class SampleFormat { s16, s32, f32 };

struct AudioFormat {
    SampleFormat sampleFormat = SampleFormat::f32;
    int sampleRate = 48000;
    int channels = 2;
    bool interleaved = true;  // otherwise one plane per channel, one after another

    bool operator==(const AudioFormat&) const = default;
    int bytesPerSample() const { return sampleFormat == SampleFormat::s16 ? 2 : 4; }
    int bytesPerFrame() const { return bytesPerSample() * channels; }
};

// One buffer of captured sound. The samples are borrowed: valid during the call that hands
// the buffer over, to be copied or converted there.
struct AudioSampleBuffer {
    AudioFormat format;
    int frames = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;        // bytes at `data`; at least frames × bytesPerFrame()
    std::int64_t timestampNs = 0;  // capture time, monotonic clock
};

}  // namespace tovari
