// The keyring's bounded calls on their one queue: a caller that gives up is answered with
// nothing at once; what it asked for is cancelled or never made, and never overtakes or is
// overtaken by a later call.
#include "platform/secret/BoundedCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace tovari {
namespace {

using namespace std::chrono_literals;
using secret::callBounded;

// A call that holds the queue until the test lets it go, as a keyring that does not answer.
class HungCall {
public:
    std::function<int(GCancellable*)> call(std::vector<int>& log)
    {
        return [this, &log](GCancellable* cancellable) {
            started_.set_value();
            const bool released = release_.wait_for(10s) == std::future_status::ready;
            sawCancel_ = g_cancellable_is_cancelled(cancellable);
            log.push_back(released ? 1 : -1);
            return 1;
        };
    }
    bool started() { return startedSignal_.wait_for(10s) == std::future_status::ready; }
    void release() { releaser_.set_value(); }
    bool sawCancel() const { return sawCancel_; }

private:
    std::promise<void> started_;
    std::future<void> startedSignal_ = started_.get_future();
    std::promise<void> releaser_;
    std::shared_future<void> release_ = releaser_.get_future().share();
    bool sawCancel_ = false;
};

TEST(BoundedCall, ACallPastItsBoundIsCancelledAndTheNextOneRunsAfterIt)
{
    std::vector<int> log;  // written by the queue only, read after it has finished
    HungCall hung;
    std::optional<int> second;
    {
        SerialQueue queue("test.bounded");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(callBounded<int>(queue, 100ms, hung.call(log)), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the caller is answered at the bound";
        ASSERT_TRUE(hung.started());

        auto later = std::async(std::launch::async, [&] {
            return callBounded<int>(queue, 10s, [&log](GCancellable*) {
                log.push_back(2);
                return 2;
            });
        });
        hung.release();
        second = later.get();
    }
    EXPECT_EQ(second, 2);
    EXPECT_TRUE(hung.sawCancel());
    EXPECT_EQ(log, (std::vector<int>{1, 2})) << "the late call ends before the next one begins";
}

TEST(BoundedCall, ACallWhoseCallerGaveUpBeforeItsTurnIsNeverMade)
{
    std::vector<int> log;
    HungCall hung;
    std::optional<int> third;
    {
        SerialQueue queue("test.bounded");
        auto first = std::async(std::launch::async, [&] { return callBounded<int>(queue, 10s, hung.call(log)); });
        ASSERT_TRUE(hung.started());
        EXPECT_EQ(callBounded<int>(queue, 50ms,
                                   [&log](GCancellable*) {
                                       log.push_back(2);
                                       return 2;
                                   }),
                  std::nullopt);
        hung.release();
        EXPECT_EQ(first.get(), 1);
        third = callBounded<int>(queue, 10s, [&log](GCancellable*) {
            log.push_back(3);
            return 3;
        });
    }
    EXPECT_EQ(third, 3);
    EXPECT_EQ(log, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tovari
