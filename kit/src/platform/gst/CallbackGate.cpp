#include "platform/gst/CallbackGate.h"

#include <algorithm>

namespace tovari::gst {
namespace {

// The gates the current thread is inside, innermost last.
thread_local std::vector<const CallbackGate*> tl_entered;

}  // namespace

bool CallbackGate::enter()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    ++active_;
    tl_entered.push_back(this);
    return true;
}

void CallbackGate::leave()
{
    const auto it = std::find(tl_entered.rbegin(), tl_entered.rend(), this);
    if (it != tl_entered.rend())
        tl_entered.erase(std::next(it).base());
    // Notified under the lock: once close() sees no callback inside, the gate may be destroyed
    // at once, and must not be touched by the one that just left.
    std::lock_guard lock(mutex_);
    --active_;
    left_.notify_all();
}

int CallbackGate::heldByThisThread() const
{
    return static_cast<int>(std::count(tl_entered.begin(), tl_entered.end(), this));
}

bool CallbackGate::close()
{
    const int own = heldByThisThread();
    std::unique_lock lock(mutex_);
    closed_ = true;
    left_.wait(lock, [&] { return active_ <= own; });
    return own > 0;
}


}  // namespace tovari::gst
