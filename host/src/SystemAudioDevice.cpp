/*
 * Converts each captured buffer to the target format and stamps it with a running sample count
 * before handing it to the delegate. The converter is rebuilt whenever the input format changes.
 * The lifecycle methods only set atomic flags, and termination also drops the delegate.
 */
#include "SystemAudioDevice.h"

namespace tovari {

SystemAudioDevice::SystemAudioDevice() = default;

int SystemAudioDevice::outputCapacity(int inputFrames, int inputSampleRate)
{
    if (inputFrames <= 0 || inputSampleRate <= 0)
        return 0;
    // Multiplies in 64 bits because frames × 48000 overflows an int past about 44,739 frames.
    // Example: 1024 frames at 44100 gives 49152000 / 44100 = 1114, plus 16, so 1130.
    return static_cast<int>(static_cast<std::int64_t>(inputFrames) * targetFormat.sampleRate / inputSampleRate) + 16;
}

std::shared_ptr<AudioDeviceDelegate> SystemAudioDevice::delegate() const
{
    // The delegate is held weakly. Locking it yields a strong reference for one delivery, or null
    // once it is gone.
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

std::optional<AudioFormat> SystemAudioDevice::converterInputFormat() const
{
    if (!converter_)
        return std::nullopt;
    return converter_->inputFormat();
}

void SystemAudioDevice::deliver(const AudioSampleBuffer& buffer)
{
    const auto target = delegate();
    if (!isRecording_ || !target)
        return;
    // Drops empty buffers and any buffer whose bytes are fewer than frames × bytes per frame, so
    // the converter never reads past `data`.
    if (buffer.frames <= 0 || !buffer.data
        || buffer.size < static_cast<std::size_t>(buffer.frames) * static_cast<std::size_t>(buffer.format.bytesPerFrame()))
        return;
    // When creation fails, `converter_` stays null and the next buffer tries again.
    if (!converter_ || converter_->inputFormat() != buffer.format) {
        converter_ = AudioConverter::create(buffer.format, targetFormat);
        if (!converter_)
            return;
    }
    const int capacity = outputCapacity(buffer.frames, buffer.format.sampleRate);
    // Grows to the largest buffer seen and stays: no allocation per buffer in steady state.
    if (output_.size() < static_cast<std::size_t>(capacity) * targetFormat.channels)
        output_.resize(static_cast<std::size_t>(capacity) * targetFormat.channels);
    const int frames = converter_->convert(buffer.data, buffer.frames, output_.data(), capacity);
    if (frames <= 0)
        return;

    // Counts buffers, not frames. `onDelivered` fires on the first buffer and on every hundredth.
    ++deliveredFrames_;
    if ((deliveredFrames_ == 1 || deliveredFrames_ % 100 == 0) && onDelivered)
        onDelivered(deliveredFrames_);
    // Each buffer is stamped with the sample time reached before it. Example: after buffers of
    // 1114 and 1115 frames, the third is stamped 2229.
    const AudioTimeStamp timestamp{sampleTime_, AudioTimeStamp::kSampleTimeValid};
    sampleTime_ += frames;
    target->deliverRecordedData(0, timestamp, 1, frames, output_.data());
}

bool SystemAudioDevice::initializeWithDelegate(std::shared_ptr<AudioDeviceDelegate> delegate)
{
    {
        std::lock_guard lock(delegateMutex_);
        delegate_ = delegate;
    }
    isInitialized_ = true;
    return true;
}

bool SystemAudioDevice::terminateDevice()
{
    // Clears `isRecording_` before dropping the delegate, so a `deliver` running meanwhile returns
    // early.
    isInitialized_ = isPlayoutInitialized_ = isPlaying_ = isRecordingInitialized_ = isRecording_ = false;
    std::lock_guard lock(delegateMutex_);
    delegate_.reset();
    return true;
}

bool SystemAudioDevice::initializePlayout()
{
    isPlayoutInitialized_ = true;
    return true;
}

bool SystemAudioDevice::startPlayout()
{
    isPlaying_ = true;
    return true;
}

bool SystemAudioDevice::stopPlayout()
{
    isPlaying_ = false;
    return true;
}

bool SystemAudioDevice::initializeRecording()
{
    isRecordingInitialized_ = true;
    return true;
}

bool SystemAudioDevice::startRecording()
{
    // The flag is set before the callback runs, so the callback already sees recording on.
    isRecording_ = true;
    if (onRecordingStarted)
        onRecordingStarted();
    return true;
}

bool SystemAudioDevice::stopRecording()
{
    isRecording_ = false;
    return true;
}

}  // namespace tovari
