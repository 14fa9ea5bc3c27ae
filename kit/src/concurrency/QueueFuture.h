#pragma once

#include "tovari/SerialQueue.h"

#include <QFuture>
#include <QPromise>

#include <memory>

namespace tovari {

// Runs `work` on `queue`; the future finishes when it has run, for a coroutine on the main
// thread to await. Results travel through what `work` captures, not through the future: g++ 12
// destroys a value returned by `co_await` twice when it initialises a variable.
//
//     auto done = runOn(queue, [result] { *result = compute(); });
//     co_await done;   // a named future: temporaries in co_await expressions share the bug
//
// The queue must outlive the wait: a task it drops never finishes the future.
//
// A second g++ 12 trap of the same family: `co_return member_;` moves from the member, as if
// it were a local. Return a copy spelled out: `co_return QString(member_);`.
template <typename Work>
QFuture<void> runOn(SerialQueue& queue, Work work)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    queue.async([promise, work = std::move(work)]() mutable {
        work();
        promise->finish();
    });
    return future;
}

}  // namespace tovari
