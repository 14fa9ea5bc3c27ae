#pragma once

#include "tovari/PeerConnectionFactory.h"

#include <memory>

namespace tovari {

class AudioDevice;

namespace gst {
class GstAudioTrack;
}

// The factory's engine side: it owns the audio device and feeds its recorded sound to every
// sound track that is sending. Sound tracks register while they send; any thread.
class PeerConnectionFactory::Impl {
public:
    explicit Impl(std::shared_ptr<AudioDevice> audioDevice);
    // Terminates the audio device.
    ~Impl();

    void trackStarted(const std::shared_ptr<gst::GstAudioTrack>& track);
    void trackStopped(const gst::GstAudioTrack* track);

private:
    class Recorder;
    std::shared_ptr<AudioDevice> audioDevice_;
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace tovari
