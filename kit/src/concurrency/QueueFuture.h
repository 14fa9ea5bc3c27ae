#pragma once

#include "tovari/SerialQueue.h"

#include <QFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

namespace tovari {

// Runs `work` on `queue` and gives its result as a future, for a coroutine on the main thread to
// await. The queue must outlive the wait: a task it drops never finishes the future.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runOn(SerialQueue& queue, Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    queue.async([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

}  // namespace tovari
