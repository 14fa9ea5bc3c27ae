#pragma once

#include "tovari/ConnectionInfo.h"

typedef struct _GstStructure GstStructure;

namespace tovari::gst {

// webrtcbin's statistics reply in the shape the connection summary reads. webrtcbin 1.22
// reports candidate pairs with candidate ids only; the selected pair is named by the transport
// entry and the round-trip time by remote-inbound-rtp. The report gets camel-case keys, the
// selected pair marked nominated and succeeded (with the round-trip time), and candidate types
// taken from each entry's own id (the entries' `type` fields are swapped in 1.22). Outbound
// streams and the receiver's reports on them keep what the rate control reads (ssrc, packets
// and bytes sent, packets lost, round-trip time, the highest sequence number reported).
StatsReport statsReport(const GstStructure* reply);

}  // namespace tovari::gst
