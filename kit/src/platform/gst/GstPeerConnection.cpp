#include "platform/gst/GstPeerConnection.h"

#include "platform/gst/CallbackGate.h"
#include "platform/gst/GstRuntime.h"
#include "platform/gst/GstVideoTrack.h"
#include "platform/gst/GstAudioTrack.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdlib>
#include <thread>

namespace tovari {
namespace {

using gst::CallbackGate;

// User data of every signal handler and promise: the gate that keeps callbacks out once the
// target is closing, and the target. Freed by GLib when the handler or promise goes.
template <typename Target>
struct Context {
    std::shared_ptr<CallbackGate> gate;
    Target* target;
};

template <typename Target>
gulong connectGuarded(gpointer instance, const char* signal, GCallback handler, Target* target,
                      const std::shared_ptr<CallbackGate>& gate)
{
    return g_signal_connect_data(
        instance, signal, handler, new Context<Target>{gate, target},
        [](gpointer data, GClosure*) { delete static_cast<Context<Target>*>(data); }, GConnectFlags(0));
}

// A promise whose reply is handed to `onReply` on webrtcbin's thread, unless the gate has closed.
struct PromiseContext {
    std::shared_ptr<CallbackGate> gate;
    std::function<void(GstPromise*)> onReply;
};

GstPromise* guardedPromise(const std::shared_ptr<CallbackGate>& gate, std::function<void(GstPromise*)> onReply)
{
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* context = static_cast<PromiseContext*>(data);
            if (CallbackGate::Pass pass{*context->gate}; pass)
                context->onReply(promise);
        },
        new PromiseContext{gate, std::move(onReply)}, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

// The reply of a settled promise, or nothing when it was interrupted or carries an error.
const GstStructure* replyOf(GstPromise* promise, QString* error)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        *error = QStringLiteral("interrupted");
        return nullptr;
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* gerror = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &gerror, nullptr);
        *error = gerror ? QString::fromUtf8(gerror->message) : QStringLiteral("failed");
        g_clear_error(&gerror);
        return nullptr;
    }
    return reply;
}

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

// Every address of the machine, loopback included. libnice leaves loopback out on its own, and
// once one address is given it gathers from the given ones only: so all of them, which lets a
// client on the same machine or in a loopback-only namespace reach the host as well as the LAN.
void addLocalAddresses(GstElement* webrtc)
{
    GObject* agent = nullptr;
    g_object_get(webrtc, "ice-agent", &agent, nullptr);
    if (!agent)
        return;
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) == 0) {
        for (const ifaddrs* entry = addresses; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr)
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            if (entry->ifa_addr->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
            } else if (entry->ifa_addr->sa_family == AF_INET6) {
                const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
                if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr))
                    continue;  // needs a scope id the agent cannot take
                inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
            } else {
                continue;
            }
            gboolean added = FALSE;
            g_signal_emit_by_name(agent, "add-local-ip-address", text, &added);
        }
        freeifaddrs(addresses);
    }
    g_object_unref(agent);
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

QVariant toVariant(const GValue* value)
{
    if (G_VALUE_HOLDS_STRING(value))
        return QString::fromUtf8(g_value_get_string(value));
    if (G_VALUE_HOLDS_DOUBLE(value))
        return g_value_get_double(value);
    if (G_VALUE_HOLDS_BOOLEAN(value))
        return static_cast<bool>(g_value_get_boolean(value));
    if (G_VALUE_HOLDS_UINT(value))
        return g_value_get_uint(value);
    if (G_VALUE_HOLDS_INT(value))
        return g_value_get_int(value);
    if (G_VALUE_HOLDS_UINT64(value))
        return static_cast<qulonglong>(g_value_get_uint64(value));
    if (G_VALUE_HOLDS_INT64(value))
        return static_cast<qlonglong>(g_value_get_int64(value));
    return {};
}

