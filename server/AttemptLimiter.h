#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>

namespace tovari::server {

// At most `attempts` attempts per key (an address, an account) within a sliding window. Keys
// without recent attempts are forgotten, so what it holds is bounded by the attempts of one
// window. Main thread only.
class AttemptLimiter {
public:
    using Clock = std::chrono::steady_clock;

    AttemptLimiter(int attempts, std::chrono::seconds window) : attempts_(attempts), window_(window) {}

    // Records one attempt under every key, or, when any key has used up its attempts, records
    // nothing and returns how long until it has one again.
    std::chrono::seconds tryAttempt(const QStringList& keys, Clock::time_point now = Clock::now());

private:
    void forgetBefore(Clock::time_point cutoff);

    int attempts_;
    std::chrono::seconds window_;
    QHash<QString, std::deque<Clock::time_point>> recent_;
    Clock::time_point lastSweep_{};
};

}  // namespace tovari::server
