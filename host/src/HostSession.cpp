// The peer session: the peer client, tracks and data channels, the offer, the client's answer
// and candidates, the connection state, screen capture and the input injector.
#include "HostViewModel.h"

#include "ClipboardWatcher.h"
#include "InputQueue.h"
#include "PeerEvents.h"
#include "SystemAudioDevice.h"

#include "tovari/Analytics.h"
#include "tovari/ClipboardSync.h"
#include "tovari/FileTransfer.h"
#include "tovari/HandOver.h"
#include "tovari/InputEvent.h"
#include "tovari/InputInjector.h"
#include "tovari/PeerConnectionFactory.h"
#include "tovari/VideoSource.h"

#include <QPointer>

namespace tovari {
namespace {

// Track identifiers given to the peer client when the sound and screen tracks are added; the
// bitrate goes with the screen track, while the dimension and frame rate are passed to each
// capturer's start.
constexpr char kAudioTrackID[] = "tovari-audio";
constexpr char kScreenTrackID[] = "tovari-screen";
constexpr int kMaxBitrateBps = 3'000'000;
constexpr int kMaxDimension = 2560;
constexpr int kFramesPerSecond = 30;

// Falls back to "unknown" when rawValue has no name for the state, so the status and log lines
// never end in nothing.
QString stateName(PeerConnectionState state)
{
    const QString name = rawValue(state);
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

}  // namespace

// --- The peer client

void HostViewModel::replacePeer(const ICEConfiguration& ice)
{
    // The old client is closed and unlinked first, so at most one peer client exists. The audio
    // factory is made only on the first call and then reused for every later client, all sharing
    // the one audioDevice_.
    closePeer();
    if (!audioFactory_)
        audioFactory_ = collaborators_.makeFactory(audioDevice_);
    auto created = WebRTCClient::create(ice, audioFactory_);
    // On failure rtc_ stays null, because closePeer already reset it; beginSession then rejects
    // the session instead of building on a missing client.
    if (!created) {
        appendLog(created.error().description);
        return;
    }
    rtc_ = std::move(created).value();
    // Each client's events carry the incremented peerGeneration_, which is what the handlers
    // compare against currentPeer() to drop late events from a replaced client.
    peerEvents_ = std::make_shared<PeerEvents>(QPointer<HostViewModel>(this), ++peerGeneration_);
    rtc_->setDelegate(peerEvents_);
    // The file sender's callbacks run on the sender's own queue and reach the client only through
    // this shared link, so they follow the new client from here on.
    peerLink_->set(rtc_);
}

void HostViewModel::closePeer()
{
    if (!rtc_)
        return;
    // The link is cleared before rtc_ is dropped so the file sender's queue stops reaching this
    // client, and the delegate goes last.
    rtc_->close();
    peerLink_->set(nullptr);
    rtc_.reset();
    peerEvents_.reset();
}

// --- Setting a session up

void HostViewModel::beginSession()
{
    // A client admitted while replacePeer had failed to create a peer client is told so, instead
    // of waiting for an offer.
    if (!rtc_) {
        rejectSession(QStringLiteral("no peer connection"));
        return;
    }
    // All four channels are created before offer() is called, so the offer covers each of them.
    for (const char* label : {WebRTCClient::controlChannelLabel, InputEvent::channelLabel, ClipboardSync::channelLabel,
                              FileTransfer::channelLabel})
        rtc_->createDataChannel(QString::fromLatin1(label));
    if (shareAudio_) {
        // A sound track that fails is only logged: the session goes on with video alone.
        if (const auto added = rtc_->addAudioTrack(QString::fromLatin1(kAudioTrackID)); !added)
            appendLog(QStringLiteral("Sound track not added: ") + added.error().description);
    }
    startVideo();
    QPointer<HostViewModel> self(this);
    // The peer generation at the time of asking, so an offer that finishes after the client was
    // replaced is not sent to the new one.
    const std::uint64_t peer = currentPeer();
    rtc_->offer([self, peer](Result<SessionDescription> offer) {
        hop(self, [self, peer, offer = std::move(offer)] {
            if (self->currentPeer() != peer)
                return;
            // A failed offer becomes a reject, so the waiting client is told.
            if (!offer) {
                self->rejectSession(offer.error().description);
                return;
            }
            self->send(SignalMessage{.type = QStringLiteral("offer"), .sdp = offer->sdp});
            self->appendLog(QStringLiteral("\u27a1\ufe0e sent offer"));
        });
    });
}

// The client would otherwise wait for an offer that never comes.
void HostViewModel::rejectSession(const QString& why)
{
    appendLog(QStringLiteral("Offer failed: ") + why);
    send(SignalMessage{.type = QStringLiteral("reject"), .reason = QStringLiteral("offer-failed")});
}

void HostViewModel::startVideo()
{
    // One video source per session: a repeated call does nothing until releaseSession or stop
    // resets videoSource_, and without a peer client there is nothing to add the track to.
    if (videoSource_ || !rtc_)
        return;
    auto source = rtc_->addScreenVideoTrack(QString::fromLatin1(kScreenTrackID), kMaxBitrateBps);
    if (!source) {
        appendLog(QStringLiteral("Screen track not added: ") + source.error().description);
        return;
    }
    videoSource_ = std::move(source).value();
    // refreshDisplays is not awaited, so capture starts with whatever selectedDisplayID_ holds at
    // this moment.
    refreshDisplays();
    startCapture(videoSource_);
}

void HostViewModel::startCapture(const std::shared_ptr<VideoSource>& videoSource)
{
    // Resetting first stops the old capturer before a new one is attached to the same video
    // source.
    screenCapturer_.reset();  // stops it
    screenCapturer_ = std::make_unique<ScreenCapturer>(videoSource, collaborators_.capture);
    // Every capturer gets a new generation; frame, stop and start reports compare it, so those of
    // a replaced capturer are dropped.
    const std::uint64_t capture = ++captureGeneration_;
    QPointer<HostViewModel> self(this);
    // Counts 1, 30, 60, 90 and so on pass; counts 2 to 29, 31 to 59 are dropped here, on the
    // capturer's thread, before anything is posted.
    screenCapturer_->onFrame = [self, capture](int count) {
        // Once a second at 30 frames per second: the capture path stays off the main thread.
        if (count != 1 && count % 30 != 0)
            return;
        hop(self, [self, capture, count] {
            // The capturer is also checked, because stop and releaseSession reset it without
            // changing the generation.
            if (self->captureGeneration_ == capture && self->screenCapturer_)
                self->setFramesSent(count);
        });
    };
    if (shareAudio_) {
        // Straight into the audio device on the capturer's audio queue: sound never waits for
        // the main thread.
        screenCapturer_->onAudio = [device = audioDevice_](const AudioSampleBuffer& buffer) { device->deliver(buffer); };
    }
    screenCapturer_->onStopped = [self, capture](std::optional<QString> error) {
        hop(self, [self, capture, error] {
            if (self->captureGeneration_ != capture)
                return;
            self->appendLog(QStringLiteral("Screen capture stopped: ") + error.value_or(QStringLiteral("ok")));
            // The frame counter goes back to 0 so the icon state leaves streaming.
            self->setFramesSent(0);
        });
    };
    // The returned task is not awaited: starting finishes after this method has returned.
    runCapture(capture, selectedDisplayID_);
}

QCoro::Task<void> HostViewModel::runCapture(std::uint64_t capture, std::optional<std::uint32_t> displayID)
{
    QPointer<HostViewModel> self(this);
    try {
        co_await screenCapturer_->start(displayID, kMaxDimension, kFramesPerSecond);
    } catch (const Failure& failure) {
        // While start was awaited the controller may be gone or a newer capture may have begun;
        // then the failure is not reported.
        if (!self || self->captureGeneration_ != capture)
            co_return;
        self->appendLog(QStringLiteral("Screen capture failed: ") + failure.description());
        self->appendLog(QStringLiteral("→ set DISPLAY to an X11 display this user may capture (see the README's "
                                       "Troubleshooting section), then relaunch"));
        co_return;
    }
    // A capturer that started but was replaced or stopped meanwhile logs nothing and installs no
    // injector.
    if (!self || self->captureGeneration_ != capture || !self->screenCapturer_)
        co_return;  // replaced or stopped meanwhile
    self->appendLog(QStringLiteral("Screen capture started"));
    // The captured display's frame is the rectangle the injector maps remote input into; without
    // it no injector is set.
    const auto frame = self->screenCapturer_->displayFrame();
    if (!frame)
        co_return;
    auto poster = self->collaborators_.openEventPoster();
    // Injection only works with a trusted poster; an untrusted one is still installed, but the
    // warning below is logged.
    const bool trusted = poster && (*poster)->isTrusted();
    if (poster) {
        self->input_->setInjector(std::make_unique<InputInjector>(QRectF(*frame), std::move(poster).value()));
        // channelMessage only hands input to the queue once this is set; until then remote input
        // events are dropped.
        self->hasInjector_ = true;
    }
    if (!trusted) {
        self->appendLog(QStringLiteral("\u26a0\ufe0f XTest not available — remote input will be ignored"));
        self->appendLog(QStringLiteral("→ start the X server with the XTEST extension (see the README's Troubleshooting "
                                       "section)"));
    }
}

void HostViewModel::selectDisplay(std::uint32_t displayID)
{
    // The choice is kept and announced even with no video running, so the next session's
    // startCapture uses it.
    if (selectedDisplayID_ != displayID) {
        selectedDisplayID_ = displayID;
        Q_EMIT selectedDisplayIDChanged();
    }
    if (!videoSource_)
        return;
    // Only for the log line: the display's index, or 0 when the id is not in the current list.
    const auto entry = std::find_if(displays_.cbegin(), displays_.cend(),
                                    [displayID](const ScreenCapturer::DisplayInfo& d) { return d.id == displayID; });
    appendLog(QStringLiteral("Switching to display %1").arg(entry != displays_.cend() ? entry->index : 0));
    // Restarting on the same video source gives the capture a new generation, so reports of the
    // old one are ignored.
    startCapture(videoSource_);
}

// --- The client's answer and candidates

void HostViewModel::applyAnswer(const QString& sdp)
{
    QPointer<HostViewModel> self(this);
    // Callers check rtc_ first (handleSignal does), since it is used here without a check.
    rtc_->set(SessionDescription{SessionDescription::Type::answer, sdp}, [self](Result<void> applied) {
        hop(self, [self, applied] {
            self->appendLog(applied ? QStringLiteral("Remote answer applied")
                                    : QStringLiteral("setRemote error: ") + applied.error().description);
        });
    });
}

void HostViewModel::addRemoteCandidate(const SignalMessage& message)
{
    if (rtc_)
        rtc_->add(IceCandidate{*message.candidate, message.sdpMLineIndex.value_or(0), message.sdpMid});
}

// --- The peer client's events

void HostViewModel::peerStateChanged(std::uint64_t peer, PeerConnectionState state)
{
    // Events of an older peer generation, or those arriving after closePeer, change nothing.
    if (peer != currentPeer() || !rtc_)
        return;
    const QString name = stateName(state);
    setStatus(QStringLiteral("Peer: ") + name);
    appendLog(QStringLiteral("Connection state: ") + name);
    switch (state) {
    case PeerConnectionState::disconnected:
    case PeerConnectionState::failed:
    case PeerConnectionState::closed:
        // Keys and buttons the client held are let go as soon as the connection drops, without
        // waiting for the signaling server's peer-left.
        if (hasInjector_)
            input_->releaseAll();
        break;
    case PeerConnectionState::connected:
        // Only a connected peer resets the backoff, so the next signaling failure waits 1 second
        // again.
        reconnectAttempt_ = 0;
        analytics_->track(QStringLiteral("host_session_connected"));
        break;
    default:
        break;
    }
}

void HostViewModel::peerCandidate(std::uint64_t peer, const IceCandidate& candidate)
{
    // Local candidates are dropped, not queued, while there is no signaling connection.
    if (peer != currentPeer() || !signaling_)
        return;
    send(SignalMessage{.type = QStringLiteral("candidate"),
                       .candidate = candidate.sdp,
                       .sdpMid = candidate.sdpMid,
                       .sdpMLineIndex = candidate.sdpMLineIndex});
}

}  // namespace tovari
