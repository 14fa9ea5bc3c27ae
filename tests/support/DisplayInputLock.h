#pragma once

#include <gtest/gtest.h>

#include <chrono>

namespace tovari::test {

// The display's pointer, keyboard grabs, keymap and clipboard are shared by every test process
// on it, and ctest runs tests side by side: tests that use them take turns through a lock file
// named after the display. Held until destruction.
class DisplayInputLock {
public:
    DisplayInputLock() = default;
    ~DisplayInputLock();
    DisplayInputLock(const DisplayInputLock&) = delete;
    DisplayInputLock& operator=(const DisplayInputLock&) = delete;

    ::testing::AssertionResult acquire(std::chrono::seconds timeout = std::chrono::seconds(120));

private:
    int fd_ = -1;
};

}  // namespace tovari::test
