/*
 * Checks that a CandidateQueue holds candidates until the remote description is applied, hands the
 * held ones back in arrival order at that point, and from then on returns each new candidate at
 * once.
 */
#include "rtc/CandidateQueue.h"

#include <gtest/gtest.h>

namespace tovari {
namespace {

IceCandidate candidate(int n)
{
    // Each n gives its own candidate text and port (n = 1 gives port 5001), so equality checks can
    // tell candidates apart.
    return IceCandidate{QStringLiteral("candidate:%1 1 udp 1 127.0.0.1 %2 typ host").arg(n).arg(5000 + n), 0, std::nullopt};
}

TEST(CandidateQueue, HoldsCandidatesUntilTheRemoteDescriptionThenPassesThemThrough)
{
    CandidateQueue queue;
    EXPECT_FALSE(queue.add(candidate(1)));
    EXPECT_FALSE(queue.add(candidate(2)));
    EXPECT_FALSE(queue.add(candidate(3)));
    EXPECT_FALSE(queue.hasRemoteDescription());

    EXPECT_EQ(queue.remoteDescriptionApplied(), (std::vector{candidate(1), candidate(2), candidate(3)}));
    EXPECT_EQ(queue.add(candidate(4)), candidate(4)) << "after the remote description, at once";
    EXPECT_TRUE(queue.remoteDescriptionApplied().empty()) << "nothing applied twice";
}

}  // namespace
}  // namespace tovari
