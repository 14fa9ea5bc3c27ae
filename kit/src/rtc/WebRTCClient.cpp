#include "tovari/WebRTCClient.h"

#include "diagnostics/StandardOutput.h"
#include "platform/gst/GstPeerConnection.h"
#include "rtc/CandidateQueue.h"
#include "rtc/SdpTracks.h"
#include "tovari/VideoSource.h"
#include "platform/gst/GstAudioTrack.h"
#include "tovari/PeerConnectionFactory.h"

#include <QLoggingCategory>
#include <QStringDecoder>

namespace tovari {

namespace {
Q_LOGGING_CATEGORY(lcWebRTC, "tovari.webrtc", QtWarningMsg)
}

QString rawValue(PeerConnectionState state)
{
    switch (state) {
    case PeerConnectionState::newState:
        return QStringLiteral("new");
    case PeerConnectionState::connecting:
        return QStringLiteral("connecting");
    case PeerConnectionState::connected:
        return QStringLiteral("connected");
    case PeerConnectionState::disconnected:
        return QStringLiteral("disconnected");
    case PeerConnectionState::failed:
        return QStringLiteral("failed");
    case PeerConnectionState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

// Hands framework events to the delegate, if one is set and still alive. Runs on the
// framework's threads; the layer's gate guarantees the client exists while it does.
class WebRTCClient::Events {
public:
    explicit Events(WebRTCClient& client) : client_(client) {}

    void setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate)
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }

    template <typename Call>
    void forward(Call&& call)
    {
        std::shared_ptr<WebRTCClientDelegate> delegate;
        {
            std::lock_guard lock(mutex_);
            delegate = delegate_.lock();
        }
        if (delegate)
            call(*delegate, client_);
    }

private:
    WebRTCClient& client_;
    std::mutex mutex_;
    std::weak_ptr<WebRTCClientDelegate> delegate_;
};

WebRTCClient::WebRTCClient(const ICEConfiguration& ice, std::shared_ptr<PeerConnectionFactory> factory)
    : events_(std::make_shared<Events>(*this))
    , factory_(factory ? std::move(factory) : PeerConnectionFactory::shared())
    , candidates_(std::make_unique<CandidateQueue>())
{
    Events* events = events_.get();
    GstPeerConnection::Callbacks callbacks;
    callbacks.onConnectionState = [events](PeerConnectionState state) {
        events->forward([state](WebRTCClientDelegate& d, WebRTCClient& c) { d.didChangeConnectionState(c, state); });
    };
    callbacks.onIceCandidate = [events](const IceCandidate& candidate) {
        events->forward([&candidate](WebRTCClientDelegate& d, WebRTCClient& c) { d.didGenerateCandidate(c, candidate); });
    };
    callbacks.onDataChannel = [this](std::shared_ptr<GstDataChannel> channel) { attachChannel(channel); };
    callbacks.onRemoteTrack = [events](bool video) {
        events->forward([video](WebRTCClientDelegate& d, WebRTCClient& c) {
            if (video)
                d.didReceiveRemoteVideoTrack(c);
            else
                d.didReceiveRemoteAudioTrack(c);
        });
    };
    QString error;
    peerConnection_ = GstPeerConnection::create(toGstIceServers(ice), std::move(callbacks), &error);
    if (!peerConnection_) {
        qCWarning(lcWebRTC, "%s", qUtf8Printable(error));
        throw PeerConnectionError("Failed to create RTCPeerConnection");
    }
}

WebRTCClient::WebRTCClient(const QStringList& iceServerURLs)
    : WebRTCClient(ICEConfiguration{{ICEConfiguration::Server{iceServerURLs, std::nullopt, std::nullopt}}, false})
{
}

WebRTCClient::~WebRTCClient()
{
    close();
}

void WebRTCClient::setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate)
{
    events_->setDelegate(std::move(delegate));
}

void WebRTCClient::updateICEServers(const ICEConfiguration& ice)
{
    peerConnection_->setIceServers(toGstIceServers(ice));
}

bool WebRTCClient::relayOnly() const
{
    return peerConnection_->relayOnly();
}

void WebRTCClient::createDataChannel(const QString& label)
{
    auto channel = peerConnection_->createDataChannel(label);
    if (!channel) {
        printLine(QStringLiteral("[WebRTC] failed to create data channel ") + label);
        return;
    }
    attachChannel(channel);
}

void WebRTCClient::attachChannel(const std::shared_ptr<GstDataChannel>& channel)
{
    Events* events = events_.get();
    const QString label = channel->label();
    channel->setCallbacks({
        .onOpen =
            [events, label] {
                events->forward([&label](WebRTCClientDelegate& d, WebRTCClient& c) { d.didOpenChannel(c, label); });
            },
        .onMessage =
            [events, label](const QByteArray& data, bool binary) {
                std::optional<QString> text;
                if (!binary) {
                    QStringDecoder decoder(QStringDecoder::Utf8);
                    QString decoded = decoder.decode(data);
                    if (!decoder.hasError())
                        text = std::move(decoded);
                }
                events->forward([&](WebRTCClientDelegate& d, WebRTCClient& c) { d.didReceiveData(c, data, text, label); });
            },
        .onBufferedAmount =
            [events, label](std::uint64_t amount) {
                events->forward([&](WebRTCClientDelegate& d, WebRTCClient& c) {
                    d.didChangeBufferedAmount(c, amount, label);
                });
            },
    });
    std::lock_guard lock(stateLock_);
    channels_[label] = channel;  // a later channel of the same label replaces the earlier one
}