const char* statsTypeName(GstWebRTCStatsType type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
        return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
        return "remote-candidate";
    case GST_WEBRTC_STATS_TRANSPORT:
        return "transport";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
        return "outbound-rtp";
    case GST_WEBRTC_STATS_INBOUND_RTP:
        return "inbound-rtp";
    default:
        return "other";
    }
}

// webrtcbin 1.22 reports pairs with candidate ids only; the selected pair is named by the
// transport entry, and the round-trip time by remote-inbound-rtp. Build the report the
// summary rules read: camel-case keys, the selected pair marked nominated and succeeded, and
// candidate types taken from each entry's own id (the entries' `type` fields are swapped).
StatsReport buildReport(const GstStructure* reply)
{
    StatsReport report;
    QString selectedPair;
    std::optional<double> roundTrip;
    const int fields = gst_structure_n_fields(reply);
    for (int i = 0; i < fields; ++i) {
        const gchar* name = gst_structure_nth_field_name(reply, i);
        const GValue* value = gst_structure_get_value(reply, name);
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        const GstStructure* stats = gst_value_get_structure(value);
        GstWebRTCStatsType type;
        if (!gst_structure_get_enum(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type)))
            continue;
        StatsEntry entry{QString::fromUtf8(name), QString::fromLatin1(statsTypeName(type)), {}};
        const auto copy = [&](const char* from, const char* to) {
            if (const GValue* field = gst_structure_get_value(stats, from))
                entry.values.insert(QString::fromLatin1(to), toVariant(field));
        };
        switch (type) {
        case GST_WEBRTC_STATS_CANDIDATE_PAIR:
            copy("local-candidate-id", "localCandidateId");
            copy("remote-candidate-id", "remoteCandidateId");
            break;
        case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
            copy("candidate-type", "candidateType");
            copy("address", "address");
            copy("port", "port");
            copy("protocol", "protocol");
            break;
        case GST_WEBRTC_STATS_TRANSPORT:
            if (const gchar* pair = gst_structure_get_string(stats, "selected-candidate-pair-id"))
                selectedPair = QString::fromUtf8(pair);
            break;
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: {
            double seconds = 0;
            if (gst_structure_get_double(stats, "round-trip-time", &seconds))
                roundTrip = seconds;
            break;
        }
        default:
            break;
        }
        report.push_back(std::move(entry));
    }
    for (StatsEntry& entry : report) {
        if (entry.type != QLatin1String("candidate-pair") || entry.id != selectedPair)
            continue;
        entry.values.insert(QStringLiteral("nominated"), true);
        entry.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
        if (roundTrip)
            entry.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
    }
    return report;
}

// webrtcbin answers media only for transceivers it already has: one receive-only transceiver
// per audio or video section of a remote offer, so that whatever the other side sends is taken.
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
                gst_sdp_media_attributes_to_caps(media, one);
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

// Calls `act` with every sink pad of every element made by `factoryName` inside `pipeline`.
template <typename Act>
void forEachSinkPadOf(GstElement* pipeline, const char* factoryName, Act act)
{
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), factoryName)) {
            GstIterator* pads = gst_element_iterate_sink_pads(element);
            GValue pad = G_VALUE_INIT;
            while (gst_iterator_next(pads, &pad) == GST_ITERATOR_OK) {
                act(GST_PAD(g_value_get_object(&pad)));
                g_value_reset(&pad);
            }
            g_value_unset(&pad);
            gst_iterator_free(pads);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

// A data channel sender waiting for room in a full SCTP send buffer holds its pad's stream
// lock inside sctpenc, and sctpenc (1.22) deactivates its pads on the way to NULL before it
// wakes such a sender: the state change would wait for ever. Flushing its sink pads first
// wakes the senders.
void unblockDataChannelSenders(GstElement* pipeline)
{
    forEachSinkPadOf(pipeline, "sctpenc", [](GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_start()); });
}

