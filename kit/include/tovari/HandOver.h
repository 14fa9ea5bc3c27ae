#pragma once

// ThreadSanitizer learns that one thread's writes happen before another thread's reads from the
// locks and atomics it sees. Qt's and GLib's are invisible to it: Debian builds them without the
// sanitizer, and their mutexes wait on futexes directly. So a hand-over that travels through
// them — a queued call, a QPromise finishing, a GLib idle — is marked at both of our ends here.
// Outside ThreadSanitizer builds every mark is empty, `postTo` is a plain queued call and
// `startIn` a plain pool start.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <mutex>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TOVARI_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVARI_THREAD_SANITIZER 1
#endif
#endif

#ifdef TOVARI_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace tovari {

// What this thread wrote before `handOver(key)` happens before what a thread reads after a
// later `takeOver(key)`. The receiving side must be sure to run after the sending side (it
// runs because of what was sent); `key` is any address both sides know, usually the object
// handed over.
inline void handOver([[maybe_unused]] const void* key)
{
#ifdef TOVARI_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void takeOver([[maybe_unused]] const void* key)
{
#ifdef TOVARI_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}

#ifdef TOVARI_THREAD_SANITIZER
namespace detail {

// Held by a sender for the whole of its queued call and taken by the call before it runs (or
// is dropped): the call object is built inside invokeMethod, after any mark the sender could
// make, and the call cannot run before invokeMethod has queued it. Recursive: the sender's
// moved-from temporaries end inside invokeMethod, under the sender's hold.
inline std::recursive_mutex& postingLock()
{
    static std::recursive_mutex lock;
    return lock;
}

template <typename Call>
class PostedCall {
public:
    explicit PostedCall(Call call) : call_(std::move(call)) {}
    PostedCall(PostedCall&&) = default;
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    PostedCall& operator=(PostedCall&&) = delete;
    // Also when Qt drops the call because `context` went first: the captures die here.
    ~PostedCall() { std::lock_guard seen(postingLock()); }

    void operator()()
    {
        {
            std::lock_guard seen(postingLock());
        }
        call_();
    }

private:
    Call call_;
};

}  // namespace detail
#endif

// Runs `call` later on `context`'s thread, or never if `context` is gone by then: the queued
// call of QMetaObject::invokeMethod, seen by ThreadSanitizer as the hand-over it is. Any thread;
// `context` must be alive when this is called, as for invokeMethod.
template <typename Call>
bool postTo(QObject* context, Call&& call)
{
#ifdef TOVARI_THREAD_SANITIZER
    std::lock_guard sending(detail::postingLock());
    return QMetaObject::invokeMethod(context, detail::PostedCall<std::decay_t<Call>>(std::forward<Call>(call)),
                                     Qt::QueuedConnection);
#else
    return QMetaObject::invokeMethod(context, std::forward<Call>(call), Qt::QueuedConnection);
#endif
}

// Runs `call` on one of `pool`'s threads: QThreadPool::start, seen by ThreadSanitizer as the
// hand-over it is (the same hold as `postTo`: the pool's copy of the call is made inside start,
// and the call cannot run before start has queued it). `call` must be copyable, as for start.
template <typename Call>
void startIn(QThreadPool& pool, Call call)
{
#ifdef TOVARI_THREAD_SANITIZER
    std::lock_guard sending(detail::postingLock());
    pool.start([call = std::move(call)]() mutable {
        {
            std::lock_guard seen(detail::postingLock());
        }
        call();
    });
#else
    pool.start(std::move(call));
#endif
}

// The one way a callback from another thread reaches a main-thread object (docs/engine.md):
// `work` runs on the main thread, and only if `owner` still exists then; it must check there
// that whatever reported is still current. Any thread: the owner is held weakly and not touched
// here, so it may be going away at this very moment. Copy arguments into `work`.
template <typename Owner, typename Work>
void hop(QPointer<Owner> owner, Work work)
{
    postTo(QCoreApplication::instance(), [owner = std::move(owner), work = std::move(work)]() mutable {
        if (owner)
            work();
    });
}

}  // namespace tovari
