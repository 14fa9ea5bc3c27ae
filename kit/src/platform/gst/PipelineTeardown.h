#pragma once

typedef struct _GstElement GstElement;

namespace tovari::gst {

// Wakes data-channel senders waiting for room in a full SCTP send buffer, so that they let go
// of their stream locks before the pipeline stops. Quick; any thread.
void unblockDataChannelSenders(GstElement* pipeline);

// Stops a peer connection's pipeline and drops the reference handed over, on the teardown
// thread: stopping joins the pipeline's streaming threads, which can take a moment and cannot
// be done from one of them. Returns at once. The teardown thread is joined when the process
// exits, after every pipeline handed to it has stopped.
void retirePipeline(GstElement* pipeline);

// Waits until every pipeline retired so far has stopped.
void waitForRetiredPipelines();

}  // namespace tovari::gst
