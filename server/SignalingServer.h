#pragma once

#include "SignalingRooms.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QWebSocket;

namespace tovari::server {

// Serves the signaling rooms over the WebSockets it is handed (by the HTTP front, which
// accepts them). Owns the sockets; each is a `Connection` to the rooms from its first message
// until it is gone. Main thread only.
class SignalingServer : public QObject {
    Q_OBJECT
public:
    // Larger frames and messages close the socket with 1009.
    static constexpr qsizetype kMaxMessageBytes = 1 << 20;

    // What one socket, and all together, may hold; past a bound the socket is closed.
    struct Limits {
        std::chrono::milliseconds joinDeadline{10000};  // for the first "join" or "presence"
        qsizetype maxUnsentBytes = 4 << 20;             // replies the socket has not read yet
        qsizetype maxUnfinishedBytes = 64 << 20;        // unfinished fragmented messages, all sockets
    };

    // `pingInterval` zero turns the liveness pings off. `rooms` must outlive the server.
    SignalingServer(SignalingRooms& rooms, std::chrono::milliseconds pingInterval, Limits limits,
                    QObject* parent = nullptr);
    ~SignalingServer() override;

    // Takes over an upgraded socket; it is closed at once while shutting down.
    void adopt(std::unique_ptr<QWebSocket> webSocket);

    // Stops adopting, closes every socket with 1001 (going away) and emits `finished` once
    // they are all gone, or after a short bound for peers that do not answer the close.
    void shutDown();

Q_SIGNALS:
    void finished();

private:
    class Socket;

    void deliver(Socket& socket, const QByteArray& payload, bool isBinary);
    void frameArrived(Socket& socket, qsizetype bytes, bool isLastFrame);
    void drop(QWebSocket* webSocket, std::uint16_t code);
    void dropOverflowed();
    void forget(QWebSocket* webSocket);
    void ping();
    void finish();

    SignalingRooms& rooms_;
    std::unordered_map<QWebSocket*, std::unique_ptr<Socket>> sockets_;
    QTimer pingTimer_;
    Limits limits_;
    qsizetype unfinishedBytes_ = 0;
    std::vector<QWebSocket*> overflowed_;  // sockets to drop once the current message is handled
    bool shuttingDown_ = false;
    bool finished_ = false;
};

}  // namespace tovari::server
