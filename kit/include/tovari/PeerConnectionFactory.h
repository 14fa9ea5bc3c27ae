#pragma once

#include <memory>

namespace tovari {

// What every peer connection of a process is built from. With an audio device, the sound of
// every sound track comes from that device: recording starts when the first sound track starts
// sending and stops when the last one ends; the device is terminated with the factory.
// Without one, sound tracks send nothing. The real one comes from the platform entry point
// (`platform::peerConnectionFactory`, tovari/Platform.h). Any thread.
class PeerConnectionFactory {
public:
    // The process-wide factory, without an audio device, for users of the engine that bring none.
    static std::shared_ptr<PeerConnectionFactory> shared();

    class Impl;
    explicit PeerConnectionFactory(std::unique_ptr<Impl> impl);
    ~PeerConnectionFactory();
    PeerConnectionFactory(const PeerConnectionFactory&) = delete;
    PeerConnectionFactory& operator=(const PeerConnectionFactory&) = delete;

    // The engine's own side.
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovari
