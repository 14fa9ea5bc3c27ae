#pragma once

#include <memory>

namespace tovari {

class AudioDevice;
class PeerConnectionFactory;

// Builds the peer connection factory around the host's audio device, so that the sound of
// every session comes from the device (the captured system sound) and nowhere else. The host
// makes one, lazily, and hands it to every peer connection client it builds.
class TovariAudioFactory {
public:
    static std::shared_ptr<PeerConnectionFactory> factoryWithAudioDevice(std::shared_ptr<AudioDevice> device);
};

}  // namespace tovari
