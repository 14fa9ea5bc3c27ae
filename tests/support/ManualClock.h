#pragma once

// A clock that only moves when the test moves it: delayed work runs inside advance(), in order
// of due time, on the test's (main) thread. The delays asked for are kept, to check back-offs.

#include "Clock.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <vector>

namespace tovari::test {

class ManualClock final : public Clock {
public:
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) override
    {
        requested_.push_back(delay);
        pending_.push_back({now_ + delay, context != nullptr, QPointer<QObject>(context), std::move(work)});
    }

    // Moves time on by `by`, running everything that falls due on the way (also what that
    // work schedules within the span).
    void advance(std::chrono::milliseconds by)
    {
        const auto until = now_ + by;
        for (int ran = 0; ran < 100000; ++ran) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it)
                if (it->due <= until && (next == pending_.end() || it->due < next->due))
                    next = it;
            if (next == pending_.end())
                break;
            Pending due = std::move(*next);
            pending_.erase(next);
            now_ = due.due;
            if (!due.hasContext || due.context)
                due.work();
        }
        now_ = until;
    }

    // Every delay asked for so far, in order.
    const std::vector<std::chrono::milliseconds>& requested() const { return requested_; }
    std::size_t pending() const { return pending_.size(); }

private:
    struct Pending {
        std::chrono::milliseconds due;
        bool hasContext;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Pending> pending_;
    std::vector<std::chrono::milliseconds> requested_;
};

}  // namespace tovari::test
