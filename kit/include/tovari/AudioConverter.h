#pragma once

#include "tovari/AudioSampleBuffer.h"

#include <memory>

namespace tovari {

// Converts sound from one format and rate to another: sample layout, channel count and
// resampling, keeping the resampler's state from one buffer to the next so that a stream
// converted buffer by buffer has no seams. One thread at a time.
class AudioConverter {
public:
    // Nothing when the conversion is not possible (a format or rate the library refuses).
    static std::unique_ptr<AudioConverter> create(const AudioFormat& input, const AudioFormat& output);
    virtual ~AudioConverter() = default;

    virtual const AudioFormat& inputFormat() const = 0;
    virtual const AudioFormat& outputFormat() const = 0;

    // Converts `frames` input frames into `output` (interleaved, room for `capacity` frames).
    // Returns the frames written, or −1 when the conversion failed or would not fit.
    virtual int convert(const std::uint8_t* input, int frames, void* output, int capacity) = 0;
};

}  // namespace tovari
