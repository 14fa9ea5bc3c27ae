#include "SignalingServer.h"

#include <QWebSocket>

#include <vector>

namespace tovari::server {

namespace {
// How long a shutdown waits for peers to answer the close before the process exits anyway.
constexpr std::chrono::milliseconds kShutdownBound{2000};
}  // namespace

class SignalingServer::Socket final : public Connection {
public:
    explicit Socket(QWebSocket* webSocket) : webSocket_(webSocket) {}

    void sendText(const QByteArray& utf8) override
    {
        if (!closing_)
            webSocket_->sendTextMessage(QString::fromUtf8(utf8));
    }
    void sendBinary(const QByteArray& bytes) override
    {
        if (!closing_)
            webSocket_->sendBinaryMessage(bytes);
    }
    void close(std::uint16_t code) override
    {
        closing_ = true;
        webSocket_->close(static_cast<QWebSocketProtocol::CloseCode>(code));
    }

    QWebSocket* webSocket() const { return webSocket_; }
    // Closed by us: what it still sends while the close handshake runs is ignored.
    bool closing() const { return closing_; }

    // Set by each ping, cleared by the pong or any message.
    bool awaitingPong = false;

private:
    QWebSocket* const webSocket_;
    bool closing_ = false;
};

SignalingServer::SignalingServer(SignalingRooms& rooms, const std::optional<QSslConfiguration>& tls,
                                 std::chrono::milliseconds pingInterval, QObject* parent)
    : QObject(parent),
      rooms_(rooms),
      server_(QStringLiteral("tovari-server"), tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode)
{
    if (tls)
        server_.setSslConfiguration(*tls);
    connect(&server_, &QWebSocketServer::newConnection, this, &SignalingServer::accept);
    pingTimer_.setInterval(pingInterval);
    connect(&pingTimer_, &QTimer::timeout, this, &SignalingServer::ping);
}

SignalingServer::~SignalingServer()
{
    // The sockets are children of the QWebSocketServer member; nothing they emit while it
    // deletes them may reach this half-destroyed object.
    for (auto& [webSocket, socket] : sockets_)
        webSocket->disconnect(this);
    sockets_.clear();
}

bool SignalingServer::listen(const QHostAddress& address, quint16 port)
{
    if (!server_.listen(address, port))
        return false;
    if (pingTimer_.interval() > 0)
        pingTimer_.start();
    return true;
}

QUrl SignalingServer::url() const
{
    QUrl url;
    url.setScheme(server_.secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(server_.serverAddress().toString());
    url.setPort(server_.serverPort());
    return url;
}

void SignalingServer::accept()
{
    while (QWebSocket* webSocket = server_.nextPendingConnection()) {
        if (shuttingDown_) {
            webSocket->abort();
            webSocket->deleteLater();
            continue;
        }
        // Set before the event loop runs again, so no frame is read with the defaults (2 GiB).
        webSocket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        webSocket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        Socket* socket = sockets_.emplace(webSocket, std::make_unique<Socket>(webSocket)).first->second.get();
        connect(webSocket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { deliver(*socket, text.toUtf8(), false); });
        connect(webSocket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& bytes) { deliver(*socket, bytes, true); });
        connect(webSocket, &QWebSocket::pong, this, [socket] { socket->awaitingPong = false; });
        // Queued: a close started from inside the rooms must not re-enter them.
        connect(webSocket, &QWebSocket::disconnected, this, [this, webSocket] { forget(webSocket); },
                Qt::QueuedConnection);
    }
}

void SignalingServer::deliver(Socket& socket, const QByteArray& payload, bool isBinary)
{
    if (socket.closing())
        return;
    socket.awaitingPong = false;
    // Qt measures a fragmented text message in UTF-16 units, which lets up to three times
    // the limit through in UTF-8; the limit is on bytes.
    if (payload.size() > kMaxMessageBytes) {
        rooms_.disconnected(socket);
        socket.close(CloseCode::kTooBig);
        return;
    }
    rooms_.received(socket, payload, isBinary);
}

void SignalingServer::forget(QWebSocket* webSocket)
{
    const auto it = sockets_.find(webSocket);
    if (it == sockets_.end())
        return;
    webSocket->disconnect(this);
    rooms_.disconnected(*it->second);
    sockets_.erase(it);
    webSocket->deleteLater();
    if (shuttingDown_ && sockets_.empty())
        finish();
}

void SignalingServer::ping()
{
    // A peer that vanished without closing (a tablet that lost its network) would otherwise
    // hold its room for as long as the operating system keeps the dead TCP connection.
    std::vector<QWebSocket*> silent;
    for (auto& [webSocket, socket] : sockets_) {
        if (socket->awaitingPong) {
            silent.push_back(webSocket);
        } else {
            socket->awaitingPong = true;
            webSocket->ping();
        }
    }
    for (QWebSocket* webSocket : silent) {
        forget(webSocket);
        webSocket->abort();
    }
}

void SignalingServer::shutDown()
{
    if (shuttingDown_)
        return;
    shuttingDown_ = true;
    pingTimer_.stop();
    server_.close();
    if (sockets_.empty()) {
        QTimer::singleShot(0, this, &SignalingServer::finish);
        return;
    }
    for (auto& [webSocket, socket] : sockets_)
        socket->close(CloseCode::kGoingAway);
    QTimer::singleShot(kShutdownBound, this, &SignalingServer::finish);
}

void SignalingServer::finish()
{
    if (finished_)
        return;
    finished_ = true;
    Q_EMIT finished();
}

}  // namespace tovari::server