// sctpdec (1.22) aborts the process when a message arrives for a stream whose pad it has just
// removed while the association is going down, which happens when packets still come in while
// the pipeline stops. Nothing more reaches the association once we are closing: new packets are
// dropped at its door, and the one being taken in (under the pad's stream lock) is waited for.
// Only from a thread that no streaming thread waits for.
void cutDataChannelReceivers(GstElement* pipeline)
{
    forEachSinkPadOf(pipeline, "sctpdec", [](GstPad* pad) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        GST_PAD_STREAM_LOCK(pad);
        GST_PAD_STREAM_UNLOCK(pad);
    });
}

// sctpenc (1.22) closes its association on the way to NULL while a sender may still be inside
// it, sending on the closed socket; and a RECONFIGURE reaching it clears its pads' flushing
// again, leaving a sender waiting for its turn for ever. So the flush is repeated until the
// sender inside (under its pad's stream lock) has left, within a bound. Only from a thread that
// no streaming thread waits for.
void waitForDataChannelSenders(GstElement* pipeline)
{
    constexpr int kAttempts = 400;  // × 5 ms
    forEachSinkPadOf(pipeline, "sctpenc", [](GstPad* pad) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (GST_PAD_STREAM_TRYLOCK(pad)) {
                GST_PAD_STREAM_UNLOCK(pad);
                return;
            }
            gst_pad_send_event(pad, gst_event_new_flush_start());
            g_usleep(5000);
        }
    });
}

// Stops the pipeline; joins its streaming threads.
void stopPipeline(GstElement* pipeline)
{
    cutDataChannelReceivers(pipeline);
    waitForDataChannelSenders(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Data channel

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<gst::CallbackGate> gate)
    : channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), gate_(std::move(gate))
{
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    label_ = QString::fromUtf8(label);
    g_free(label);

    handlers_.push_back(connectGuarded(channel_, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                       auto* context = static_cast<Context<GstDataChannel>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           if (auto onOpen = context->target->callbacks().onOpen)
                               onOpen();
                       }
                   }),
                   this, gate_));
    handlers_.push_back(connectGuarded(channel_, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
                       auto* context = static_cast<Context<GstDataChannel>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           if (auto onMessage = context->target->callbacks().onMessage)
                               onMessage(QByteArray(text ? text : ""), false);
                       }
                   }),
                   this, gate_));
    handlers_.push_back(connectGuarded(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                       auto* context = static_cast<Context<GstDataChannel>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           gsize size = 0;
                           const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
                           if (auto onMessage = context->target->callbacks().onMessage)
                               onMessage(QByteArray(raw, static_cast<qsizetype>(size)), true);
                       }
                   }),
                   this, gate_));
    handlers_.push_back(connectGuarded(channel_, "notify::buffered-amount", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                       auto* context = static_cast<Context<GstDataChannel>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           if (auto onBufferedAmount = context->target->callbacks().onBufferedAmount)
                               onBufferedAmount(context->target->bufferedAmount());
                       }
                   }),
                   this, gate_));
}

GstDataChannel::~GstDataChannel()
{
    // Handlers hold this object as their target: they go before it does.
    for (const gulong handler : handlers_)
        g_signal_handler_disconnect(channel_, handler);
    g_object_unref(channel_);
}

void GstDataChannel::setCallbacks(Callbacks callbacks)
{
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
}

GstDataChannel::Callbacks GstDataChannel::callbacks() const
{
    std::lock_guard lock(mutex_);
    return callbacks_;
}

bool GstDataChannel::isOpen() const
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

std::uint64_t GstDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

bool GstDataChannel::send(const QByteArray& data, bool binary)
{
    if (!isOpen())
        return false;
    GError* error = nullptr;
    gboolean sent = FALSE;
    if (binary) {
        GBytes* bytes = g_bytes_new(data.constData(), static_cast<gsize>(data.size()));
        sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
        g_bytes_unref(bytes);
    } else {
        sent = gst_webrtc_data_channel_send_string_full(channel_, data.constData(), &error);
    }
    g_clear_error(&error);
    return sent;
}

void GstDataChannel::close()
{
    gst_webrtc_data_channel_close(channel_);
}

