/*
 * Wraps a GstPeerConnection as the public WebRTCClient. Impl owns the connection, the data
 * channels, the remote-candidate queue, the audio track and the screen rate adapter, and it
 * forwards the connection's callbacks to a weakly held delegate. Offers and answers are set as the
 * local description before the caller gets them, and the SDP of the offer that is sent is
 * rewritten to carry the client's track ids. Remote candidates wait until setting the remote
 * description succeeds. close, which the destructor runs once a connection exists, shuts the
 * channels, then the connection and the rate adapter, then unregisters the audio track.
 */
#include "tovari/WebRTCClient.h"

#include "diagnostics/StandardOutput.h"
#include "platform/gst/GstAudioTrack.h"
#include "platform/gst/GstDataChannel.h"
#include "platform/gst/GstPeerConnection.h"
#include "platform/gst/GstPeerConnectionFactory.h"
#include "platform/gst/GstVideoTrack.h"
#include "rtc/CandidateQueue.h"
#include "rtc/ScreenRateAdapter.h"
#include "rtc/SdpTracks.h"
#include "tovari/PeerConnectionFactory.h"
#include "tovari/VideoSource.h"

#include <QStringDecoder>

#include <map>
#include <mutex>
#include <utility>

namespace tovari {

using gst::GstAudioTrack;
using gst::GstDataChannel;
using gst::GstPeerConnection;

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
    // Only a value outside the enumerators gets here; it maps to an empty string.
    return {};
}

// Keeps a reference back to its client so that every forwarded event can name the client it came
// from.
class WebRTCClient::Impl {
public:
    explicit Impl(WebRTCClient& client) : client_(client) {}

    Result<void> open(const ICEConfiguration& ice, std::shared_ptr<PeerConnectionFactory> factory);

    // Hands a framework event to the delegate, if one is set and still alive. Runs on the
    // framework's threads; the connection's gate guarantees the client exists while it does.
    template <typename Call>
    void forward(Call&& call)
    {
        // The strong reference is taken under the mutex and used after the mutex is released. A
        // delegate that calls setDelegate from its callback therefore finds the mutex free, and a
        // delegate dropped meanwhile stays alive for the call.
        std::shared_ptr<WebRTCClientDelegate> delegate;
        {
            std::lock_guard lock(delegateMutex_);
            delegate = delegate_.lock();
        }
        if (delegate)
            call(*delegate, client_);
    }

    // `remote`: opened by the other side, which never replaces a channel of ours.
    void attachChannel(const std::shared_ptr<GstDataChannel>& channel, bool remote);
    std::shared_ptr<GstDataChannel> channel(const QString& label) const;
    void startSending();
    void flushPendingCandidates();
    void close();

    WebRTCClient& client_;
    std::mutex delegateMutex_;
    std::weak_ptr<WebRTCClientDelegate> delegate_;

    // The owner's thread.
    std::optional<QString> videoTrackId_;
    std::optional<QString> audioTrackId_;
    std::shared_ptr<GstAudioTrack> audioTrack_;
    bool audioSending_ = false;  // registered with the factory's recorder
    std::shared_ptr<PeerConnectionFactory> factory_;
    std::unique_ptr<GstPeerConnection> peerConnection_;
    std::unique_ptr<ScreenRateAdapter> rateAdapter_;  // while there is a screen track; goes after the connection closes

    // Set by close: later close calls return at once, and createDataChannel and
    // addScreenVideoTrack make no new channel or adapter.
    bool closed_ = false;

    mutable std::mutex stateLock_;  // guards the three fields below, never held while calling out
    // Keyed by label; this is the one channel that send and bufferedAmount use for that label.
    std::map<QString, std::shared_ptr<GstDataChannel>> channels_;
    std::vector<std::shared_ptr<GstDataChannel>> unlisted_;  // heard, not sent on: a label's other channels
    CandidateQueue candidates_;
};

