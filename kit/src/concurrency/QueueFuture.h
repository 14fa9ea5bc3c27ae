#pragma once

#include "tovari/HandOver.h"
#include "tovari/SerialQueue.h"

#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <memory>

namespace tovari {

// Runs `work` on `queue`; the task finishes when it has run, for a coroutine on the main thread
// to await. Results travel through what `work` captures, not through the task: g++ 12 destroys a
// value returned by `co_await` twice when it initialises a variable.
//
//     auto done = runOn(queue, [result] { *result = compute(); });
//     co_await done;   // a named task: temporaries in co_await expressions share the bug
//
// `work` and what it captures are destroyed on the queue before the task finishes, and
// everything the queue wrote is seen by the awaiting thread (also by ThreadSanitizer, which does
// not see through QPromise). The queue must outlive the wait: a task it drops never finishes.
//
// A second g++ 12 trap of the same family: `co_return member_;` moves from the member, as if
// it were a local. Return a copy spelled out: `co_return QString(member_);`.
template <typename Work>
QCoro::Task<void> runOn(SerialQueue& queue, Work work)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Held through a pointer so that the task can let go of it before it reports: the queue
    // keeps the task itself until after it has returned.
    queue.async([promise, work = std::make_shared<Work>(std::move(work))]() mutable {
        (*work)();
        work.reset();
        handOver(promise.get());
        promise->finish();
    });
    co_await future;
    takeOver(promise.get());
}

}  // namespace tovari
