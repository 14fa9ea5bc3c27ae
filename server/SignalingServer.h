#pragma once

#include "SignalingRooms.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

class QWebSocket;

namespace tovari::server {

// Serves the signaling rooms over WebSocket (wss when given a TLS configuration), on any path
// of its port. Owns the sockets; each is a `Connection` to the rooms from its first message
// until it is gone. Main thread only.
class SignalingServer : public QObject {
    Q_OBJECT
public:
    // Larger frames and messages close the socket with 1009.
    static constexpr qsizetype kMaxMessageBytes = 1 << 20;

    // `pingInterval` zero turns the liveness pings off. `rooms` must outlive the server.
    SignalingServer(SignalingRooms& rooms, const std::optional<QSslConfiguration>& tls,
                    std::chrono::milliseconds pingInterval, QObject* parent = nullptr);
    ~SignalingServer() override;

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    // ws://ADDR:PORT, or wss:// with TLS; valid once listening.
    QUrl url() const;

    // Stops accepting, closes every socket with 1001 (going away) and emits `finished` once
    // they are all gone, or after a short bound for peers that do not answer the close.
    void shutDown();

Q_SIGNALS:
    void finished();

private:
    class Socket;

    void accept();
    void deliver(Socket& socket, const QByteArray& payload, bool isBinary);
    void forget(QWebSocket* webSocket);
    void ping();
    void finish();

    SignalingRooms& rooms_;
    QWebSocketServer server_;
    std::unordered_map<QWebSocket*, std::unique_ptr<Socket>> sockets_;
    QTimer pingTimer_;
    bool shuttingDown_ = false;
    bool finished_ = false;
};

}  // namespace tovari::server
