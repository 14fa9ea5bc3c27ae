#pragma once

#include <memory>

namespace tovari {

// What every peer connection of a process is built from. One process-wide shared factory serves
// users of the engine that bring none; the host builds its own around its audio device.
class PeerConnectionFactory {
public:
    static std::shared_ptr<PeerConnectionFactory> shared();
    virtual ~PeerConnectionFactory() = default;
};

}  // namespace tovari
