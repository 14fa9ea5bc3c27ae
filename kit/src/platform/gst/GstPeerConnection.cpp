#include "platform/gst/GstPeerConnection.h"

#include "platform/gst/GstAudioTrack.h"
#include "platform/gst/GstDataChannel.h"
#include "platform/gst/GstRuntime.h"
#include "platform/gst/GstStats.h"
#include "platform/gst/GstVideoTrack.h"
#include "platform/gst/LocalAddresses.h"
#include "platform/gst/PipelineTeardown.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <cstdlib>

namespace tovari::gst {
namespace {

using Context = Guarded<GstPeerConnection>;

PeerConnectionState toState(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerConnectionState::newState;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerConnectionState::connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerConnectionState::connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerConnectionState::disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerConnectionState::failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerConnectionState::closed;
    }
    return PeerConnectionState::newState;
}

std::optional<QString> midOfLine(GstElement* webrtc, guint lineIndex)
{
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    if (!local)
        return std::nullopt;
    std::optional<QString> mid;
    if (lineIndex < gst_sdp_message_medias_len(local->sdp)) {
        const GstSDPMedia* media = gst_sdp_message_get_media(local->sdp, lineIndex);
        if (const gchar* value = gst_sdp_media_get_attribute_val(media, "mid"))
            mid = QString::fromUtf8(value);
    }
    gst_webrtc_session_description_free(local);
    return mid;
}

// webrtcbin answers media only for transceivers it already has: one receive-only transceiver
// per audio or video section of a remote offer, so that whatever the other side sends is taken.
// Its codecs only: the section's other attributes (the offerer's ICE credentials, fingerprint,
// setup role, stream ids) would be written into the answer as this side's own, and an answer
// carrying another certificate's fingerprint is refused.
void addReceivingTransceivers(GstElement* webrtc, const GstSDPMessage* offer)
{
    for (guint index = 0; index < gst_sdp_message_medias_len(offer); ++index) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, index);
        const gchar* kind = gst_sdp_media_get_media(media);
        if (!kind || (!g_str_equal(kind, "video") && !g_str_equal(kind, "audio")))
            continue;
        GstCaps* caps = gst_caps_new_empty();
        for (guint format = 0; format < gst_sdp_media_formats_len(media); ++format) {
            const gint payload = atoi(gst_sdp_media_get_format(media, format));
            if (GstCaps* one = gst_sdp_media_get_caps_from_media(media, payload)) {
                GstStructure* structure = gst_caps_get_structure(one, 0);
                gst_structure_set_name(structure, "application/x-rtp");
                caps = gst_caps_merge(caps, one);
            }
        }
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (transceiver)
            gst_object_unref(transceiver);
    }
}

}  // namespace

Result<std::unique_ptr<GstPeerConnection>> GstPeerConnection::create(const GstIceServers& servers, Callbacks callbacks)
{
    if (auto runtime = ensureRuntime(); !runtime)
        return runtime.error();
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc || !gst_bin_add(GST_BIN(pipeline), webrtc)) {
        if (webrtc && !GST_OBJECT_PARENT(webrtc))
            gst_object_unref(webrtc);
        if (pipeline)
            gst_object_unref(pipeline);
        return Error{QStringLiteral("webrtcbin could not be created")};
    }
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);
    std::unique_ptr<GstPeerConnection> connection(new GstPeerConnection(pipeline, webrtc, std::move(callbacks)));
    connection->setIceServers(servers);
    addLocalAddresses(webrtc);
    connection->connectSignals();
    // Data channels can be created from READY on.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE)
        return Error{QStringLiteral("the peer connection pipeline did not start")};
    return connection;
}

GstPeerConnection::GstPeerConnection(GstElement* pipeline, GstElement* webrtc, Callbacks callbacks)
    : pipeline_(pipeline), webrtc_(webrtc), callbacks_(std::move(callbacks)),
      gate_(std::make_shared<CallbackGate>()), handlers_(gate_)
{
}

GstPeerConnection::~GstPeerConnection()
{
    close();
    gst_object_unref(pipeline_);
}

