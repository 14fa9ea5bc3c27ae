#pragma once

#include "tovari/SerialQueue.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovari::secret {

// Runs `call` on `queue`, after every call posted there before it, and waits for its result at
// most `bound`. Past the bound the caller gets nothing and the call is given up: skipped if its
// turn has not come, cancelled through its GCancellable if it is under way. Cancelling alone
// cannot bound the wait: a bus that never answers holds libsecret's synchronous calls for the
// D-Bus reply time-out (25 s) whatever the GCancellable says. Because the queue runs one call
// at a time, a call that ends late still ends before any call posted after it begins.
//
// Any thread but the queue's own. The call owns what it captures; the shared state outlives
// whichever of caller and queue lets go last.
template <typename T>
std::optional<T> callBounded(SerialQueue& queue, std::chrono::milliseconds bound, std::function<T(GCancellable*)> call)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        bool finished = false;
        GCancellable* cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    auto shared = std::make_shared<Shared>();
    queue.async([shared, call = std::move(call)] {
        std::optional<T> result;
        if (!g_cancellable_is_cancelled(shared->cancellable))
            result = call(shared->cancellable);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->finished = true;
        shared->done.notify_all();
    });

    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, bound, [&] { return shared->finished; })) {
        g_cancellable_cancel(shared->cancellable);
        return std::nullopt;
    }
    return std::move(shared->result);
}

}  // namespace tovari::secret