std::shared_ptr<VideoSource> WebRTCClient::addScreenVideoTrack(const QString& trackId, int maxBitrateBps)
{
    auto source = peerConnection_->addVideoTrack(QString::fromLatin1(mediaStreamId), maxBitrateBps);
    if (source)
        videoTrackId_ = trackId;
    return source;
}

void WebRTCClient::addAudioTrack(const QString& trackId)
{
    audioTrack_ = peerConnection_->addAudioTrack(QString::fromLatin1(mediaStreamId));
    if (audioTrack_)
        audioTrackId_ = trackId;
}

void WebRTCClient::startSending()
{
    if (audioTrack_ && !audioSending_) {
        audioSending_ = true;
        factory_->trackStarted(audioTrack_);
    }
}

void WebRTCClient::offer(std::function<void(const SessionDescription&)> completion)
{
    GstPeerConnection* connection = peerConnection_.get();
    connection->createOffer([connection, video = videoTrackId_, audio = audioTrackId_,
                             completion = std::move(completion)](std::optional<SessionDescription> offer) {
        if (!offer)
            return;  // no offer: the owner hears nothing
        connection->setLocalDescription(*offer, [offer = *offer, video, audio, completion](const std::optional<QString>&) {
            // The local description keeps webrtcbin's own track names; the one sent names ours.
            SessionDescription sent = offer;
            sent.sdp = withTrackIds(offer.sdp, QString::fromLatin1(mediaStreamId), video, audio);
            completion(sent);  // whatever became of applying it
        });
    });
    startSending();  // the pipeline is playing now
}

void WebRTCClient::answer(std::function<void(const SessionDescription&)> completion)
{
    GstPeerConnection* connection = peerConnection_.get();
    connection->createAnswer([connection, completion = std::move(completion)](std::optional<SessionDescription> answer) {
        if (!answer)
            return;
        connection->setLocalDescription(*answer, [answer = *answer, completion](const std::optional<QString>&) {
            completion(answer);
        });
    });
    startSending();
}

void WebRTCClient::set(const SessionDescription& remoteSdp,
                       std::function<void(const std::optional<QString>& error)> completion)
{
    peerConnection_->setRemoteDescription(remoteSdp, [this, completion = std::move(completion)](
                                                         const std::optional<QString>& error) {
        if (!error)
            flushPendingCandidates();
        completion(error);
    });
}

void WebRTCClient::flushPendingCandidates()
{
    std::vector<IceCandidate> pending;
    {
        std::lock_guard lock(stateLock_);
        pending = candidates_->remoteDescriptionApplied();
    }
    for (const IceCandidate& candidate : pending)
        peerConnection_->addIceCandidate(candidate);
}

void WebRTCClient::add(const IceCandidate& remoteCandidate)
{
    std::optional<IceCandidate> now;
    {
        std::lock_guard lock(stateLock_);
        now = candidates_->add(remoteCandidate);
    }
    if (now)
        peerConnection_->addIceCandidate(*now);
}

bool WebRTCClient::send(const QByteArray& data, bool isBinary, const QString& label)
{
    std::shared_ptr<GstDataChannel> channel;
    {
        std::lock_guard lock(stateLock_);
        const auto it = channels_.find(label);
        if (it == channels_.end())
            return false;
        channel = it->second;
    }
    return channel->send(data, isBinary);
}

bool WebRTCClient::sendText(const QString& text, const QString& label)
{
    return send(text.toUtf8(), false, label);
}

std::uint64_t WebRTCClient::bufferedAmount(const QString& label) const
{
    std::shared_ptr<GstDataChannel> channel;
    {
        std::lock_guard lock(stateLock_);
        const auto it = channels_.find(label);
        if (it == channels_.end())
            return 0;
        channel = it->second;
    }
    return channel->bufferedAmount();
}

void WebRTCClient::connectionStats(std::function<void(const std::optional<ConnectionInfo>&)> completion)
{
    peerConnection_->getStats(
        [completion = std::move(completion)](const StatsReport& report) { completion(summarizeConnection(report)); });
}

void WebRTCClient::close()
{
    std::map<QString, std::shared_ptr<GstDataChannel>> channels;
    {
        std::lock_guard lock(stateLock_);
        channels.swap(channels_);
    }
    for (const auto& [label, channel] : channels)
        channel->close();
    peerConnection_->close();
    if (audioSending_) {
        audioSending_ = false;
        factory_->trackStopped(audioTrack_.get());
    }
}

}  // namespace tovari
