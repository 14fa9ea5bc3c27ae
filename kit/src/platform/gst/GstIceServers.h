#pragma once

#include "tovari/ICEConfiguration.h"

#include <QString>
#include <QStringList>

namespace tovari::gst {

// ICE servers in the form the GStreamer ICE agent takes: one STUN server as
// stun://host:port, and TURN servers as turn(s)://user:password@host:port[?transport=…]
// with the user name and password percent-encoded.
struct GstIceServers {
    QString stunServer;       // empty: none
    QStringList turnServers;
    bool relayOnly = false;

    bool operator==(const GstIceServers&) const = default;
};

// STUN and TURN URLs of every server, in order. The agent takes one STUN server: the first
// wins. URLs of other schemes, or that do not parse, are skipped.
GstIceServers toGstIceServers(const ICEConfiguration& configuration);

}  // namespace tovari::gst
