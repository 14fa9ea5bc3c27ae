#pragma once

// Signal handlers and promises on GStreamer objects that reach one of our objects only while
// its gate is open. They run on GStreamer's threads (webrtcbin's `:pc` thread, streaming
// threads); once the gate is closed none enters, and the one in flight is waited for.

#include "platform/gst/CallbackGate.h"
#include "tovari/Result.h"

#include <glib-object.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

typedef struct _GstPromise GstPromise;
typedef struct _GstStructure GstStructure;
typedef struct _GstElement GstElement;

namespace tovari::gst {

// User data of a guarded handler: the gate to pass, and the object it serves.
template <typename Target>
struct Guarded {
    std::shared_ptr<CallbackGate> gate;
    Target* target;
};

// Every handler one object connected, so that it can take them all back: handlers are
// disconnected before the object they serve goes (disconnect, then stop, then release).
// Thread-safe.
class SignalConnections {
public:
    explicit SignalConnections(std::shared_ptr<CallbackGate> gate) : gate_(std::move(gate)) {}
    ~SignalConnections() { disconnectAll(); }
    SignalConnections(const SignalConnections&) = delete;
    SignalConnections& operator=(const SignalConnections&) = delete;

    // `handler` receives a `Guarded<Target>*` as its user data and passes the gate itself.
    template <typename Target>
    void connect(gpointer instance, const char* signal, GCallback handler, Target* target)
    {
        add(instance, signal, handler, new Guarded<Target>{gate_, target},
            [](gpointer data, GClosure*) { delete static_cast<Guarded<Target>*>(data); });
    }

    void disconnectAll();

private:
    void add(gpointer instance, const char* signal, GCallback handler, gpointer data, GClosureNotify destroy);

    struct Handler {
        GObject* instance;  // referenced while connected
        gulong id;
    };
    std::shared_ptr<CallbackGate> gate_;
    std::mutex mutex_;
    std::vector<Handler> handlers_;
};

// A promise whose settled state goes to `onSettled` on webrtcbin's thread, unless the gate has
// closed by then; the function is released with the promise either way.
GstPromise* guardedPromise(const std::shared_ptr<CallbackGate>& gate, std::function<void(GstPromise*)> onSettled);

// The reply of a settled promise, or why there is none (interrupted, or an error reply).
Result<const GstStructure*> replyOf(GstPromise* promise);

// Runs `work` on one of GStreamer's threads, unless the gate has closed by then: for results
// known before the framework is asked, which still must not arrive inside the call.
void callGuarded(GstElement* element, const std::shared_ptr<CallbackGate>& gate, std::function<void()> work);

}  // namespace tovari::gst
