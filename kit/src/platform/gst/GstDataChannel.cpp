#include "platform/gst/GstDataChannel.h"

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace tovari::gst {
namespace {

using Context = Guarded<GstDataChannel>;

}  // namespace

GstDataChannel::GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<CallbackGate> gate)
    : channel_(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel))), handlers_(std::move(gate))
{
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    label_ = QString::fromUtf8(label);
    g_free(label);

    handlers_.connect(channel_, "on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              if (auto onOpen = context->target->callbacks().onOpen)
                                  onOpen();
                          }
                      }),
                      this);
    handlers_.connect(channel_, "on-message-string",
                      G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              if (auto onMessage = context->target->callbacks().onMessage)
                                  onMessage(QByteArray(text ? text : ""), false);
                          }
                      }),
                      this);
    handlers_.connect(channel_, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              gsize size = 0;
                              const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
                              if (auto onMessage = context->target->callbacks().onMessage)
                                  onMessage(QByteArray(raw, static_cast<qsizetype>(size)), true);
                          }
                      }),
                      this);
    handlers_.connect(channel_, "notify::buffered-amount", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                          auto* context = static_cast<Context*>(data);
                          if (CallbackGate::Pass pass{*context->gate}; pass) {
                              if (auto onBufferedAmount = context->target->callbacks().onBufferedAmount)
                                  onBufferedAmount(context->target->bufferedAmount());
                          }
                      }),
                      this);
}

GstDataChannel::~GstDataChannel()
{
    // The handlers name this object: they go before it does.
    handlers_.disconnectAll();
    g_object_unref(channel_);
}

void GstDataChannel::setCallbacks(Callbacks callbacks)
{
    std::lock_guard lock(mutex_);
    callbacks_ = std::move(callbacks);
}

GstDataChannel::Callbacks GstDataChannel::callbacks() const
{
    std::lock_guard lock(mutex_);
    return callbacks_;
}

bool GstDataChannel::isOpen() const
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

std::uint64_t GstDataChannel::bufferedAmount() const
{
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    return amount;
}

bool GstDataChannel::send(const QByteArray& data, bool binary)
{
    if (!isOpen())
        return false;
    GError* error = nullptr;
    gboolean sent = FALSE;
    if (binary) {
        GBytes* bytes = g_bytes_new(data.constData(), static_cast<gsize>(data.size()));
        sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
        g_bytes_unref(bytes);
    } else {
        sent = gst_webrtc_data_channel_send_string_full(channel_, data.constData(), &error);
    }
    g_clear_error(&error);
    return sent;
}

void GstDataChannel::close()
{
    handlers_.disconnectAll();
    gst_webrtc_data_channel_close(channel_);
}

}  // namespace tovari::gst
