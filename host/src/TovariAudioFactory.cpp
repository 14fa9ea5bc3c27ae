#include "TovariAudioFactory.h"

#include "tovari/PeerConnectionFactory.h"

namespace tovari {

std::shared_ptr<PeerConnectionFactory> TovariAudioFactory::factoryWithAudioDevice(std::shared_ptr<AudioDevice> device)
{
    return PeerConnectionFactory::create(std::move(device));
}

}  // namespace tovari
