#pragma once

#include "tovari/SignalMessage.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovari {

// Why a signaling connection ended, with a description fit for the activity log.
struct SignalingError {
    enum class Kind {
        unreachable,        // no connection to the server (refused, unknown host, network down)
        handshakeRefused,   // the server answered, but not with a WebSocket upgrade
        tls,                // the TLS handshake failed, e.g. an untrusted certificate
        timedOut,           // the server did not complete the WebSocket handshake in time
        serverClosed,       // the server closed the connection
        connectionLost,     // the connection broke after it was up
        cancelled,          // closed by our own disconnect()
    };
    Kind kind;
    QString description;
};

// Carries signaling messages over one WebSocket: one text frame per message out; every text
// or binary frame in is decoded and handed over in arrival order. A thin transport: it neither
// reconnects nor interprets message types; its owner makes a new client for every attempt.
//
// Main thread only. Callbacks (docs/engine.md): they run on the main thread — `onOpen` inside
// connect(), the others posted, never inside a call of the owner; set them before connect().
// A destroyed client never calls back.
class SignalingClient {
public:
    explicit SignalingClient(QUrl url);
    ~SignalingClient();
    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    const QUrl& url() const { return url_; }

    std::function<void()> onOpen;
    std::function<void(const SignalMessage&)> onMessage;
    std::function<void(const std::optional<SignalingError>&)> onClose;

    // Starts the socket and calls `onOpen` at once: messages sent from it wait until the
    // handshake completes and then go out in order.
    void connect();

    // One text frame. Without a socket the message is dropped silently; a failure writes
    // "[Signaling] send error: …" to standard output and changes nothing else.
    void send(const SignalMessage& message);

    // Closes with code 1000 and forgets the socket. Calls nothing itself; `onClose` may still
    // follow once, with a cancellation. Released right after, the client still lets what was
    // sent before (a "bye") and the close reach the server, for at most `kCloseLinger`.
    void disconnect();

    static constexpr std::chrono::milliseconds kCloseLinger{2000};
    // Connections of released clients whose close is still on its way: a process that is about
    // to exit lets them finish first. Main thread.
    static int closingConnections();

    // The largest message taken in, as the server's own limit; a larger one ends the connection.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

    // How long the server may take to complete the WebSocket handshake.
    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{60000};
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { handshakeTimeout_ = timeout; }

private:
    class Connection;

    const QUrl url_;
    std::chrono::milliseconds handshakeTimeout_ = kDefaultHandshakeTimeout;
    std::unique_ptr<Connection> connection_;  // the current socket ("task")
    std::unique_ptr<Connection> closing_;     // a socket closing after disconnect()
};

}  // namespace tovari
