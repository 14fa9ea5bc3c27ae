#include "platform/gst/GstVideoTrack.h"

#include "platform/gst/GstSendBranch.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>

namespace tovari::gst {
namespace {

constexpr int kFramesPerSecond = 30;  // the nominal capture rate

// The encoder's buffer: room for a keyframe of a large screen. With one frame's worth (33 ms at
// 3 Mbit/s, 12 KB) x264 cannot fit a 2560×1440 keyframe even at its coarsest and leaves whole
// bands of it grey, which a still screen then never repairs. 200 ms holds such a keyframe; the
// average is set 13 % under the cap so that one-second peaks stay below it.
constexpr int kBufferMs = 200;
constexpr int kAverageOfCapPercent = 87;

GstElement* make(const char* factory)
{
    return gst_element_factory_make(factory, nullptr);
}

bool usable(const I420Frame& frame)
{
    return frame.width > 0 && frame.height > 0 && frame.y && frame.u && frame.v;
}

// The planes in place: the buffer holds the frame's storage until the encoder lets go of it.
// The layout goes with it, so that any strides and plane offsets are read right.
GstBuffer* wrappedBuffer(const I420Frame& frame)
{
    const auto u = static_cast<gsize>(frame.u - frame.y);
    const auto v = static_cast<gsize>(frame.v - frame.y);
    const gsize size = v + static_cast<gsize>(frame.strideV) * static_cast<gsize>((frame.height + 1) / 2);
    using Storage = std::shared_ptr<const void>;
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.y), size, 0, size, new Storage(frame.storage),
        [](gpointer storage) { delete static_cast<Storage*>(storage); });
    gsize offsets[3] = {0, u, v};
    gint strides[3] = {frame.strideY, frame.strideU, frame.strideV};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                   static_cast<guint>(frame.width), static_cast<guint>(frame.height), 3, offsets,
                                   strides);
    return buffer;
}

GstBuffer* copiedBuffer(const I420Frame& frame)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(frame.width),
                              static_cast<guint>(frame.height));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE)) {
        gst_buffer_unref(buffer);
        return nullptr;
    }
    const std::uint8_t* planes[3] = {frame.y, frame.u, frame.v};
    const int strides[3] = {frame.strideY, frame.strideU, frame.strideV};
    for (guint plane = 0; plane < 3; ++plane) {
        auto* destination = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
        const int destinationStride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
        const int rowBytes = GST_VIDEO_FRAME_COMP_WIDTH(&mapped, plane);
        const int rows = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, plane);
        for (int row = 0; row < rows; ++row)
            std::memcpy(destination + static_cast<ptrdiff_t>(row) * destinationStride,
                        planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane], static_cast<size_t>(rowBytes));
    }
    gst_video_frame_unmap(&mapped);
    return buffer;
}

}  // namespace

