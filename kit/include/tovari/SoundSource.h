#pragma once

// What the screen capturer needs to record the computer's own sound. The platform entry point
// (tovari/Platform.h) hands out the real one.

#include "tovari/AudioSampleBuffer.h"

#include <QString>

#include <functional>

namespace tovari::capture {

// One running recording of what the computer plays. It runs as a task of the queue it was
// started on, where its two callbacks run; they are given when it starts and never change.
class SoundSource {
public:
    // Each buffer as recorded; its samples are borrowed for the call.
    using AudioHandler = std::function<void(const AudioSampleBuffer&)>;
    // Why recording could not start or broke off; nothing more is recorded after it.
    using FailureHandler = std::function<void(const QString& why)>;

    // Stops, and waits for the queue's task to end unless called from it.
    virtual ~SoundSource() = default;
    // Ends the recording; no callback runs once the queue's task has ended.
    virtual void stop() = 0;
};

}  // namespace tovari::capture
