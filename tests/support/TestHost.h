#pragma once

// A host for end-to-end tests: joins a room on the signaling server and, when a client
// joins, offers it the four data channels, a screen track and, if asked, sound; answers,
// candidates and the control channel's echo work as in the real host. The screen is either a
// moving synthetic picture at 2560×1440 (what the size rule makes of a 1920×1080 display) with a
// tone as sound, or the real display (DISPLAY) captured with the computer's sound. Main thread.

#include "tovari/ICEConfiguration.h"
#include "tovari/SignalingClient.h"
#include "tovari/WebRTCClient.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

namespace tovari {
class AudioDevice;
class PeerConnectionFactory;
class ScreenCapturer;
class SystemAudioDevice;
class VideoSource;
}

namespace tovari::test {

class ToneDevice;

class TestHost : public QObject {
public:
    struct Options {
        QUrl signal;
        bool audio = false;
        ICEConfiguration ice{};
        int width = 2560;
        int height = 1440;
        // Capture the display with this id (or the first) instead of the synthetic picture.
        bool captureScreen = false;
        std::optional<std::uint32_t> displayID{};
    };

    explicit TestHost(Options options);
    ~TestHost() override;

    QString room() const { return room_; }
    // The server confirmed the join (it sends ICE servers to a host that joined: start it
    // with --ice-servers).
    bool joined() const { return joined_; }
    // Messages the host echoed on the control channel.
    int echoed() const { return echoed_; }
    // Why the screen capture did not start; empty while all is well.
    QString captureError() const { return captureError_; }

private:
    class Events;
    void handle(const SignalMessage& message);
    void admit();
    void onChannelData(const QByteArray& data, const std::optional<QString>& text, const QString& label);
    void stopFeeding();
    void startFeeding();
    QCoro::Task<> startCapture(ScreenCapturer* capturer);

    Options options_;
    QString secret_;
    QString room_;
    std::shared_ptr<ToneDevice> tone_;
    std::shared_ptr<SystemAudioDevice> systemSound_;
    std::unique_ptr<ScreenCapturer> capturer_;
    QString captureError_;
    std::shared_ptr<PeerConnectionFactory> factory_;
    std::unique_ptr<SignalingClient> signaling_;
    std::shared_ptr<Events> events_;
    std::unique_ptr<WebRTCClient> rtc_;
    std::shared_ptr<VideoSource> video_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
    bool joined_ = false;
    int echoed_ = 0;
};

}  // namespace tovari::test
