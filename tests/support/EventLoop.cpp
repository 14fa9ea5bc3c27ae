/*
 * Bounded waits that pump Qt events on every turn; runEventLoopFor is waitUntil with a condition
 * that never holds, so it always runs for the full duration.
 */
#include "EventLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace tovari::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        // One last check, so a condition met during the final pass still counts.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void runEventLoopFor(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

}  // namespace tovari::test
