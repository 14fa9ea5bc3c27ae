/*
 * Runs the receiving end of a screen stream on a GStreamer webrtcbin pipeline. The constructor
 * builds and starts the pipeline and forwards local candidates. answer parses the offer, adds a
 * receive-only transceiver with the offer's video caps and NACK, then sets the remote description.
 * offerApplied then flushes the held candidates and creates and applies the answer. When webrtcbin
 * adds a source pad, padAdded builds the decode chain and hangs probes that count bytes and
 * pictures and follow keyframe requests. The mutex guards state shared between the caller's thread
 * and GStreamer's threads.
 */
#include "VideoReceiver.h"

#include "platform/gst/LocalAddresses.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <cstdlib>

namespace tovari::test {
namespace {

// How often a browser asks again for a keyframe it is waiting for.
constexpr auto kKeyFrameRequestInterval = std::chrono::milliseconds(200);

// Whatever the offer's video section carries (H.264 and its retransmission format), so that
// the answer keeps NACK and RTX.
GstCaps* videoCapsOf(const GstSDPMessage* offer)
{
    // Starts empty and merges in one caps per video format. Sections of other media, and formats
    // without caps, add nothing.
    GstCaps* caps = gst_caps_new_empty();
    for (guint index = 0; index < gst_sdp_message_medias_len(offer); ++index) {
        const GstSDPMedia* media = gst_sdp_message_get_media(offer, index);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        for (guint format = 0; format < gst_sdp_media_formats_len(media); ++format) {
            // The format text is the payload type number, so "96" is looked up as 96.
            GstCaps* one = gst_sdp_media_get_caps_from_media(media, atoi(gst_sdp_media_get_format(media, format)));
            if (!one)
                continue;
            // Each structure gets the RTP media type and the section's attributes, so the
            // transceiver's caps carry the offer's feedback and format parameters.
            gst_structure_set_name(gst_caps_get_structure(one, 0), "application/x-rtp");
            gst_sdp_media_attributes_to_caps(media, one);
            // gst_caps_merge takes ownership of both arguments, so neither `one` nor the old caps
            // is unreffed here.
            caps = gst_caps_merge(caps, one);
        }
    }
    return caps;
}

// Tries the factories in the order given and returns the first element that could be made, or null
// when none could.
GstElement* firstMade(std::initializer_list<const char*> factories)
{
    for (const char* factory : factories)
        if (GstElement* element = gst_element_factory_make(factory, nullptr))
            return element;
    return nullptr;
}

}  // namespace

VideoReceiver::VideoReceiver(std::function<void(int, const QString&)> onCandidate)
    : onCandidate_(std::move(onCandidate))
{
    // With null arguments, gst_init reads no command line, and it does nothing after its first
    // call.
    gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // On failure both fields stay null, so valid() reports false and the destructor does nothing.
    if (!pipeline || !webrtc) {
        if (webrtc)
            gst_object_unref(webrtc);
        if (pipeline)
            gst_object_unref(pipeline);
        return;
    }
    // From here the pipeline owns webrtcbin, and unreffing the pipeline frees both.
    gst_bin_add(GST_BIN(pipeline), webrtc);
    // Receiver reports as often as feedback goes out. GStreamer's regular reports have a
    // minimum interval (five seconds by default), and while keyframe requests keep going out
    // it leaves the loss report out of them for seconds on end, even with a one-second
    // minimum; browsers report loss once a second whatever else they send. With no minimum
    // the reports come at least that often.
    g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                         // Matched by type name, each RTP session created anywhere inside the
                         // pipeline gets its minimum interval set to zero as it is added.
                         if (g_str_equal(G_OBJECT_TYPE_NAME(element), "GstRtpSession"))
                             g_object_set(element, "rtcp-min-interval", guint64{0}, nullptr);
                     }),
                     nullptr);
    // With max-bundle, one transport carries every media section.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst::addLocalAddresses(webrtc);
    g_signal_connect(webrtc, "on-ice-candidate",
                     G_CALLBACK(+[](GstElement*, guint line, const gchar* candidate, gpointer data) {
                         // Runs on webrtcbin's thread, with the line index narrowed to int.
                         static_cast<VideoReceiver*>(data)->onCandidate_(static_cast<int>(line),
                                                                         QString::fromUtf8(candidate));
                     }),
                     this);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(padAdded), this);
    // Set before webrtcbin starts its threads, which read them.
    pipeline_ = pipeline;
    webrtc_ = webrtc;
    // Started before any offer arrives, so webrtcbin is running when answer is called.
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