void GstPeerConnection::connectSignals()
{
    handlers_.connect(webrtc_, "on-ice-candidate",
                      G_CALLBACK(+[](GstElement* webrtc, guint lineIndex, const gchar* candidate, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              if (const auto& onIceCandidate = context->target->callbacks_.onIceCandidate) {
                                  onIceCandidate(IceCandidate{QString::fromUtf8(candidate),
                                                              static_cast<std::int32_t>(lineIndex),
                                                              midOfLine(webrtc, lineIndex)});
                              }
                          }
                      }),
                      this);
    handlers_.connect(webrtc_, "notify::connection-state", G_CALLBACK(+[](GObject* webrtc, GParamSpec*, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                              g_object_get(webrtc, "connection-state", &state, nullptr);
                              if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                                  context->target->requestKeyFrames();
                              if (const auto& onState = context->target->callbacks_.onConnectionState)
                                  onState(toState(state));
                          }
                      }),
                      this);
    handlers_.connect(webrtc_, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              auto wrapped = std::make_shared<GstDataChannel>(channel, context->gate);
                              if (const auto& onDataChannel = context->target->callbacks_.onDataChannel)
                                  onDataChannel(std::move(wrapped));
                          }
                      }),
                      this);
    handlers_.connect(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                              return;
                          CallbackGate::Pass pass{*context->gate};
                          if (!pass)
                              return;
                          GstPeerConnection* self = context->target;
                          // Remote media is not played: it goes to a sink that drops it.
                          GstElement* sink = gst_element_factory_make("fakesink", nullptr);
                          g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
                          gst_bin_add(GST_BIN(self->pipeline_), sink);
                          gst_element_sync_state_with_parent(sink);
                          GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
                          gst_pad_link(pad, sinkPad);
                          gst_object_unref(sinkPad);
                          GstCaps* caps = gst_pad_get_current_caps(pad);
                          if (!caps)
                              caps = gst_pad_query_caps(pad, nullptr);
                          const gchar* media = caps && !gst_caps_is_empty(caps)
                                                   ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                                                   : nullptr;
                          const bool video = media && g_str_equal(media, "video");
                          const bool audio = media && g_str_equal(media, "audio");
                          if (caps)
                              gst_caps_unref(caps);
                          if ((video || audio) && self->callbacks_.onRemoteTrack)
                              self->callbacks_.onRemoteTrack(video);
                      }),
                      this);
}

void GstPeerConnection::setIceServers(const GstIceServers& servers)
{
    // The agent takes an empty STUN server for a broken one: set it only to name one, or to
    // take one back.
    if (!servers.stunServer.isEmpty() || stunServerSet_) {
        g_object_set(webrtc_, "stun-server",
                     servers.stunServer.isEmpty() ? nullptr : servers.stunServer.toUtf8().constData(), nullptr);
        stunServerSet_ = !servers.stunServer.isEmpty();
    }
    g_object_set(webrtc_, "ice-transport-policy",
                 servers.relayOnly ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
    // TURN servers can only be added: servers of an earlier configuration stay known to the agent.
    for (const QString& turn : servers.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &added);
    }
}

bool GstPeerConnection::relayOnly() const
{
    GstWebRTCICETransportPolicy policy = GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
    g_object_get(webrtc_, "ice-transport-policy", &policy, nullptr);
    return policy == GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY;
}

std::shared_ptr<GstDataChannel> GstPeerConnection::createDataChannel(const QString& label)
{
    GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    if (!channel)
        return nullptr;
    auto wrapped = std::make_shared<GstDataChannel>(channel, gate_);
    g_object_unref(channel);
    return wrapped;
}

Result<std::shared_ptr<VideoSource>> GstPeerConnection::addVideoTrack(const QString& streamId, int maxBitrateBps)
{
    auto track = GstVideoTrack::create(pipeline_, webrtc_, streamId, maxBitrateBps);
    if (!track)
        return Error{QStringLiteral("The screen track could not be built")};
    std::lock_guard lock(mutex_);
    videoTracks_.push_back(track);
    return std::shared_ptr<VideoSource>(std::move(track));
}

Result<std::shared_ptr<GstAudioTrack>> GstPeerConnection::addAudioTrack(const QString& streamId)
{
    auto track = GstAudioTrack::create(pipeline_, webrtc_, streamId);
    if (!track)
        return Error{QStringLiteral("The sound track could not be built")};
    std::lock_guard lock(mutex_);
    audioTracks_.push_back(track);
    return track;
}

std::vector<std::shared_ptr<GstVideoTrack>> GstPeerConnection::videoTracks() const
{
    std::lock_guard lock(mutex_);
    return videoTracks_;
}

void GstPeerConnection::requestKeyFrames()
{
    for (const auto& track : videoTracks())
        track->requestKeyFrame();
}

void GstPeerConnection::setVideoBitrate(int bps)
{
    for (const auto& track : videoTracks())
        track->setTargetBitrate(bps);
}