// ---------------------------------------------------------------------------------------
// Peer connection

std::unique_ptr<GstPeerConnection> GstPeerConnection::create(const GstIceServers& servers, Callbacks callbacks,
                                                             QString* error)
{
    if (auto missing = gst::ensureRuntime()) {
        *error = *missing;
        return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc || !gst_bin_add(GST_BIN(pipeline), webrtc)) {
        *error = QStringLiteral("webrtcbin could not be created");
        if (webrtc && !GST_OBJECT_PARENT(webrtc))
            gst_object_unref(webrtc);
        if (pipeline)
            gst_object_unref(pipeline);
        return nullptr;
    }
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);
    std::unique_ptr<GstPeerConnection> connection(new GstPeerConnection(pipeline, webrtc, std::move(callbacks)));
    connection->setIceServers(servers);
    addLocalAddresses(webrtc);
    connection->connectSignals();
    // Data channels can be created from READY on.
    if (gst_element_set_state(pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the peer connection pipeline did not start");
        return nullptr;
    }
    return connection;
}

GstPeerConnection::GstPeerConnection(GstElement* pipeline, GstElement* webrtc, Callbacks callbacks)
    : pipeline_(pipeline), webrtc_(webrtc), callbacks_(std::move(callbacks)),
      gate_(std::make_shared<gst::CallbackGate>())
{
}

GstPeerConnection::~GstPeerConnection()
{
    close();
    gst_object_unref(pipeline_);
}

void GstPeerConnection::connectSignals()
{
    connectGuarded(webrtc_, "on-ice-candidate",
                   G_CALLBACK(+[](GstElement* webrtc, guint lineIndex, const gchar* candidate, gpointer data) {
                       auto* context = static_cast<Context<GstPeerConnection>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           if (const auto& onIceCandidate = context->target->callbacks_.onIceCandidate) {
                               onIceCandidate(IceCandidate{QString::fromUtf8(candidate), static_cast<std::int32_t>(lineIndex),
                                                           midOfLine(webrtc, lineIndex)});
                           }
                       }
                   }),
                   this, gate_);
    connectGuarded(webrtc_, "notify::connection-state", G_CALLBACK(+[](GObject* webrtc, GParamSpec*, gpointer data) {
                       auto* context = static_cast<Context<GstPeerConnection>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                           g_object_get(webrtc, "connection-state", &state, nullptr);
                           if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                               context->target->requestKeyFrames();
                           if (const auto& onState = context->target->callbacks_.onConnectionState)
                               onState(toState(state));
                       }
                   }),
                   this, gate_);
    connectGuarded(webrtc_, "on-data-channel",
                   G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
                       auto* context = static_cast<Context<GstPeerConnection>*>(data);
                       if (CallbackGate::Pass pass{*context->gate}; pass) {
                           auto wrapped = std::make_shared<GstDataChannel>(channel, context->gate);
                           if (const auto& onDataChannel = context->target->callbacks_.onDataChannel)
                               onDataChannel(std::move(wrapped));
                       }
                   }),
                   this, gate_);
    connectGuarded(webrtc_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                       auto* context = static_cast<Context<GstPeerConnection>*>(data);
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
                       const gchar* media =
                           caps && !gst_caps_is_empty(caps)
                               ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")
                               : nullptr;
                       const bool video = media && g_str_equal(media, "video");
                       const bool audio = media && g_str_equal(media, "audio");
                       if (caps)
                           gst_caps_unref(caps);
                       if ((video || audio) && self->callbacks_.onRemoteTrack)
                           self->callbacks_.onRemoteTrack(video);
                   }),
                   this, gate_);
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

std::shared_ptr<VideoSource> GstPeerConnection::addVideoTrack(const QString& streamId, int maxBitrateBps)
{
    auto track = GstVideoTrack::create(pipeline_, webrtc_, streamId, maxBitrateBps);
    if (track) {
        std::lock_guard lock(tracksMutex_);
        videoTracks_.push_back(track);
    }
    return track;
}

