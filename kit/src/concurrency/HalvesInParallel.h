#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tovari {

// Runs a job in two halves at once: half 0 on the calling thread, half 1 on a helper thread kept
// for the purpose (started on first use), so that work one frame at a time uses two cores. Used
// by one calling thread at a time.
class HalvesInParallel {
public:
    explicit HalvesInParallel(std::string threadName);
    ~HalvesInParallel();
    HalvesInParallel(const HalvesInParallel&) = delete;
    HalvesInParallel& operator=(const HalvesInParallel&) = delete;

    // Returns once both halves have returned.
    void run(const std::function<void(int half)>& job);

private:
    void helper();

    std::string threadName_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void(int)>* job_ = nullptr;  // set while the helper has a half to run
    std::uint64_t started_ = 0;                        // jobs handed to the helper
    std::uint64_t finished_ = 0;                       // jobs whose half the helper ran
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tovari
