// The serial queue the capturer, the sound path and the file sender work on.
#include "tovari/SerialQueue.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace tovari {
namespace {

using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOnOneNamedThread)
{
    // The thread is expected to carry the label's last dotted part, "screen-capture", which fits
    // the 16-byte buffer pthread names use.
    SerialQueue queue("app.tovari.host.screen-capture");
    std::vector<int> order;  // touched by the queue only, read after the last task
    std::promise<std::string> name;
    for (int i = 0; i < 100; ++i)
        queue.async([&order, i] { order.push_back(i); });
    // This runs after all 100 pushes, and waiting on its promise orders their writes before the
    // test reads order.
    queue.async([&name, &queue] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(queue.isCurrent() ? buffer : "not current");
    });
    auto future = name.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), "screen-capture");
    // The test's own thread is not the queue's thread, so isCurrent() is false here.
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

// The first task sleeps 50 ms yet still counts, because destruction waits for it. The ten queued
// behind it never run, so ran ends at 1.
TEST(SerialQueue, DestructionWaitsForTheRunningTaskAndDropsTheRest)
{
    std::atomic<int> ran{0};
    std::promise<void> started;
    {
        SerialQueue queue("app.tovari.host.file-sender");
        queue.async([&] {
            started.set_value();
            std::this_thread::sleep_for(50ms);
            ++ran;
        });
        for (int i = 0; i < 10; ++i)
            queue.async([&] { ++ran; });
        // Waiting until the first task has started ensures it is running, not merely queued, when
        // the queue is destroyed.
        started.get_future().wait();
    }
    EXPECT_EQ(ran, 1);
}

// The task holds the only owner, so resetting it destroys the queue from its own thread.
TEST(SerialQueue, MayBeDestroyedByItsOwnTask)
{
    auto queue = std::make_shared<SerialQueue>("app.tovari.host.screen-audio");
    std::promise<void> done;
    auto* raw = queue.get();
    // raw is taken first because queue is moved into the capture in this same call.
    raw->async([owned = std::move(queue), &done]() mutable {
        owned.reset();  // the last owner lets go from inside the queue
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace tovari
