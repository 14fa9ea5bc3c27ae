#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tovari::gst {

// Lets framework callbacks (which run on GStreamer's threads) into an object only while it is
// open, and lets `close()` wait until every callback in flight has left, so that nothing is
// called once close() has returned. A callback that closes its own gate does not wait for itself.
class CallbackGate {
public:
    bool enter();
    void leave();
    // Returns whether it was called from inside a callback of this gate (which then goes on).
    bool close();

    // RAII: `if (CallbackGate::Pass pass{gate}; pass) { … }`
    class Pass {
    public:
        explicit Pass(CallbackGate& gate) : gate_(gate), entered_(gate.enter()) {}
        ~Pass()
        {
            if (entered_)
                gate_.leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return entered_; }

    private:
        CallbackGate& gate_;
        bool entered_;
    };

private:
    int heldByThisThread() const;

    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool closed_ = false;
    int active_ = 0;
};

}  // namespace tovari::gst
