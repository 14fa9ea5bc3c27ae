#pragma once

#include <QProcess>

namespace tovari::test {

// Plays a 440 Hz tone into PulseAudio's default sink (pacat, PULSE_SERVER) for `seconds`;
// stopped by its process id when this object goes.
class TonePlayer {
public:
    explicit TonePlayer(int seconds = 5);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool started() const { return started_; }

private:
    QProcess process_;
    bool started_ = false;
};

}  // namespace tovari::test
