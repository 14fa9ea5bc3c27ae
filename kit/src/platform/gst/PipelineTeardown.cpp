#include "platform/gst/PipelineTeardown.h"

#include "tovari/AppInfo.h"
#include "tovari/SerialQueue.h"

#include <gst/gst.h>

#include <future>
#include <string>

namespace tovari::gst {
namespace {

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

// The one thread that takes pipelines down, in the order they were retired.
class Teardown {
public:
    static Teardown& instance()
    {
        static Teardown teardown;
        return teardown;
    }

    ~Teardown() { drain(); }

    void retire(GstElement* pipeline)
    {
        queue_.async([pipeline] {
            stopPipeline(pipeline);
            gst_object_unref(pipeline);
        });
    }

    // Never from the teardown thread itself.
    void drain()
    {
        std::promise<void> done;
        queue_.async([&done] { done.set_value(); });
        done.get_future().wait();
    }

private:
    SerialQueue queue_{std::string(AppInfo::kIdentifier) + ".rtc-teardown"};
};

}  // namespace

// A data channel sender waiting for room in a full SCTP send buffer holds its pad's stream
// lock inside sctpenc, and sctpenc (1.22) deactivates its pads on the way to NULL before it
// wakes such a sender: the state change would wait for ever. Flushing its sink pads first
// wakes the senders.
void unblockDataChannelSenders(GstElement* pipeline)
{
    forEachSinkPadOf(pipeline, "sctpenc", [](GstPad* pad) { gst_pad_send_event(pad, gst_event_new_flush_start()); });
}

void retirePipeline(GstElement* pipeline)
{
    Teardown::instance().retire(pipeline);
}

void waitForRetiredPipelines()
{
    Teardown::instance().drain();
}

}  // namespace tovari::gst
