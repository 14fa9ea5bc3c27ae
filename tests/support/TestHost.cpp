/*
 * Plays the host side of a session. The constructor derives the room from a freshly generated
 * secret, builds the connection factory around either system sound or a tone device, and connects
 * to signaling, joining with the secret as proof. Server messages are posted to the main thread
 * and dispatched by `handle`. Each "peer-joined" makes `admit` build a new connection with four
 * data channels, optional audio and a screen track, start feeding frames and send the offer.
 * Connection events come back through `Events`, and the control channel's text is echoed.
 * `stopFeeding` must run before any new connection and at destruction.
 */
#include "TestHost.h"

#include "SyntheticMedia.h"

#include "SystemAudioDevice.h"

#include "tovari/HandOver.h"

#include "tovari/DeviceIdentity.h"
#include "tovari/ScreenCapturer.h"
#include "tovari/Platform.h"
#include "tovari/VideoSource.h"

#include "Negotiation.h"

#include <QCoreApplication>
#include <QPointer>

namespace tovari::test {

// Peer connection events arrive on the framework's threads: each is handed to the host on the
// main thread, and dropped if the host has gone.
class TestHost::Events final : public WebRTCClientDelegate {
public:
    explicit Events(TestHost* host) : host_(host) {}

    void didChangeConnectionState(WebRTCClient&, PeerConnectionState) override {}
    // A local candidate is forwarded only while the host still has a signaling client.
    void didGenerateCandidate(WebRTCClient&, const IceCandidate& candidate) override
    {
        post([candidate](TestHost& host) {
            if (host.signaling_)
                host.signaling_->send(SignalMessage{.type = QStringLiteral("candidate"),
                                                    .candidate = candidate.sdp,
                                                    .sdpMid = candidate.sdpMid,
                                                    .sdpMLineIndex = candidate.sdpMLineIndex});
        });
    }
    void didReceiveData(WebRTCClient&, const QByteArray& data, const std::optional<QString>& text,
                        const QString& label) override
    {
        // The data, text and label are copied into the call because it runs later, on the main
        // thread.
        post([data, text, label](TestHost& host) { host.onChannelData(data, text, label); });
    }
    void didOpenChannel(WebRTCClient&, const QString&) override {}
    void didReceiveRemoteVideoTrack(WebRTCClient&) override {}

private:
    template <typename Call>
    void post(Call call)
    {
        hop(host_, [host = host_, call = std::move(call)] { call(*host); });
    }

