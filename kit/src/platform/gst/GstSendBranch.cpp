/*
 * Builds a sending branch into a webrtcbin pipeline. allMade checks a batch of freshly made
 * elements and releases all of them if any one is missing. addSendBranch then adds them, links
 * them and starts them behind a new webrtcbin sink pad. It does not check elements for null, so it
 * relies on a batch that allMade has accepted.
 */
#include "platform/gst/GstSendBranch.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace tovari::gst {

bool allMade(std::initializer_list<GstElement*> elements)
{
    bool made = true;
    for (GstElement* element : elements)
        made = made && element;
    // The elements are not yet in any bin, so unreferencing them here frees the ones that were
    // made.
    if (!made) {
        for (GstElement* element : elements)
            if (element)
                gst_object_unref(element);
    }
    return made;
}

bool addSendBranch(GstElement* pipeline, GstElement* webrtc, std::initializer_list<GstElement*> elements,
                   const QString& streamId, bool nack)
{
    GstElement* previous = nullptr;
    for (GstElement* element : elements) {
        // Once added, the pipeline owns each element. On an early false, the elements already
        // added stay in the pipeline.
        gst_bin_add(GST_BIN(pipeline), element);
        if (previous && !gst_element_link(previous, element))
            return false;
        previous = element;
    }
    // Each call requests a new sink pad, so each branch gets its own transceiver.
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (!sink)
        return false;
    GstPad* source = gst_element_get_static_pad(previous, "src");
    const bool linked = gst_pad_link(source, sink) == GST_PAD_LINK_OK;
    gst_object_unref(source);
    if (linked) {
        // All branches given the same streamId share one media stream id.
        g_object_set(sink, "msid", streamId.toUtf8().constData(), nullptr);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "do-nack",
                         nack ? TRUE : FALSE, nullptr);
            gst_object_unref(transceiver);
        }
        // The elements follow the pipeline into whatever state it is already in.
        for (GstElement* element : elements)
            gst_element_sync_state_with_parent(element);
    }
    // Only this reference to the pad is dropped; the pad itself stays on webrtcbin.
    gst_object_unref(sink);
    return linked;
}

}  // namespace tovari::gst
