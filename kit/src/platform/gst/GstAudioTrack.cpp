#include "platform/gst/GstAudioTrack.h"

#include "platform/gst/GstSendBranch.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>

namespace tovari::gst {

std::shared_ptr<GstAudioTrack> GstAudioTrack::create(GstElement* pipeline, GstElement* webrtc, const QString& streamId)
{
    GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* encoder = gst_element_factory_make("opusenc", nullptr);
    GstElement* payloader = gst_element_factory_make("rtpopuspay", nullptr);
    GstElement* rtpCaps = gst_element_factory_make("capsfilter", nullptr);
    if (!gst::allMade({appsrc, convert, encoder, payloader, rtpCaps}))
        return nullptr;
    GstCaps* raw = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=2,layout=interleaved");
    g_object_set(appsrc, "caps", raw, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, "max-bytes",
                 static_cast<guint64>(48000 * 4 / 5), "block", FALSE, "leaky-type", 2 /* downstream */, nullptr);
    gst_caps_unref(raw);
    g_object_set(payloader, "pt", 111u, nullptr);
    // A fixed payload type: the offer is built from these caps before any sound flows.
    GstCaps* rtp = gst_caps_from_string(
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2");
    g_object_set(rtpCaps, "caps", rtp, nullptr);
    gst_caps_unref(rtp);
    // No NACK on audio: its retransmission group makes browsers refuse the whole offer.
    if (!gst::addSendBranch(pipeline, webrtc, {appsrc, convert, encoder, payloader, rtpCaps}, streamId, false))
        return nullptr;
    return std::shared_ptr<GstAudioTrack>(new GstAudioTrack(appsrc));
}

GstAudioTrack::GstAudioTrack(GstElement* appsrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}

GstAudioTrack::~GstAudioTrack()
{
    gst_object_unref(appsrc_);
}

void GstAudioTrack::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void GstAudioTrack::pushRecorded(const std::int16_t* samples, int frameCount)
{
    if (frameCount <= 0 || !samples)
        return;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
    }
    const gsize bytes = static_cast<gsize>(frameCount) * 2 * sizeof(std::int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples, bytes);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

}  // namespace tovari::gst
