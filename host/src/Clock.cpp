/*
 * Delays work with Qt's single-shot timers, under the application object when no context is given.
 */
#include "Clock.h"

#include <QCoreApplication>
#include <QTimer>

namespace tovari {

void SystemClock::schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work)
{
    QTimer::singleShot(delay, context ? context : QCoreApplication::instance(), std::move(work));
}

}  // namespace tovari
