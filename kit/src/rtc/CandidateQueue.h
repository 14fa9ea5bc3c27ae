#pragma once

#include "tovari/WebRTCClient.h"

#include <optional>
#include <vector>

namespace tovari {

// Remote ICE candidates wait until the remote description is in place, then go in arrival
// order; later ones go at once. Not locked: its owner holds its state lock around it.
class CandidateQueue {
public:
    // The candidate to apply now, or nothing when it was queued.
    std::optional<IceCandidate> add(IceCandidate candidate);
    // The remote description is in place (for good): the queued candidates, in arrival order.
    std::vector<IceCandidate> remoteDescriptionApplied();
    bool hasRemoteDescription() const { return hasRemoteDescription_; }

private:
    std::vector<IceCandidate> pending_;
    bool hasRemoteDescription_ = false;
};

}  // namespace tovari
