/*
 * Fans the recorded sound of one audio device out to the registered audio tracks, and starts or
 * stops recording as the number of tracks goes from zero to one and back. Impl owns the device and
 * a Recorder, which is the device's delegate. trackStarted and trackStopped register tracks with
 * the Recorder, whose add and remove report the first and the last track, and only those two
 * transitions touch the device. The shared factory is made with no device, so there tracks
 * register but nothing records.
 */
#include "platform/gst/GstPeerConnectionFactory.h"

#include "platform/gst/GstAudioTrack.h"
#include "tovari/AudioDevice.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovari {

using gst::GstAudioTrack;

// The delegate the audio device delivers to: every recorded buffer goes to each sound track
// that is sending.
class PeerConnectionFactory::Impl::Recorder final : public AudioDeviceDelegate {
public:
    int deliverRecordedData(std::uint32_t, const AudioTimeStamp&, int, int frameCount,
                            const std::int16_t* samples) override
    {
        // The live tracks are copied under the lock and fed outside it, so pushRecorded never runs
        // with mutex_ held, and add or remove on other threads wait only for the copy.
        std::vector<std::shared_ptr<GstAudioTrack>> tracks;
        {
            std::lock_guard lock(mutex_);
            // Tracks are held weakly, so a track that is already destroyed is skipped here rather
            // than kept alive.
            for (const auto& weak : tracks_)
                if (auto track = weak.lock())
                    tracks.push_back(std::move(track));
        }
        for (const auto& track : tracks)
            track->pushRecorded(samples, frameCount);
        return 0;
    }

    // Whether this was the first track.
    bool add(const std::shared_ptr<GstAudioTrack>& track)
    {
        std::lock_guard lock(mutex_);
        tracks_.push_back(track);
        // The first add leaves one entry and returns true, which is the caller's cue to start
        // recording.
        return tracks_.size() == 1;
    }

    // Whether it was the last track.
    bool remove(const GstAudioTrack* track)
    {
        std::lock_guard lock(mutex_);
        const auto before = tracks_.size();
        // Besides the given track, this also erases every expired entry.
        std::erase_if(tracks_, [track](const std::weak_ptr<GstAudioTrack>& weak) {
            const auto locked = weak.lock();
            return !locked || locked.get() == track;
        });
        // The before > 0 test keeps a remove on an already empty list from reporting a last track.
        // With one entry, before is 1 and the list ends empty, so this gives true.
        return before > 0 && tracks_.empty();
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<GstAudioTrack>> tracks_;
};

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::shared()
{
    // This function-local static is made once, with thread-safe initialisation, and it has no
    // audio device.
    static const auto instance = std::make_shared<PeerConnectionFactory>(std::make_unique<Impl>(nullptr));
    return instance;
}

PeerConnectionFactory::PeerConnectionFactory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PeerConnectionFactory::~PeerConnectionFactory() = default;

PeerConnectionFactory::Impl::Impl(std::shared_ptr<AudioDevice> audioDevice)
    : audioDevice_(std::move(audioDevice)), recorder_(std::make_shared<Recorder>())
{
    // With a null device nothing is initialised here, and the destructor checks for the same case.
    if (audioDevice_)
        audioDevice_->initializeWithDelegate(recorder_);
}

PeerConnectionFactory::Impl::~Impl()
{
    if (audioDevice_)
        audioDevice_->terminateDevice();
}

void PeerConnectionFactory::Impl::trackStarted(const std::shared_ptr<GstAudioTrack>& track)
{
    // add runs even without a device, so the Recorder's count stays right. Recording is
    // initialised before it is started.
    if (recorder_->add(track) && audioDevice_) {
        audioDevice_->initializeRecording();
        audioDevice_->startRecording();
    }
}

void PeerConnectionFactory::Impl::trackStopped(const GstAudioTrack* track)
{
    if (recorder_->remove(track) && audioDevice_)
        audioDevice_->stopRecording();
}

}  // namespace tovari