std::optional<int> GstPeerConnection::videoBitrate() const
{
    const auto tracks = videoTracks();
    if (tracks.empty())
        return std::nullopt;
    return tracks.front()->targetBitrate();
}

void GstPeerConnection::startPlaying()
{
    {
        std::lock_guard lock(mutex_);
        if (playing_ || closed_)
            return;
        playing_ = true;
    }
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void GstPeerConnection::createOffer(std::function<void(Result<SessionDescription>)> completion)
{
    createDescription(true, std::move(completion));
}

void GstPeerConnection::createAnswer(std::function<void(Result<SessionDescription>)> completion)
{
    createDescription(false, std::move(completion));
}

void GstPeerConnection::createDescription(bool offer, std::function<void(Result<SessionDescription>)> completion)
{
    startPlaying();
    GstPromise* promise = guardedPromise(gate_, [offer, completion = std::move(completion)](GstPromise* settled) {
        const Result<const GstStructure*> reply = replyOf(settled);
        if (!reply) {
            completion(reply.error());
            return;
        }
        GstWebRTCSessionDescription* description = nullptr;
        if (*reply)
            gst_structure_get(*reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        if (!description) {
            completion(Error{offer ? QStringLiteral("no offer") : QStringLiteral("no answer")});
            return;
        }
        gchar* text = gst_sdp_message_as_text(description->sdp);
        SessionDescription result{offer ? SessionDescription::Type::offer : SessionDescription::Type::answer,
                                  QString::fromUtf8(text)};
        g_free(text);
        gst_webrtc_session_description_free(description);
        completion(std::move(result));
    });
    g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::setLocalDescription(const SessionDescription& description,
                                            std::function<void(Result<void>)> completion)
{
    setDescription(true, description, std::move(completion));
}

void GstPeerConnection::setRemoteDescription(const SessionDescription& description,
                                             std::function<void(Result<void>)> completion)
{
    setDescription(false, description, std::move(completion));
}

void GstPeerConnection::setDescription(bool local, const SessionDescription& description,
                                       std::function<void(Result<void>)> completion)
{
    startPlaying();
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp);
    if (!sdp || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        callGuarded(webrtc_, gate_, [completion = std::move(completion)] {
            completion(Error{QStringLiteral("the session description does not parse")});
        });
        return;
    }
    if (!local && description.type == SessionDescription::Type::offer)
        addReceivingTransceivers(webrtc_, sdp);
    GstWebRTCSessionDescription* native = gst_webrtc_session_description_new(
        description.type == SessionDescription::Type::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
        sdp);
    GstPromise* promise = guardedPromise(gate_, [completion = std::move(completion)](GstPromise* settled) {
        const Result<const GstStructure*> reply = replyOf(settled);
        completion(reply ? Result<void>() : Result<void>(reply.error()));
    });
    g_signal_emit_by_name(webrtc_, local ? "set-local-description" : "set-remote-description", native, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(native);
}

void GstPeerConnection::addIceCandidate(const IceCandidate& candidate)
{
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(std::max(0, candidate.sdpMLineIndex)),
                          candidate.sdp.toUtf8().constData());
}

void GstPeerConnection::getStats(std::function<void(Result<StatsReport>)> completion)
{
    GstPromise* promise = guardedPromise(gate_, [completion = std::move(completion)](GstPromise* settled) {
        const Result<const GstStructure*> reply = replyOf(settled);
        if (!reply)
            completion(reply.error());
        else
            completion(*reply ? statsReport(*reply) : StatsReport());
    });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::close()
{
    std::vector<std::shared_ptr<GstVideoTrack>> videoTracks;
    std::vector<std::shared_ptr<GstAudioTrack>> audioTracks;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        closed_ = true;
        videoTracks = videoTracks_;
        audioTracks = audioTracks_;
    }
    // From here on no callback of ours runs, and the tracks take no more pictures or sound.
    gate_->close();
    handlers_.disconnectAll();
    for (const auto& track : videoTracks)
        track->stop();
    for (const auto& track : audioTracks)
        track->stop();
    unblockDataChannelSenders(pipeline_);
    // Stopping joins webrtcbin's threads, which may be the one this runs on: the teardown
    // thread does it, with a reference of its own. Ours stays until the destructor, so that a
    // late call on a closed connection finds a stopped element, not a dangling one.
    retirePipeline(GST_ELEMENT(gst_object_ref(pipeline_)));
}

}  // namespace tovari::gst