void GstPeerConnection::requestKeyFrames()
{
    std::vector<std::shared_ptr<GstVideoTrack>> tracks;
    {
        std::lock_guard lock(tracksMutex_);
        tracks = videoTracks_;
    }
    for (const auto& track : tracks)
        track->requestKeyFrame();
}

std::shared_ptr<GstAudioTrack> GstPeerConnection::addAudioTrack(const QString& streamId)
{
    auto track = GstAudioTrack::create(pipeline_, webrtc_, streamId);
    if (track)
        audioTracks_.push_back(track);
    return track;
}

void GstPeerConnection::startPlaying()
{
    if (playing_)
        return;
    playing_ = true;
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void GstPeerConnection::createOffer(std::function<void(std::optional<SessionDescription>)> completion)
{
    createDescription(true, std::move(completion));
}

void GstPeerConnection::createAnswer(std::function<void(std::optional<SessionDescription>)> completion)
{
    createDescription(false, std::move(completion));
}

void GstPeerConnection::createDescription(bool offer,
                                          std::function<void(std::optional<SessionDescription>)> completion)
{
    startPlaying();
    GstPromise* promise = guardedPromise(gate_, [offer, completion = std::move(completion)](GstPromise* settled) {
        QString error;
        const GstStructure* reply = replyOf(settled, &error);
        GstWebRTCSessionDescription* description = nullptr;
        if (reply)
            gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                              nullptr);
        if (!description) {
            completion(std::nullopt);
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
                                            std::function<void(std::optional<QString>)> completion)
{
    setDescription(true, description, std::move(completion));
}

void GstPeerConnection::setRemoteDescription(const SessionDescription& description,
                                             std::function<void(std::optional<QString>)> completion)
{
    setDescription(false, description, std::move(completion));
}

void GstPeerConnection::setDescription(bool local, const SessionDescription& description,
                                       std::function<void(std::optional<QString>)> completion)
{
    startPlaying();
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.toUtf8().constData(), &sdp);
    if (!sdp || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        completion(QStringLiteral("the session description does not parse"));
        return;
    }
    if (!local && description.type == SessionDescription::Type::offer)
        addReceivingTransceivers(webrtc_, sdp);
    GstWebRTCSessionDescription* native = gst_webrtc_session_description_new(
        description.type == SessionDescription::Type::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER,
        sdp);
    GstPromise* promise = guardedPromise(gate_, [completion = std::move(completion)](GstPromise* settled) {
        QString error;
        replyOf(settled, &error);
        completion(error.isEmpty() ? std::nullopt : std::optional<QString>(error));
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

void GstPeerConnection::getStats(std::function<void(StatsReport)> completion)
{
    GstPromise* promise = guardedPromise(gate_, [completion = std::move(completion)](GstPromise* settled) {
        QString error;
        const GstStructure* reply = replyOf(settled, &error);
        completion(reply ? buildReport(reply) : StatsReport());
    });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::close()
{
    {
        std::lock_guard lock(closeMutex_);
        if (closed_)
            return;
        closed_ = true;
    }
    // From here on no callback of ours runs, and sources take no more frames.
    const bool fromCallback = gate_->close();
    std::vector<std::shared_ptr<GstVideoTrack>> tracks;
    {
        std::lock_guard lock(tracksMutex_);
        tracks = videoTracks_;
    }
    for (const auto& track : tracks)
        track->stop();
    for (const auto& track : audioTracks_)
        track->stop();
    unblockDataChannelSenders(pipeline_);
    if (!fromCallback) {
        stopPipeline(pipeline_);
        return;
    }
    // Closed from inside one of webrtcbin's own callbacks: stopping the pipeline there would
    // wait for the very thread we are on, so it stops on a thread of its own.
    gst_object_ref(pipeline_);
    std::thread([pipeline = pipeline_] {
        stopPipeline(pipeline);
        gst_object_unref(pipeline);
    }).detach();
}

}  // namespace tovari
