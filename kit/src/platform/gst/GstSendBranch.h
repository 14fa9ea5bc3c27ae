#pragma once

#include <QString>

#include <initializer_list>

typedef struct _GstElement GstElement;

namespace tovari::gst {

// False when any element could not be made; the ones that were are released.
bool allMade(std::initializer_list<GstElement*> elements);

// Puts a sending branch into the pipeline: adds `elements`, links them in order, links the last
// to a new webrtcbin sink pad in media stream `streamId`, makes its transceiver send-only (with
// retransmission on request when `nack`) and starts the elements. False when a link fails.
bool addSendBranch(GstElement* pipeline, GstElement* webrtc, std::initializer_list<GstElement*> elements,
                   const QString& streamId, bool nack);

}  // namespace tovari::gst
