#pragma once

namespace tovari::capture {

// A descriptor that another thread makes readable to end a sleep in poll(2): a stop or a
// request for a full picture must wake a capture that waits for the display server.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    int fd() const { return fd_; }
    void raise();  // from any thread; stays raised until cleared
    void clear();  // by the sleeper, after it woke

private:
    int fd_;
};

}  // namespace tovari::capture
