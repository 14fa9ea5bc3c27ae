#pragma once

#include "tovari/InputEvent.h"
#include "tovari/SerialQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tovari {

class InputInjector;

// Remote input, injected on a thread of its own in arrival order: a long typed text or a slow
// display server never holds up the main thread, and the events behind it wait their turn.
// Called from the main thread; the injector lives on the queue.
class InputQueue {
public:
    InputQueue();
    // Waits for the event being injected; the ones not yet started are dropped.
    ~InputQueue();
    InputQueue(const InputQueue&) = delete;
    InputQueue& operator=(const InputQueue&) = delete;

    // Events from now on go to `injector`; the one before is dropped as it is (a new capture of
    // the same session takes over).
    void setInjector(std::unique_ptr<InputInjector> injector);
    // Dropped while there is no injector.
    void handle(InputEvent event);
    // Lets go of every button and key held, after the events queued before it.
    void releaseAll();
    // The session ended: what is held is let go, the injector dropped, and events still
    // queued for it are skipped.
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::atomic<std::uint64_t> generation_{0};  // bumped by clear(); queued events of older ones are skipped
    SerialQueue queue_;  // last: destroyed first, so no task outlives the state
};

}  // namespace tovari