    QPointer<TestHost> host_;
};

// Members are built in the order they are declared, so `options_` is ready before `factory_` reads
// `captureScreen`, and `secret_` is ready before `room_` is derived from it.
TestHost::TestHost(Options options)
    : options_(std::move(options)), secret_(DeviceIdentity::generateSecret().value()),
      room_(DeviceIdentity::deviceID(secret_)), tone_(std::make_shared<ToneDevice>()),
      systemSound_(std::make_shared<SystemAudioDevice>()),
      factory_(platform::peerConnectionFactory(options_.captureScreen ? std::shared_ptr<AudioDevice>(systemSound_)
                                                                    : std::shared_ptr<AudioDevice>(tone_))),
      signaling_(std::make_unique<SignalingClient>(options_.signal)), events_(std::make_shared<Events>(this))
{
    signaling_->onOpen = [this] {
        signaling_->send(SignalMessage{.type = QStringLiteral("join"), .room = room_,
                                       .role = rawValue(SignalingRole::host), .hostProof = secret_});
    };
    signaling_->onMessage = [this](const SignalMessage& message) {
        // Messages are posted to the host's thread before `handle` runs, rather than being handled
        // in the callback itself.
        postTo(this, [this, message] { handle(message); });
    };
    signaling_->connect();
}

TestHost::~TestHost()
{
    // The capturer is dropped and the feeder thread joined before the connection closes and
    // signaling disconnects.
    stopFeeding();
    if (rtc_)
        rtc_->close();
    signaling_->disconnect();
}

void TestHost::handle(const SignalMessage& message)
{
    if (message.type == QLatin1String("ice-servers")) {
        // The ICE server list is taken as the server's confirmation that the join succeeded.
        joined_ = true;
    } else if (message.type == QLatin1String("peer-joined")) {
        // Every "peer-joined" builds a new connection, even if one already exists.
        admit();
    } else if (message.type == QLatin1String("answer") && rtc_ && message.sdp) {
        // The result of setting the answer is ignored.
        rtc_->set(SessionDescription{SessionDescription::Type::answer, *message.sdp}, [](Result<void>) {});
    } else if (message.type == QLatin1String("candidate") && rtc_ && message.candidate) {
        rtc_->add(IceCandidate{*message.candidate, message.sdpMLineIndex.value_or(0), message.sdpMid});
    } else if (message.type == QLatin1String("peer-left")) {
        stopFeeding();
        rtc_.reset();
    }
}

void TestHost::admit()
{
    // The old feed is stopped before `rtc_` and `video_` are replaced.
    stopFeeding();
    rtc_ = makeClient(options_.ice, factory_);
    rtc_->setDelegate(events_);
    // The channels and tracks are added before the offer is created, so the offer describes them.
    for (const char* label : {"tovari-control", "tovari-input", "tovari-clipboard", "tovari-file"})
        rtc_->createDataChannel(QString::fromLatin1(label));
    if (options_.audio)
        (void)rtc_->addAudioTrack(QStringLiteral("tovari-audio"));
    auto video = rtc_->addScreenVideoTrack(QStringLiteral("tovari-screen"), 3'000'000);
    // If the video track could not be added, `video_` stays null and no frames are fed.
    video_ = video ? *video : nullptr;
    if (video_)
        startFeeding();
    QPointer<TestHost> self(this);
    // If the offer fails, nothing is sent, and the host waits for the next "peer-joined".
    rtc_->offer([self](Result<SessionDescription> offer) {
        if (!offer)
            return;
        postTo(self.data(), [self, sdp = offer->sdp] {
            if (self && self->signaling_)
                self->signaling_->send(SignalMessage{.type = QStringLiteral("offer"), .sdp = sdp});
        });
    });
}

void TestHost::onChannelData(const QByteArray& data, const std::optional<QString>& text, const QString& label)
{
    // Only the control channel is answered, and only while a connection exists. For example, text
    // "hi" gets "echo: hi", and 5 bytes without text get "echo: <5 bytes>".
    if (!rtc_ || label != QLatin1String("tovari-control"))
        return;
    // The host's control channel: text comes back as "echo: " + text, anything else as its size.
    const QString reply = QStringLiteral("echo: ")
                          + (text ? *text : QStringLiteral("<%1 bytes>").arg(data.size()));
    rtc_->send(reply.toUtf8(), false, label);
    ++echoed_;
}

void TestHost::startFeeding()
{
    // In capture mode, the capturer feeds `video_`. With audio on, its sound buffers go to the
    // system sound device the factory was built with.
    if (options_.captureScreen) {
        capturer_ = std::make_unique<ScreenCapturer>(video_);
        if (options_.audio)
            capturer_->onAudio = [device = systemSound_](const AudioSampleBuffer& buffer) { device->deliver(buffer); };
        startCapture(capturer_.get());
        return;
    }
    feeding_ = true;
    // In synthetic mode, a thread delivers one frame about every 33 ms. It stops after at most 30
    // × 120 = 3600 frames, roughly two minutes, or earlier once `feeding_` is cleared.
    feeder_ = std::thread([this, video = video_] {
        SyntheticPicture picture(options_.width, options_.height);
        for (int frame = 0; frame < 30 * 120 && feeding_; ++frame) {
            video->deliverFrame(picture.frame(frame));
            std::this_thread::sleep_for(33ms);
        }
    });
}

QCoro::Task<> TestHost::startCapture(ScreenCapturer* capturer)
{
    QPointer<TestHost> self(this);
    try {
        // The error is stored only if the host still exists, since the coroutine may resume after
        // the host has been destroyed.
        co_await capturer->start(options_.displayID, 2560, 30);
    } catch (const std::exception& error) {
        if (self)
            self->captureError_ = QString::fromUtf8(error.what());
    }
}

void TestHost::stopFeeding()
{
    // The capturer is released first. Then the flag is cleared so the loop ends, and the thread is
    // joined, so no frame is delivered after this returns.
    capturer_.reset();
    feeding_ = false;
    if (feeder_.joinable())
        feeder_.join();
}

}  // namespace tovari::test
