// The sliding window of sign-in attempts, on a clock the test sets.
#include "AttemptLimiter.h"

#include <gtest/gtest.h>

namespace tovari::server {
namespace {

using namespace std::chrono_literals;

TEST(AttemptLimiter, CountsEveryKeyAndFreesAnAttemptAsItLeavesTheWindow)
{
    AttemptLimiter limiter(3, 60s);
    const auto start = AttemptLimiter::Clock::time_point{} + 1000s;
    const QStringList alice = {QStringLiteral("address 127.0.0.2"), QStringLiteral("account alice")};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(limiter.tryAttempt(alice, start + std::chrono::seconds(i * 10)), 0s) << i;
    // The fourth within the window waits until the first has left it.
    EXPECT_EQ(limiter.tryAttempt(alice, start + 30s), 30s);
    // A refused attempt is not counted, and either key alone is enough to refuse.
    EXPECT_EQ(limiter.tryAttempt({QStringLiteral("address 127.0.0.2"), QStringLiteral("account bob")}, start + 31s), 29s);
    EXPECT_EQ(limiter.tryAttempt({QStringLiteral("address 127.0.0.3"), QStringLiteral("account bob")}, start + 31s), 0s);
    // At 60 s the first attempt has left the window: one more fits, then the next waits for the second.
    EXPECT_EQ(limiter.tryAttempt(alice, start + 60s), 0s);
    EXPECT_EQ(limiter.tryAttempt(alice, start + 61s), 9s);
    // Long after, every key starts afresh.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(limiter.tryAttempt(alice, start + 1000s), 0s) << i;
}

}  // namespace
}  // namespace tovari::server
