#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tovari {

// A thread that runs the tasks given to it one after another, in order: the serial queue the
// capturer, the sound path and the file sender do their work on. The label names the queue
// (application identifier + "." + purpose); the thread carries the purpose as its OS name.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Waits for the running task, drops those not yet started. From a task of this queue
    // itself, the thread is left to finish that task and end on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Any thread. Ignored once the queue is being destroyed.
    void async(std::function<void()> task);

    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool* destroyedFlag_ = nullptr;  // set while a task runs; the queue's own thread only
    std::thread thread_;
};

}  // namespace tovari
