// AudioConverter on GStreamer's audio converter: sample layout, channel mixing and
// resampling in one object that keeps its filter state between buffers.
#include "tovari/AudioConverter.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <array>
#include <mutex>

namespace tovari {
namespace {

GstAudioFormat gstFormat(SampleFormat format)
{
    switch (format) {
    case SampleFormat::s16:
        return GST_AUDIO_FORMAT_S16;
    case SampleFormat::s32:
        return GST_AUDIO_FORMAT_S32;
    case SampleFormat::f32:
        return GST_AUDIO_FORMAT_F32;
    }
    // This is reached only for a value outside the three named cases.
    return GST_AUDIO_FORMAT_UNKNOWN;
}

// Fills `info` from `format`. When the limits below are broken it returns false before touching
// `info`.
bool describe(const AudioFormat& format, GstAudioInfo* info)
{
    // GStreamer's own limit on channel positions; rates beyond any real device are refused too.
    if (format.channels < 1 || format.channels > 64 || format.sampleRate < 1000 || format.sampleRate > 768000)
        return false;
    gst_audio_info_init(info);
    gst_audio_info_set_format(info, gstFormat(format.sampleFormat), format.sampleRate, format.channels, nullptr);
    // The layout is set separately, after the format.
    info->layout = format.interleaved ? GST_AUDIO_LAYOUT_INTERLEAVED : GST_AUDIO_LAYOUT_NON_INTERLEAVED;
    return true;
}

class GstSoundConverter final : public AudioConverter {
public:
    GstSoundConverter(const AudioFormat& input, const AudioFormat& output, GstAudioConverter* converter)
        : input_(input), output_(output), converter_(converter)
    {
    }
    // The converter belongs to this object and is freed with it.
    ~GstSoundConverter() override { gst_audio_converter_free(converter_); }

    const AudioFormat& inputFormat() const override { return input_; }
    const AudioFormat& outputFormat() const override { return output_; }

    // Returns the number of output frames written, or -1. `capacity` is counted in output frames.
    // For example, 480 frames at 48000 Hz converted to 16000 Hz ask for about 160 frames, so a
    // capacity of 100 fails before any sample is touched.
    int convert(const std::uint8_t* input, int frames, void* output, int capacity) override
    {
        if (!input || frames <= 0 || !output || capacity <= 0)
            return -1;
        const auto produced = gst_audio_converter_get_out_frames(converter_, static_cast<gsize>(frames));
        if (produced > static_cast<gsize>(capacity))
            return -1;
        // Planar input: one pointer per channel, the planes back to back.
        std::array<gpointer, 64> planes{};
        const gsize planeBytes = static_cast<gsize>(frames) * static_cast<gsize>(input_.bytesPerSample());
        // Interleaved input is a single plane. For planar input, with 2 channels of s16 and 480
        // frames, planeBytes is 960 and the second plane starts at input + 960.
        const int planeCount = input_.interleaved ? 1 : input_.channels;
        for (int plane = 0; plane < planeCount; ++plane)
            planes[static_cast<size_t>(plane)] = const_cast<std::uint8_t*>(input) + plane * planeBytes;
        // create accepts only interleaved output, so one output pointer is enough.
        gpointer out[1] = {output};
        if (!gst_audio_converter_samples(converter_, GST_AUDIO_CONVERTER_FLAG_NONE, planes.data(),
                                         static_cast<gsize>(frames), out, produced))
            return -1;
        return static_cast<int>(produced);
    }

private:
    AudioFormat input_;
    AudioFormat output_;
    GstAudioConverter* converter_;
};

}  // namespace

std::unique_ptr<AudioConverter> AudioConverter::create(const AudioFormat& input, const AudioFormat& output)
{
    static std::once_flag initialised;
    // GStreamer is initialised on first use, and call_once keeps that to a single time across
    // threads.
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
    GstAudioInfo in, out;
    // Output that is not interleaved, or either format outside the limits in describe, gives
    // nullptr.
    if (!output.interleaved || !describe(input, &in) || !describe(output, &out))
        return nullptr;
    GstAudioConverter* converter = gst_audio_converter_new(GST_AUDIO_CONVERTER_FLAG_NONE, &in, &out, nullptr);
    // GStreamer can refuse a pair of formats, and that also gives nullptr.
    if (!converter)
        return nullptr;
    return std::make_unique<GstSoundConverter>(input, output, converter);
}

}  // namespace tovari
