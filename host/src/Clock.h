#pragma once

#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>

namespace tovari {

// When delayed work runs: the controller's waits (the reconnection back-off, the admission's
// sign-in wait) go through it, so tests can move time on instead of waiting. Main thread.
class Clock {
public:
    virtual ~Clock() = default;

    // Runs `work` on the main thread after `delay`, unless `context` is gone by then.
    virtual void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) = 0;

    // `co_await clock.sleep(d)`: resumes the waiting coroutine on the main thread after `d`.
    // It always resumes, so a coroutine whose owner went meanwhile can notice and end.
    auto sleep(std::chrono::milliseconds delay)
    {
        struct Sleep {
            Clock& clock;
            std::chrono::milliseconds delay;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiting)
            {
                clock.schedule(delay, nullptr, [waiting] { waiting.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Sleep{*this, delay};
    }
};

// The real one: Qt's timers.
class SystemClock final : public Clock {
public:
    void schedule(std::chrono::milliseconds delay, QObject* context, std::function<void()> work) override;
};

}  // namespace tovari