VideoReceiver::~VideoReceiver()
{
    // A receiver whose construction failed owns nothing to release.
    if (!pipeline_)
        return;
    // Handlers carrying `this` go first; setting NULL then stops the streaming threads that run
    // the pad probes.
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // This is the extra reference taken in padAdded, held apart from the pipeline's.
    if (depayloaderSink_)
        gst_object_unref(depayloaderSink_);
    gst_object_unref(pipeline_);
}

void VideoReceiver::answer(const QString& offer, std::function<void(const QString&)> onAnswer)
{
    {
        std::lock_guard lock(mutex_);
        // Stored under the lock because the answer is delivered from webrtcbin's thread, in
        // offerApplied's promise.
        onAnswer_ = onAnswer;
    }
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(offer.toUtf8().constData(), &sdp);
    // When no message was made, the caller gets the empty text at once, on its own thread, and
    // nothing reaches webrtcbin.
    if (!sdp) {
        onAnswer({});
        return;
    }
    GstCaps* caps = videoCapsOf(sdp);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                          &transceiver);
    // add-transceiver returns its own reference to the transceiver, which is released once NACK is
    // switched on.
    gst_caps_unref(caps);
    if (transceiver) {
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
        gst_object_unref(transceiver);
    }
    // The description takes ownership of sdp, so freeing the description also frees the parsed
    // message.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) { static_cast<VideoReceiver*>(data)->offerApplied(); }, this, nullptr);
    g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
}

void VideoReceiver::offerApplied()
{
    // Held candidates are taken out under the lock and added after it, so webrtcbin is never
    // signalled while the mutex is held.
    std::vector<std::pair<int, QString>> pending;
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the same lock as the swap, so a candidate arriving meanwhile is
        // either in this batch or added directly by addCandidate, never left behind.
        offerApplied_ = true;
        pending.swap(pendingCandidates_);
    }
    for (const auto& [line, candidate] : pending)
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(line), candidate.toUtf8().constData());
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise* settled, gpointer data) {
            auto* self = static_cast<VideoReceiver*>(data);
            std::function<void(const QString&)> onAnswer;
            {
                std::lock_guard lock(self->mutex_);
                // The callback is copied under the lock and called after it.
                onAnswer = self->onAnswer_;
            }
            const GstStructure* reply = gst_promise_get_reply(settled);
            GstWebRTCSessionDescription* answer = nullptr;
            if (reply)
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
            // A missing reply, or a reply without an answer, is reported as the empty text.
            if (!answer) {
                onAnswer({});
                return;
            }
            // The answer is applied locally before its text goes to the caller.
            g_signal_emit_by_name(self->webrtc_, "set-local-description", answer, nullptr);
            // The text is copied into a QString before the GLib string and the description are
            // freed.
            gchar* text = gst_sdp_message_as_text(answer->sdp);
            const QString sdp = QString::fromUtf8(text);
            g_free(text);
            gst_webrtc_session_description_free(answer);
            onAnswer(sdp);
        },
        this, nullptr);
    // The lambda above runs when webrtcbin has made the answer.
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void VideoReceiver::addCandidate(int lineIndex, const QString& candidate)
{
    {
        std::lock_guard lock(mutex_);
        // Before the offer is in place, the candidate is queued for offerApplied to add.
        if (!offerApplied_) {
            pendingCandidates_.emplace_back(lineIndex, candidate);
            return;
        }
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(lineIndex), candidate.toUtf8().constData());
}