int screenEncoderCeilingBps(int maxBitrateBps)
{
    return static_cast<int>(std::max(100'000LL, 1LL * maxBitrateBps * kAverageOfCapPercent / 100));
}

GstBuffer* frameBuffer(const I420Frame& frame)
{
    if (!usable(frame))
        return nullptr;
    // One block, planes in order: what the converter hands over.
    if (frame.storage && frame.y < frame.u && frame.u < frame.v)
        return wrappedBuffer(frame);
    return copiedBuffer(frame);
}

void configureScreenSource(GstElement* appsrc)
{
    // No queue after it: a second hand-over would add a wake-up to every frame, and up to a
    // frame's time when a frame waits there.
    g_object_set(appsrc, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE, "max-buffers",
                 static_cast<guint64>(3), "block", FALSE, "leaky-type", 2 /* downstream: drop old */, nullptr);
}

void configureScreenEncoder(GstElement* x264enc, int maxBitrateBps)
{
    gst_util_set_object_arg(G_OBJECT(x264enc), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(x264enc), "speed-preset", "ultrafast");
    const auto averageKbps = static_cast<guint>(screenEncoderCeilingBps(maxBitrateBps) / 1000);
    g_object_set(x264enc, "bitrate", averageKbps, "vbv-buf-capacity", static_cast<guint>(kBufferMs), nullptr);
}

std::shared_ptr<GstVideoTrack> GstVideoTrack::create(GstElement* pipeline, GstElement* webrtc, const QString& streamId,
                                                     int maxBitrateBps)
{
    GstElement* appsrc = make("appsrc");
    GstElement* encoder = make("x264enc");
    GstElement* profile = make("capsfilter");
    GstElement* payloader = make("rtph264pay");
    GstElement* rtpCaps = make("capsfilter");
    if (!gst::allMade({appsrc, encoder, profile, payloader, rtpCaps}))
        return nullptr;
    configureScreenSource(appsrc);
    configureScreenEncoder(encoder, maxBitrateBps);
    // The level is fixed so that the offer's profile-level-id (42c032: constrained baseline as
    // x264 flags it, level 5.0) is the one the stream carries whatever the picture size;
    // level 5.0 covers 2560×1600 at 30 fps.
    GstCaps* h264 = gst_caps_from_string("video/x-h264,profile=constrained-baseline,level=(string)5");
    g_object_set(profile, "caps", h264, nullptr);
    gst_caps_unref(h264);
    g_object_set(payloader, "config-interval", -1, "pt", 96u, nullptr);
    gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    GstCaps* rtp = gst_caps_from_string("application/x-rtp,media=video,encoding-name=H264,payload=96,"
                                        "clock-rate=90000,packetization-mode=(string)1,profile-level-id=(string)42c032");
    g_object_set(rtpCaps, "caps", rtp, nullptr);
    gst_caps_unref(rtp);

    if (!gst::addSendBranch(pipeline, webrtc, {appsrc, encoder, profile, payloader, rtpCaps}, streamId, true))
        return nullptr;

    std::shared_ptr<GstVideoTrack> track(new GstVideoTrack(appsrc, encoder));
    // A picture-loss request reaches the encoder's source pad as an upstream force-key-unit
    // event (the encoder takes it there and passes it no further): the source is asked for a
    // picture too, since a still screen would otherwise send none to encode.
    GstPad* encoderSource = gst_element_get_static_pad(encoder, "src");
    gst_pad_add_probe(
        encoderSource, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (gst_video_event_is_force_key_unit(event)) {
                if (auto self = static_cast<std::weak_ptr<GstVideoTrack>*>(data)->lock())
                    self->keyFrameRequested();
            }
            return GST_PAD_PROBE_OK;
        },
        new std::weak_ptr<GstVideoTrack>(track),
        [](gpointer data) { delete static_cast<std::weak_ptr<GstVideoTrack>*>(data); });
    gst_object_unref(encoderSource);
    return track;
}

GstVideoTrack::GstVideoTrack(GstElement* appsrc, GstElement* encoder)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), encoder_(GST_ELEMENT(gst_object_ref(encoder)))
{
}

GstVideoTrack::~GstVideoTrack()
{
    gst_object_unref(encoder_);
    gst_object_unref(appsrc_);
}

void GstVideoTrack::requestKeyFrame()
{
    // The same way a client's request comes in, so that the source repeats its picture too.
    GstPad* encoderSource = gst_element_get_static_pad(encoder_, "src");
    gst_pad_send_event(encoderSource, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(encoderSource);
}

void GstVideoTrack::setTargetBitrate(int bps)
{
    // x264enc takes a new rate while playing: it reconfigures the encoder (rate and VBV size)
    // before the next picture.
    const auto kbps = static_cast<guint>(std::max(1, bps / 1000));
    if (kbps != static_cast<guint>(targetBitrate() / 1000))
        g_object_set(encoder_, "bitrate", kbps, nullptr);
}

int GstVideoTrack::targetBitrate() const
{
    guint kbps = 0;
    g_object_get(encoder_, "bitrate", &kbps, nullptr);
    return static_cast<int>(kbps) * 1000;
}

void GstVideoTrack::stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void GstVideoTrack::setKeyFrameRequestHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    keyFrameHandler_ = std::move(handler);
}

void GstVideoTrack::keyFrameRequested()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        handler = keyFrameHandler_;
    }
    if (handler)
        handler();
}

bool GstVideoTrack::deliverFrame(const I420Frame& frame)
{
    if (!usable(frame))
        return false;
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(frame.width),
                              static_cast<guint>(frame.height));
    // Frames are BT.601 (limited range) whatever their size; left alone, large frames would be
    // labelled BT.709 and the client would show every colour slightly off.
    gst_video_colorimetry_from_string(&info.colorimetry, GST_VIDEO_COLORIMETRY_BT601);
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        if (frame.width != width_ || frame.height != height_) {
            GstCaps* caps = gst_video_info_to_caps(&info);
            // The nominal capture rate, not "variable": x264enc holds every frame back until the
            // next one arrives when it has no rate to go by.
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, kFramesPerSecond, 1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
            gst_caps_unref(caps);
            width_ = frame.width;
            height_ = frame.height;
        }
    }
    GstBuffer* buffer = frameBuffer(frame);
    if (!buffer)
        return false;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

}  // namespace tovari::gst
