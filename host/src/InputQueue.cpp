/*
 * Runs remote input on a serial queue whose tasks alone touch the shared State holding the
 * injector. An atomic generation, bumped by clear(), lets events queued before it skip themselves.
 */
#include "InputQueue.h"

#include "tovari/AppInfo.h"
#include "tovari/InputInjector.h"

namespace tovari {

// The queue's own: touched by its tasks only.
struct InputQueue::State {
    std::shared_ptr<InputInjector> injector;
};

InputQueue::InputQueue()
    : state_(std::make_shared<State>()), queue_(std::string(AppInfo::kIdentifier) + ".input")
{
}

InputQueue::~InputQueue() = default;

void InputQueue::setInjector(std::unique_ptr<InputInjector> injector)
{
    queue_.async([state = state_, injector = std::shared_ptr<InputInjector>(std::move(injector))] {
        state->injector = injector;
    });
}

void InputQueue::handle(InputEvent event)
{
    // The generation is taken at enqueue time: an event queued at 3 finds 4 after clear() and is
    // dropped.
    queue_.async([this, state = state_, generation = generation_.load(), event = std::move(event)] {
        if (generation == generation_ && state->injector)
            state->injector->handle(event);
    });
}

void InputQueue::releaseAll()
{
    queue_.async([state = state_] {
        if (state->injector)
            state->injector->releaseAll();
    });
}

void InputQueue::clear()
{
    // Bumped on the calling thread before the task is queued, so events already waiting skip.
    ++generation_;
    queue_.async([state = state_] {
        if (state->injector)
            state->injector->releaseAll();
        state->injector.reset();
    });
}

}  // namespace tovari