void VideoReceiver::padAdded(GstElement*, GstPad* pad, VideoReceiver* self)
{
    // Only outgoing media pads get a decode chain.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* parse = gst_element_factory_make("h264parse", nullptr);
    GstElement* decoder = firstMade({"avdec_h264", "openh264dec"});
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // If any element could not be made, the pad is left unlinked and nothing is recorded for it.
    if (!depay || !parse || !decoder || !sink)
        return;
    // A picture with a hole is dropped and a keyframe asked for, as a client does.
    g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    // -1 lets the decoder carry on through any number of decode errors instead of stopping the
    // stream.
    g_object_set(decoder, "max-errors", -1, nullptr);
    // Unsynced and non-async, the sink takes pictures as they come and does not hold up the
    // pipeline's state change.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(self->pipeline_), depay, parse, decoder, sink, nullptr);
    gst_element_link_many(depay, parse, decoder, sink, nullptr);
    // Synced from the sink back to the depayloader, so each element is running before data reaches
    // it.
    for (GstElement* element : {sink, decoder, parse, depay})
        gst_element_sync_state_with_parent(element);

    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    // Each buffer reaching the sink is one decoded picture.
    gst_pad_add_probe(
        sinkPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            static_cast<VideoReceiver*>(data)->recordFrame();
            return GST_PAD_PROBE_OK;
        },
        self, nullptr);
    gst_object_unref(sinkPad);
    // On webrtcbin's pad each buffer is an RTP packet, so its size is counted, and each packet is
    // a chance to repeat an overdue keyframe request.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<VideoReceiver*>(data)->recordBytes(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
            return GST_PAD_PROBE_OK;
        },
        self, nullptr);
    // The depayloader's own requests, and ours, pass its sink pad upstream; keyframes leave
    // its source pad without the delta flag.
    GstPad* depaySink = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(
        depaySink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            // Both the depayloader's requests and those pushed by recordBytes pass here, so either
            // one starts or restarts the wait.
            if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                static_cast<VideoReceiver*>(data)->keyFrameRequested();
            return GST_PAD_PROBE_OK;
        },
        self, nullptr);
    GstPad* depaySource = gst_element_get_static_pad(depay, "src");
    gst_pad_add_probe(
        depaySource, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            static_cast<VideoReceiver*>(data)->pictureDepayloaded(
                !GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT));
            return GST_PAD_PROBE_OK;
        },
        self, nullptr);
    gst_object_unref(depaySource);
    {
        std::lock_guard lock(self->mutex_);
        // The pad keeps a reference of its own so recordBytes can push requests to it; the
        // destructor drops that reference.
        self->depayloaderSink_ = GST_PAD(gst_object_ref(depaySink));
    }
    // Linked last, once every probe is in place, so no packet passes uncounted.
    gst_pad_link(pad, depaySink);
    gst_object_unref(depaySink);
}

void VideoReceiver::keyFrameRequested()
{
    std::lock_guard lock(mutex_);
    // The time restarts with every request, so a repeat comes 200 ms after the latest one, whoever
    // sent it.
    awaitingKeyFrame_ = true;
    lastRequest_ = Clock::now();
}

void VideoReceiver::pictureDepayloaded(bool keyframe)
{
    // Only a keyframe ends the wait; delta pictures leave it set.
    if (!keyframe)
        return;
    std::lock_guard lock(mutex_);
    awaitingKeyFrame_ = false;
}

void VideoReceiver::recordFrame()
{
    std::lock_guard lock(mutex_);
    // One time point per decoded picture, kept for the receiver's whole life.
    frames_.push_back(Clock::now());
}

void VideoReceiver::recordBytes(std::uint64_t bytes)
{
    GstPad* requestAt = nullptr;
    {
        std::lock_guard lock(mutex_);
        bytes_ += bytes;
        // Example: with a request at t = 0 and packets at 150 ms and 210 ms, the first packet is
        // too soon. The second sends a new request, which the probe then stamps as the latest, at
        // 210 ms.
        if (awaitingKeyFrame_ && depayloaderSink_ && Clock::now() - lastRequest_ >= kKeyFrameRequestInterval)
            requestAt = GST_PAD(gst_object_ref(depayloaderSink_));
    }
    // Outside the lock: the request passes the probe that takes it. Pushed from the
    // depayloader's sink pad, as the depayloader sends its own.
    if (requestAt) {
        // A force-key-unit event with no running time, asking for all headers.
        gst_pad_push_event(requestAt, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(requestAt);
    }
}

std::vector<VideoReceiver::Clock::time_point> VideoReceiver::frameTimes() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while pictures keep being recorded.
    return frames_;
}

std::uint64_t VideoReceiver::bytesReceived() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace tovari::test
