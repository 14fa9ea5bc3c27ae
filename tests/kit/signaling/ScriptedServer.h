#pragma once

// WebSocket and TCP servers on 127.0.0.1 that behave as a test tells them to, including
// badly, to show how clients cope.

#include <QList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovari::test {

class ScriptedServer {
public:
    struct Frame {
        QByteArray bytes;
        bool binary;
    };
    // One accepted connection, as the server sees it.
    struct Peer {
        QWebSocket* socket = nullptr;
        QList<Frame> received;
        bool disconnected = false;
        std::optional<int> closeCode;  // as sent by the client, once disconnected
    };

    ScriptedServer();
    ~ScriptedServer();

    QUrl url() const;
    const std::vector<std::unique_ptr<Peer>>& peers() const { return peers_; }

    // Scripts, set before clients connect.
    std::function<void(Peer&)> onConnection;
    std::function<void(Peer&, const Frame&)> onFrame;

private:
    QWebSocketServer server_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Accepts TCP connections and never speaks WebSocket: it stays silent, or answers the upgrade
// request with a fixed HTTP response.
class RawHttpServer {
public:
    explicit RawHttpServer(QByteArray response = {});
    QUrl url() const;
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    QByteArray response_;
    int connections_ = 0;
};

// A loopback URL where nothing listens.
QUrl closedPortURL();

}  // namespace tovari::test
