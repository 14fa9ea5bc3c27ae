#pragma once

// A host for end-to-end tests: joins a room on the signaling server and, when a client
// joins, offers it the four data channels, a moving screen track at 2560×1440 (what the size
// rule makes of a 1920×1080 display) and, if asked, a tone as sound; answers, candidates and
// the control channel's echo work as in the real host. Main thread.

#include "tovari/ICEConfiguration.h"
#include "tovari/SignalingClient.h"
#include "tovari/WebRTCClient.h"

#include <QObject>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

namespace tovari {
class PeerConnectionFactory;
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
    };

    explicit TestHost(Options options);
    ~TestHost() override;

    QString room() const { return room_; }
    // The server confirmed the join (it sends ICE servers to a host that joined: start it
    // with --ice-servers).
    bool joined() const { return joined_; }
    // Messages the host echoed on the control channel.
    int echoed() const { return echoed_; }

private:
    class Events;
    void handle(const SignalMessage& message);
    void admit();
    void onChannelData(const QByteArray& data, const std::optional<QString>& text, const QString& label);
    void stopFeeding();

    Options options_;
    QString secret_;
    QString room_;
    std::shared_ptr<ToneDevice> tone_;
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
