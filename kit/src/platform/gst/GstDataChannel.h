#pragma once

#include "platform/gst/GuardedSignals.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

namespace tovari::gst {

// One data channel of a peer connection. Its events run on webrtcbin's thread, through the
// peer connection's gate; set the callbacks before the channel can open.
class GstDataChannel {
public:
    struct Callbacks {
        std::function<void()> onOpen;
        std::function<void(const QByteArray& data, bool binary)> onMessage;
        std::function<void(std::uint64_t amount)> onBufferedAmount;
    };

    GstDataChannel(GstWebRTCDataChannel* channel, std::shared_ptr<CallbackGate> gate);  // takes a reference
    ~GstDataChannel();
    GstDataChannel(const GstDataChannel&) = delete;
    GstDataChannel& operator=(const GstDataChannel&) = delete;

    void setCallbacks(Callbacks callbacks);

    const QString& label() const { return label_; }
    bool isOpen() const;
    std::uint64_t bufferedAmount() const;
    // One message; whether the channel accepted it. Any thread.
    bool send(const QByteArray& data, bool binary);
    // Disconnects the handlers, then closes the channel. Any thread.
    void close();

private:
    Callbacks callbacks() const;

    GstWebRTCDataChannel* channel_;
    QString label_;
    SignalConnections handlers_;
    mutable std::mutex mutex_;  // guards callbacks_: set on the owner's thread, read on webrtcbin's
    Callbacks callbacks_;
};

}  // namespace tovari::gst
