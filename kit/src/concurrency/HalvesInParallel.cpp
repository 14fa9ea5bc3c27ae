/*
 * Runs a job's two halves at once by handing a pointer to it across one mutex and condition
 * variable. `run` stores the job and bumps `started_`, runs half 0 itself, then waits until
 * `finished_` reaches its ticket. The helper waits for `started_` to pass the last job it ran,
 * runs half 1 and records that job in `finished_`.
 */
#include "concurrency/HalvesInParallel.h"

#include <pthread.h>

#include <utility>

namespace tovari {

HalvesInParallel::HalvesInParallel(std::string threadName) : threadName_(std::move(threadName)) {}

HalvesInParallel::~HalvesInParallel()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void HalvesInParallel::run(const std::function<void(int half)>& job)
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { helper(); });
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        ticket = ++started_;
    }
    changed_.notify_all();
    job(0);
    std::unique_lock lock(mutex_);
    // `job` belongs to the caller, so returning before the helper finishes half 1 would leave
    // `job_` pointing at a dead function.
    changed_.wait(lock, [&] { return finished_ == ticket; });
    job_ = nullptr;
}

void HalvesInParallel::helper()
{
    // A Linux thread name holds at most 15 bytes.
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    std::uint64_t done = 0;
    for (;;) {
        const std::function<void(int)>* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || started_ != done; });
            if (stopping_)
                return;
            job = job_;
            done = started_;
        }
        (*job)(1);
        {
            std::lock_guard lock(mutex_);
            finished_ = done;
        }
        changed_.notify_all();
    }
}

}  // namespace tovari
