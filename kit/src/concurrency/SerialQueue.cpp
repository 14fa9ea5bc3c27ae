#include "tovari/SerialQueue.h"

#include <pthread.h>

namespace tovari {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { run(); }) {}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        tasks_.clear();
    }
    wake_.notify_one();
    if (isCurrent()) {
        *destroyedFlag_ = true;  // run() must not touch us after the task that destroys us returns
        thread_.detach();
    } else
        thread_.join();
}

void SerialQueue::async(std::function<void()> task)
{
    // Woken under the lock: once it is released, the task may already have run and destroyed
    // the queue, condition variable included.
    std::lock_guard lock(mutex_);
    if (closing_)
        return;
    tasks_.push_back(std::move(task));
    wake_.notify_one();
}

void SerialQueue::run()
{
    // Linux thread names hold 15 bytes: the purpose after the last dot fits.
    const auto dot = label_.rfind('.');
    const std::string name = (dot == std::string::npos ? label_ : label_.substr(dot + 1)).substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());

    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (closing_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // A task may destroy the queue (its owner let go from inside it): after that, `this`
        // is gone and the loop must not look at it again.
        bool destroyed = false;
        destroyedFlag_ = &destroyed;  // only this thread reads or writes it
        task();
        if (destroyed)
            return;
        destroyedFlag_ = nullptr;
    }
}

}  // namespace tovari
