/*
 * Passes the audio device straight to the platform's peer connection factory builder.
 */
#include "TovariAudioFactory.h"

#include "tovari/Platform.h"

namespace tovari {

std::shared_ptr<PeerConnectionFactory> TovariAudioFactory::factoryWithAudioDevice(std::shared_ptr<AudioDevice> device)
{
    return platform::peerConnectionFactory(std::move(device));
}

}  // namespace tovari
