/*
 * Implements the loopback test servers, each listening on a port chosen by the operating system
 * through port 0. ScriptedServer records every accepted WebSocket connection as a Peer holding its
 * frames and close code, and runs the test's onConnection and onFrame scripts. RawHttpServer
 * counts TCP connections and either stays silent or sends a fixed response once a full HTTP
 * request header has arrived. closedPortURL gives a loopback URL with no listener.
 */
#include "ScriptedServer.h"

#include <QTcpSocket>

#include <memory>

namespace tovari::test {

ScriptedServer::ScriptedServer() : server_(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
{
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QWebSocketServer::newConnection, &server_, [this] {
        // Drains every pending connection, since one newConnection signal can stand for several.
        while (QWebSocket* socket = server_.nextPendingConnection()) {
            // Parenting to server_ ends each socket's life with the server.
            socket->setParent(&server_);
            // Each Peer lives behind a unique_ptr, so the &peer captured by the handlers stays
            // valid when peers_ grows.
            auto& peer = *peers_.emplace_back(std::make_unique<Peer>());
            peer.socket = socket;
            QObject::connect(socket, &QWebSocket::textMessageReceived, &server_, [this, &peer](const QString& text) {
                // The frame is appended before the script runs, so onFrame sees it as the last
                // received entry.
                peer.received.append({text.toUtf8(), false});
                if (onFrame)
                    onFrame(peer, peer.received.constLast());
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, &server_,
                             [this, &peer](const QByteArray& bytes) {
                                 peer.received.append({bytes, true});
                                 if (onFrame)
                                     onFrame(peer, peer.received.constLast());
                             });
            QObject::connect(socket, &QWebSocket::disconnected, &server_, [&peer] {
                peer.disconnected = true;
                peer.closeCode = static_cast<int>(peer.socket->closeCode());
            });
            if (onConnection)
                onConnection(peer);
        }
    });
}

ScriptedServer::~ScriptedServer()
{
    // peers_ is destroyed before server_, which still owns the sockets; disconnecting first keeps
    // a disconnected signal during teardown from reaching handlers that use this or a freed Peer.
    QObject::disconnect(&server_, nullptr, nullptr, nullptr);
    for (const auto& peer : peers_)
        QObject::disconnect(peer->socket, nullptr, nullptr, nullptr);
}

QUrl ScriptedServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
}

RawHttpServer::RawHttpServer(QByteArray response) : response_(std::move(response))
{
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            socket->setParent(&server_);
            if (response_.isEmpty())
                continue;  // accept and say nothing, ever
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, request = std::make_shared<QByteArray>()] {
                request->append(socket->readAll());
                // Replies only after the blank line that ends the HTTP header, then closes the
                // connection.
                if (!request->contains("\r\n\r\n"))
                    return;
                socket->write(response_);
                socket->disconnectFromHost();
            });
        }
    });
}

QUrl RawHttpServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server_.serverPort()));
}

QUrl closedPortURL()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there once it is closed
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
}

}  // namespace tovari::test
