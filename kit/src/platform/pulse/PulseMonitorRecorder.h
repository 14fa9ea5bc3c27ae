#pragma once

#include "tovari/SerialQueue.h"
#include "tovari/SoundSource.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct pa_mainloop;

namespace tovari::pulse {

// Records what the computer plays: the monitor of PulseAudio's default sink (asked for by
// name; "@DEFAULT_MONITOR@" may resolve to a microphone on other sound servers), as 32-bit
// float stereo at 48 kHz in 10 ms buffers. Runs its own main loop as a task of `queue`, and
// hands each buffer to `onAudio` there; `onFailure` (on the queue) says why recording could
// not start or broke off.
class PulseMonitorRecorder final : public capture::SoundSource {
public:
    PulseMonitorRecorder(SerialQueue& queue, AudioHandler onAudio, FailureHandler onFailure);
    // Stops and waits for the queue's task to end (unless called from that task).
    ~PulseMonitorRecorder() override;

    void stop() override;

private:
    struct Loop;
    std::shared_ptr<Loop> loop_;
    SerialQueue& queue_;
};

}  // namespace tovari::pulse
