#include "AttemptLimiter.h"

#include <algorithm>

namespace tovari::server {

std::chrono::seconds AttemptLimiter::tryAttempt(const QStringList& keys, Clock::time_point now)
{
    const Clock::time_point cutoff = now - window_;
    if (now - lastSweep_ > window_) {
        forgetBefore(cutoff);
        lastSweep_ = now;
    }
    std::chrono::seconds wait{0};
    for (const QString& key : keys) {
        auto it = recent_.find(key);
        if (it == recent_.end())
            continue;
        while (!it->empty() && it->front() <= cutoff)
            it->pop_front();
        if (static_cast<int>(it->size()) >= attempts_) {
            const auto free = std::chrono::ceil<std::chrono::seconds>(it->front() + window_ - now);
            wait = std::max(wait, std::max(free, std::chrono::seconds(1)));
        }
    }
    if (wait.count() > 0)
        return wait;
    for (const QString& key : keys)
        recent_[key].push_back(now);
    return std::chrono::seconds(0);
}

void AttemptLimiter::forgetBefore(Clock::time_point cutoff)
{
    for (auto it = recent_.begin(); it != recent_.end();) {
        while (!it->empty() && it->front() <= cutoff)
            it->pop_front();
        it = it->empty() ? recent_.erase(it) : std::next(it);
    }
}

}  // namespace tovari::server
