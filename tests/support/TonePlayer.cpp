/*
 * Starts pacat for raw 48 kHz stereo 16-bit playback, writes the whole tone to its input at once,
 * and closes that input so pacat ends after playing it. The destructor kills pacat if it is still
 * running.
 */
#include "TonePlayer.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tovari::test {

TonePlayer::TonePlayer(int seconds)
{
    process_.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"),
                                             QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                             QStringLiteral("--channels=2")});
    // If pacat has not started within 5 s, nothing is written and `started()` stays false.
    if (!process_.waitForStarted(5000))
        return;
    // The samples are interleaved stereo, two per frame. For example, 5 seconds gives 480000
    // samples, which is 960000 bytes.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(48000 * seconds * 2));
    for (std::size_t frame = 0; frame < samples.size() / 2; ++frame)
        samples[2 * frame] = samples[2 * frame + 1] =
            static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(frame) / 48000));
    process_.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * 2));
    // Closing the input tells pacat the data has ended.
    process_.closeWriteChannel();
    started_ = true;
}

TonePlayer::~TonePlayer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace tovari::test
