// The hand-overs between threads that travel through Qt: a queue's work awaited by a coroutine,
// and a call queued to an object's thread. Under ThreadSanitizer these also check the marks that
// let it see them: each reads, on the receiving thread, memory the other thread wrote.
#include "AwaitTask.h"
#include "EventLoop.h"

#include "tovari/HandOver.h"
#include "concurrency/QueueFuture.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace tovari {
namespace {

using namespace std::chrono_literals;

struct Written {
    std::vector<int> values;
    bool onQueue = false;
};

QCoro::Task<void> fillOn(SerialQueue& queue, std::shared_ptr<Written> into, std::shared_ptr<int> held)
{
    auto done = runOn(queue, [&queue, into, held] {
        into->values.assign(1000, 7);
        into->onQueue = queue.isCurrent();
    });
    co_await done;
}

TEST(RunOn, TheAwaiterSeesWhatTheQueueWroteAndTheWorkIsGoneFirst)
{
    SerialQueue queue("app.tovari.host.hand-over");
    auto written = std::make_shared<Written>();
    auto held = std::make_shared<int>(0);
    test::awaitTask(fillOn(queue, written, held));
    EXPECT_TRUE(written->onQueue);
    EXPECT_EQ(written->values, std::vector<int>(1000, 7));
    EXPECT_EQ(held.use_count(), 1) << "the work still held what it captured when the task finished";
}

TEST(PostTo, RunsOnTheContextThreadWithWhatTheSenderBuilt)
{
    QObject context;
    std::vector<int> received;
    bool onContextThread = false;
    std::thread sender([&] {
        std::vector<int> payload(1000, 3);
        postTo(&context, [&, payload = std::move(payload)]() mutable {
            onContextThread = QThread::currentThread() == context.thread();
            received = std::move(payload);
        });
    });
    // Read before the join: only the queued call orders the sender's writes before these reads.
    const bool arrived = test::waitUntil([&] { return !received.empty(); }, 5s);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(onContextThread);
    EXPECT_EQ(received, std::vector<int>(1000, 3));
    sender.join();
}

TEST(PostTo, DropsTheCallAndWhatItHeldWhenTheContextGoesFirst)
{
    auto context = std::make_unique<QObject>();
    auto held = std::make_shared<int>(0);
    bool ran = false;
    std::thread sender([&, held] { postTo(context.get(), [&ran, held] { ran = true; }); });
    sender.join();
    EXPECT_EQ(held.use_count(), 2) << "the queued call holds its captures";
    context.reset();
    test::runEventLoopFor(50ms);
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1) << "the dropped call still holds what it captured";
}

}  // namespace
}  // namespace tovari