Result<void> WebRTCClient::Impl::open(const ICEConfiguration& ice, std::shared_ptr<PeerConnectionFactory> factory)
{
    // A null factory means the shared one.
    factory_ = factory ? std::move(factory) : PeerConnectionFactory::shared();
    GstPeerConnection::Callbacks callbacks;
    callbacks.onConnectionState = [this](PeerConnectionState state) {
        forward([state](WebRTCClientDelegate& d, WebRTCClient& c) { d.didChangeConnectionState(c, state); });
    };
    callbacks.onIceCandidate = [this](const IceCandidate& candidate) {
        // The candidate is captured by reference; forward calls the delegate before this callback
        // returns, so the reference is still valid.
        forward([&candidate](WebRTCClientDelegate& d, WebRTCClient& c) { d.didGenerateCandidate(c, candidate); });
    };
    // Channels the other side opens are marked remote, so they never take a label already used for
    // sending.
    callbacks.onDataChannel = [this](std::shared_ptr<GstDataChannel> channel) { attachChannel(channel, true); };
    callbacks.onRemoteTrack = [this](bool video) {
        forward([video](WebRTCClientDelegate& d, WebRTCClient& c) {
            if (video)
                d.didReceiveRemoteVideoTrack(c);
            else
                d.didReceiveRemoteAudioTrack(c);
        });
    };
    auto created = GstPeerConnection::create(gst::toGstIceServers(ice), std::move(callbacks));
    // The connection's own error text is kept after the prefix.
    if (!created)
        return Error{QStringLiteral("Failed to create RTCPeerConnection: ") + created.error().description};
    peerConnection_ = std::move(created).value();
    return {};
}

void WebRTCClient::Impl::attachChannel(const std::shared_ptr<GstDataChannel>& channel, bool remote)
{
    // Each callback captures the label by value, so every event names the label the channel had
    // when it was attached.
    const QString label = channel->label();
    channel->setCallbacks({
        .onOpen =
            [this, label] {
                forward([&label](WebRTCClientDelegate& d, WebRTCClient& c) { d.didOpenChannel(c, label); });
            },
        .onMessage =
            [this, label](const QByteArray& data, bool binary) {
                // A text frame that is not valid UTF-8 reaches the delegate with no text, only its
                // bytes; a binary frame never carries text.
                std::optional<QString> text;
                if (!binary) {
                    QStringDecoder decoder(QStringDecoder::Utf8);
                    QString decoded = decoder.decode(data);
                    if (!decoder.hasError())
                        text = std::move(decoded);
                }
                forward([&](WebRTCClientDelegate& d, WebRTCClient& c) { d.didReceiveData(c, data, text, label); });
            },
        .onBufferedAmount =
            [this, label](std::uint64_t amount) {
                forward([&](WebRTCClientDelegate& d, WebRTCClient& c) { d.didChangeBufferedAmount(c, amount, label); });
            },
    });
    std::lock_guard lock(stateLock_);
    // A later channel of ours replaces an earlier one of the same label for sending. One the
    // other side opens under a label in use is never sent on: a client must not take over (or,
    // closing it, silence) the channel the host sends its files and clipboard on. Either way
    // the other is still heard.
    const auto existing = channels_.find(label);
    // For example: ours "files", then ours "files" again, and the new one sends while the old
    // moves to unlisted_; a remote "files" after that goes straight to unlisted_.
    if (existing == channels_.end()) {
        channels_.emplace(label, channel);
    } else if (remote) {
        unlisted_.push_back(channel);
    } else {
        unlisted_.push_back(std::exchange(existing->second, channel));
    }
}

std::shared_ptr<GstDataChannel> WebRTCClient::Impl::channel(const QString& label) const
{
    std::lock_guard lock(stateLock_);
    const auto it = channels_.find(label);
    return it == channels_.end() ? nullptr : it->second;
}

void WebRTCClient::Impl::startSending()
{
    // Registers the audio track with the recorder only once. audioSending_ stops repeated offers
    // or answers from registering it twice and tells close to unregister it.
    if (audioTrack_ && !audioSending_) {
        audioSending_ = true;
        factory_->impl().trackStarted(audioTrack_);
    }
}

void WebRTCClient::Impl::flushPendingCandidates()
{
    std::vector<IceCandidate> pending;
    {
        std::lock_guard lock(stateLock_);
        // From here on, add applies each candidate directly; those queued before are added in
        // arrival order.
        pending = candidates_.remoteDescriptionApplied();
    }
    for (const IceCandidate& candidate : pending)
        peerConnection_->addIceCandidate(candidate);
}

