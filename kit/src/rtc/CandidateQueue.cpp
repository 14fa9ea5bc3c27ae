/*
 * add queues candidates until remoteDescriptionApplied returns them in arrival order; from then on
 * add hands each candidate straight back.
 */
#include "rtc/CandidateQueue.h"

namespace tovari {

std::optional<IceCandidate> CandidateQueue::add(IceCandidate candidate)
{
    if (hasRemoteDescription_)
        return candidate;
    pending_.push_back(std::move(candidate));
    return std::nullopt;
}

std::vector<IceCandidate> CandidateQueue::remoteDescriptionApplied()
{
    hasRemoteDescription_ = true;
    return std::exchange(pending_, {});
}

}  // namespace tovari
