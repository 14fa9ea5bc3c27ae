/*
 * Turns webrtcbin's statistics reply into a StatsReport in two passes. The first pass walks every
 * field of the reply, keeps those that are structures with a WebRTC stats type, and makes one
 * entry from each with a renamed subset of its fields. Along the way it notes the selected pair id
 * and the round-trip time. The second pass applies those two to the matching candidate-pair entry,
 * so the order of fields in the reply does not matter.
 */
#include "platform/gst/GstStats.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace tovari::gst {
namespace {

// The checks run in a fixed order: string, double, boolean, unsigned int, int, then the 64-bit
// integers. Any other type gives an invalid QVariant, which is still inserted under its key.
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

// A type that is not listed becomes "other". Such an entry still enters the report, with no
// values.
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

}  // namespace

StatsReport statsReport(const GstStructure* reply)
{
    StatsReport report;
    QString selectedPair;
    // If several remote-inbound-rtp entries carry a round-trip time, the last one read is the one
    // used.
    std::optional<double> roundTrip;
    const int fields = gst_structure_n_fields(reply);
    for (int i = 0; i < fields; ++i) {
        const gchar* name = gst_structure_nth_field_name(reply, i);
        const GValue* value = gst_structure_get_value(reply, name);
        // Top-level fields that are not structures are not statistics and are skipped.
        if (!GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        const GstStructure* stats = gst_value_get_structure(value);
        GstWebRTCStatsType type;
        // The enum is read through a gint, and a structure without a type gets no entry.
        if (!gst_structure_get_enum(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type)))
            continue;
        StatsEntry entry{QString::fromUtf8(name), QString::fromLatin1(statsTypeName(type)), {}};
        // copy inserts a key only when the source field exists, so absent fields leave no key at
        // all.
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
            // Only the id is kept at this point; the transport entry itself gets no values.
            if (const gchar* pair = gst_structure_get_string(stats, "selected-candidate-pair-id"))
                selectedPair = QString::fromUtf8(pair);
            break;
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: {
            double seconds = 0;
            if (gst_structure_get_double(stats, "round-trip-time", &seconds))
                roundTrip = seconds;
            copy("ssrc", "ssrc");
            copy("kind", "kind");
            copy("packets-lost", "packetsLost");
            copy("round-trip-time", "roundTripTime");
            // Which report this is: the highest sequence number it covers grows with every
            // report on new packets (only the element's own source statistics carry it).
            const GValue* source = gst_structure_get_value(stats, "gst-rtpsource-stats");
            guint sequence = 0;
            // The extended highest sequence number includes wrap cycles, so it keeps growing past
            // 65535.
            if (source && GST_VALUE_HOLDS_STRUCTURE(source) &&
                gst_structure_get_uint(gst_value_get_structure(source), "rb-exthighestseq", &sequence))
                entry.values.insert(QStringLiteral("highestSequence"), sequence);
            break;
        }
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            copy("ssrc", "ssrc");
            copy("kind", "kind");
            copy("packets-sent", "packetsSent");
            copy("bytes-sent", "bytesSent");
            break;
        default:
            break;
        }
        report.push_back(std::move(entry));
    }
    // Only the pair named by the transport entry is marked. Other candidate pairs keep just their
    // two candidate ids.
    for (StatsEntry& entry : report) {
        if (entry.type != QLatin1String("candidate-pair") || entry.id != selectedPair)
            continue;
        entry.values.insert(QStringLiteral("nominated"), true);
        entry.values.insert(QStringLiteral("state"), QStringLiteral("succeeded"));
        // The round-trip time from remote-inbound-rtp is put on the pair, because the pair carries
        // none of its own.
        if (roundTrip)
            entry.values.insert(QStringLiteral("currentRoundTripTime"), *roundTrip);
    }
    return report;
}

}  // namespace tovari::gst