void WebRTCClient::Impl::close()
{
    if (closed_)
        return;
    closed_ = true;
    // The channels are swapped out under the lock and closed outside it; from then on send finds
    // no channel and bufferedAmount reports 0.
    std::map<QString, std::shared_ptr<GstDataChannel>> channels;
    std::vector<std::shared_ptr<GstDataChannel>> unlisted;
    {
        std::lock_guard lock(stateLock_);
        channels.swap(channels_);
        unlisted.swap(unlisted_);
    }
    for (const auto& [label, channel] : channels)
        channel->close();
    for (const auto& channel : unlisted)
        channel->close();
    // The rate adapter goes only after the connection closes, so no statistics result can still be
    // posted to it.
    peerConnection_->close();
    rateAdapter_.reset();
    if (audioSending_) {
        audioSending_ = false;
        factory_->impl().trackStopped(audioTrack_.get());
    }
}

WebRTCClient::WebRTCClient() : impl_(std::make_unique<Impl>(*this)) {}

Result<std::unique_ptr<WebRTCClient>> WebRTCClient::create(const ICEConfiguration& ice,
                                                           std::shared_ptr<PeerConnectionFactory> factory)
{
    // Handed back only once open succeeds. On failure the unique_ptr destroys the client, and with
    // no connection its destructor skips close.
    std::unique_ptr<WebRTCClient> client(new WebRTCClient());
    if (auto opened = client->impl_->open(ice, std::move(factory)); !opened)
        return opened.error();
    return client;
}

Result<std::unique_ptr<WebRTCClient>> WebRTCClient::create(const QStringList& iceServerURLs)
{
    // One ICE server listing every URL, with no username or credential.
    return create(ICEConfiguration{{ICEConfiguration::Server{iceServerURLs, std::nullopt, std::nullopt}}, false});
}

WebRTCClient::~WebRTCClient()
{
    if (impl_->peerConnection_)
        close();
}

void WebRTCClient::setDelegate(std::weak_ptr<WebRTCClientDelegate> delegate)
{
    std::lock_guard lock(impl_->delegateMutex_);
    // Held weakly: the client never keeps its delegate alive, and events stop reaching it once it
    // is gone.
    impl_->delegate_ = std::move(delegate);
}

void WebRTCClient::updateICEServers(const ICEConfiguration& ice)
{
    impl_->peerConnection_->setIceServers(gst::toGstIceServers(ice));
}

bool WebRTCClient::relayOnly() const
{
    return impl_->peerConnection_->relayOnly();
}

void WebRTCClient::createDataChannel(const QString& label)
{
    // After close, or when the connection gives no channel, only a line is printed and nothing is
    // registered.
    auto channel = impl_->closed_ ? nullptr : impl_->peerConnection_->createDataChannel(label);
    if (!channel) {
        printLine(QStringLiteral("[WebRTC] failed to create data channel ") + label);
        return;
    }
    impl_->attachChannel(channel, false);
}

Result<std::shared_ptr<VideoSource>> WebRTCClient::addScreenVideoTrack(const QString& trackId, int maxBitrateBps)
{
    auto source = impl_->peerConnection_->addVideoTrack(QString::fromLatin1(mediaStreamId), maxBitrateBps);
    if (source) {
        impl_->videoTrackId_ = trackId;
        // Only the first screen track that finds no adapter starts one, and none is started after
        // close. If start returned nothing because there is no event loop, a later track tries
        // again. The ceiling is the encoder's ceiling derived from maxBitrateBps.
        if (!impl_->rateAdapter_ && !impl_->closed_)
            impl_->rateAdapter_ =
                ScreenRateAdapter::start(*impl_->peerConnection_, gst::screenEncoderCeilingBps(maxBitrateBps));
    }
    return source;
}

std::optional<int> WebRTCClient::screenBitrate() const
{
    return impl_->peerConnection_->videoBitrate();
}

Result<void> WebRTCClient::addAudioTrack(const QString& trackId)
{
    auto track = impl_->peerConnection_->addAudioTrack(QString::fromLatin1(mediaStreamId));
    if (!track)
        return track.error();
    // The track id is kept only when the track was added; a failure leaves both fields as they
    // were.
    impl_->audioTrack_ = std::move(track).value();
    impl_->audioTrackId_ = trackId;
    return {};
}

