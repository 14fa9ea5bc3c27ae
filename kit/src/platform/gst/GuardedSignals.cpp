/*
 * Connects GLib signal handlers and keeps each instance referenced with its handler id, so that
 * disconnectAll can take every one back later; it also wraps promise callbacks and asynchronous
 * element calls so that they reach their target only through a CallbackGate. Each wrapper
 * allocates a context holding a share of the gate and the callback. GLib frees that context
 * through its destroy notify, whether or not the callback ran. The callback runs only when a
 * CallbackGate::Pass built on the gate tests true.
 */
#include "platform/gst/GuardedSignals.h"

#include <gst/gst.h>

namespace tovari::gst {

void SignalConnections::add(gpointer instance, const char* signal, GCallback handler, gpointer data,
                            GClosureNotify destroy)
{
    const gulong id = g_signal_connect_data(instance, signal, handler, data, destroy, GConnectFlags(0));
    if (id == 0)
        return;  // no such signal: GLib has already released the data
    std::lock_guard lock(mutex_);
    // The reference keeps the instance alive until disconnectAll has disconnected the id from it
    // and dropped the reference.
    handlers_.push_back({G_OBJECT(g_object_ref(instance)), id});
}

void SignalConnections::disconnectAll()
{
    std::vector<Handler> handlers;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out so that GLib's disconnect work runs without the mutex held.
        // Handlers added meanwhile go into the emptied list and wait for a later call. A second
        // call, such as the destructor's, finds nothing to do.
        handlers.swap(handlers_);
    }
    for (const Handler& handler : handlers) {
        // A handler running right now keeps its closure until it returns; the gate keeps it out.
        g_signal_handler_disconnect(handler.instance, handler.id);
        g_object_unref(handler.instance);
    }
}

namespace {

struct PromiseContext {
    // Holding a share of the gate keeps it alive for as long as the promise can still call back.
    std::shared_ptr<CallbackGate> gate;
    std::function<void(GstPromise*)> onSettled;
};

}  // namespace

GstPromise* guardedPromise(const std::shared_ptr<CallbackGate>& gate, std::function<void(GstPromise*)> onSettled)
{
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* context = static_cast<PromiseContext*>(data);
            // When the gate refuses, onSettled is skipped; the context is still freed with the
            // promise.
            if (CallbackGate::Pass pass{*context->gate}; pass)
                context->onSettled(promise);
        },
        new PromiseContext{gate, std::move(onSettled)},
        [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

Result<const GstStructure*> replyOf(GstPromise* promise)
{
    // gst_promise_wait blocks until the promise leaves its pending state. Any result other than a
    // reply, such as interruption or expiry, becomes "interrupted".
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return Error{QStringLiteral("interrupted")};
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        // "failed" stands in when the error field cannot be read as a GError.
        Error failure{error ? QString::fromUtf8(error->message) : QStringLiteral("failed")};
        g_clear_error(&error);
        return failure;
    }
    // The reply is owned by the promise, so it is valid only while the promise is held. A reply
    // that is null with no error still counts as a success.
    return reply;
}

namespace {

struct CallContext {
    std::shared_ptr<CallbackGate> gate;
    std::function<void()> work;
};

}  // namespace

void callGuarded(GstElement* element, const std::shared_ptr<CallbackGate>& gate, std::function<void()> work)
{
    // The function runs on one of GStreamer's threads, and the context is freed afterwards by the
    // destroy notify.
    gst_element_call_async(
        element,
        [](GstElement*, gpointer data) {
            auto* context = static_cast<CallContext*>(data);
            if (CallbackGate::Pass pass{*context->gate}; pass)
                context->work();
        },
        new CallContext{gate, std::move(work)}, [](gpointer data) { delete static_cast<CallContext*>(data); });
}

}  // namespace tovari::gst
