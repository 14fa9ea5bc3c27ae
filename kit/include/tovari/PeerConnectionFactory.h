#pragma once

#include <memory>

namespace tovari {

class AudioDevice;
class GstAudioTrack;

// What every peer connection of a process is built from. With an audio device, the sound of
// every sound track comes from that device: recording starts when the first sound track starts
// sending and stops when the last one ends; the device is terminated with the factory.
// Without one, sound tracks send nothing.
class PeerConnectionFactory {
public:
    // The process-wide factory for users of the engine that bring none.
    static std::shared_ptr<PeerConnectionFactory> shared();
    static std::shared_ptr<PeerConnectionFactory> create(std::shared_ptr<AudioDevice> audioDevice = nullptr);

    ~PeerConnectionFactory();
    PeerConnectionFactory(const PeerConnectionFactory&) = delete;
    PeerConnectionFactory& operator=(const PeerConnectionFactory&) = delete;

    class Recorder;
    // Internal: sound tracks register while they send.
    void trackStarted(const std::shared_ptr<GstAudioTrack>& track);
    void trackStopped(const GstAudioTrack* track);

private:
    explicit PeerConnectionFactory(std::shared_ptr<AudioDevice> audioDevice);

    std::shared_ptr<AudioDevice> audioDevice_;
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace tovari