void WebRTCClient::offer(std::function<void(Result<SessionDescription>)> completion)
{
    GstPeerConnection* connection = impl_->peerConnection_.get();
    // The track ids are copied as they are now, so tracks added after this call are not named in
    // this offer's rewrite.
    connection->createOffer([connection, video = impl_->videoTrackId_, audio = impl_->audioTrackId_,
                             completion = std::move(completion)](Result<SessionDescription> offer) {
        // A failure to create or to apply is reported through completion with its own prefix, and
        // nothing is set or rewritten.
        if (!offer) {
            completion(Error{QStringLiteral("No offer: ") + offer.error().description});
            return;
        }
        connection->setLocalDescription(*offer, [offer = *offer, video, audio, completion](Result<void> applied) {
            if (!applied) {
                completion(Error{QStringLiteral("The offer could not be applied: ") + applied.error().description});
                return;
            }
            // The local description keeps webrtcbin's own track names; the one sent names ours.
            SessionDescription sent = offer;
            sent.sdp = withTrackIds(offer.sdp, QString::fromLatin1(mediaStreamId), video, audio);
            completion(std::move(sent));
        });
    });
    // Runs as soon as the offer is requested, not when it completes.
    impl_->startSending();  // the pipeline is playing now
}

void WebRTCClient::answer(std::function<void(Result<SessionDescription>)> completion)
{
    GstPeerConnection* connection = impl_->peerConnection_.get();
    // Unlike offer, the answer passes on webrtcbin's own track names unchanged.
    connection->createAnswer([connection, completion = std::move(completion)](Result<SessionDescription> answer) {
        if (!answer) {
            completion(Error{QStringLiteral("No answer: ") + answer.error().description});
            return;
        }
        connection->setLocalDescription(*answer, [answer = *answer, completion](Result<void> applied) {
            if (!applied)
                completion(Error{QStringLiteral("The answer could not be applied: ") + applied.error().description});
            else
                completion(answer);
        });
    });
    impl_->startSending();
}

void WebRTCClient::set(const SessionDescription& remoteSdp, std::function<void(Result<void>)> completion)
{
    Impl* impl = impl_.get();
    // Queued candidates are flushed only after success, so a failed remote description leaves them
    // queued; the completion gets the result either way.
    impl->peerConnection_->setRemoteDescription(remoteSdp, [impl, completion = std::move(completion)](Result<void> applied) {
        if (applied)
            impl->flushPendingCandidates();
        completion(std::move(applied));
    });
}

void WebRTCClient::add(const IceCandidate& remoteCandidate)
{
    std::optional<IceCandidate> now;
    {
        std::lock_guard lock(impl_->stateLock_);
        // The check and the queueing happen as one step under stateLock_, so a candidate cannot
        // slip between a concurrent flush and the flag being set.
        now = impl_->candidates_.add(remoteCandidate);
    }
    if (now)
        impl_->peerConnection_->addIceCandidate(*now);
}

bool WebRTCClient::send(const QByteArray& data, bool isBinary, const QString& label)
{
    const auto channel = impl_->channel(label);
    // False when no channel is listed under the label, or when the channel does not take the data.
    return channel && channel->send(data, isBinary);
}

bool WebRTCClient::sendText(const QString& text, const QString& label)
{
    // Text always goes as UTF-8 marked not binary.
    return send(text.toUtf8(), false, label);
}

std::uint64_t WebRTCClient::bufferedAmount(const QString& label) const
{
    const auto channel = impl_->channel(label);
    // 0 for an unknown label, the same as for an empty buffer.
    return channel ? channel->bufferedAmount() : 0;
}

void WebRTCClient::connectionStats(std::function<void(Result<std::optional<ConnectionInfo>>)> completion)
{
    // A failed report passes its error through; a report with no succeeded pair gives a result
    // holding nothing.
    impl_->peerConnection_->getStats([completion = std::move(completion)](Result<StatsReport> report) {
        if (!report)
            completion(report.error());
        else
            completion(summarizeConnection(*report));
    });
}

void WebRTCClient::close()
{
    // Safe to repeat: Impl::close returns at once after the first call.
    impl_->close();
}

}  // namespace tovari
