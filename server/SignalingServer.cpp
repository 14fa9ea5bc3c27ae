#include "SignalingServer.h"

#include <QWebSocket>

#include <algorithm>
#include <utility>
#include <vector>

namespace tovari::server {

namespace {
// How long a shutdown waits for peers to answer the close before the process exits anyway.
constexpr std::chrono::milliseconds kShutdownBound{2000};
}  // namespace

class SignalingServer::Socket final : public Connection {
public:
    // `overflowing` collects the sockets that were given more than they may hold.
    Socket(QWebSocket* webSocket, qsizetype maxUnsentBytes, std::vector<QWebSocket*>& overflowing)
        : webSocket_(webSocket), maxUnsentBytes_(maxUnsentBytes), overflowed_(overflowing)
    {
    }

    void sendText(const QByteArray& utf8) override
    {
        if (!closing_ && fits(utf8.size()))
            webSocket_->sendTextMessage(QString::fromUtf8(utf8));
    }
    void sendBinary(const QByteArray& bytes) override
    {
        if (!closing_ && fits(bytes.size()))
            webSocket_->sendBinaryMessage(bytes);
    }
    void written(qint64 bytes) { unsent = std::max<qsizetype>(0, unsent - bytes); }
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
    // Bytes of a fragmented message still arriving.
    qsizetype unfinished = 0;
    // Bytes handed to the socket that it has not written yet.
    qsizetype unsent = 0;
    // Set when a peer that does not read has been given more than it may hold: it is dropped
    // as soon as the rooms are done with the current message.
    bool overflowed = false;

private:
    bool fits(qsizetype bytes)
    {
        if (overflowed)
            return false;
        if (unsent + bytes > maxUnsentBytes_) {
            overflowed = true;
            overflowed_.push_back(webSocket_);
            return false;
        }
        unsent += bytes;
        return true;
    }

    QWebSocket* const webSocket_;
    const qsizetype maxUnsentBytes_;
    std::vector<QWebSocket*>& overflowed_;
    bool closing_ = false;
};

SignalingServer::SignalingServer(SignalingRooms& rooms, std::chrono::milliseconds pingInterval, Limits limits,
                                 QObject* parent)
    : QObject(parent), rooms_(rooms), limits_(limits)
{
    pingTimer_.setInterval(pingInterval);
    connect(&pingTimer_, &QTimer::timeout, this, &SignalingServer::ping);
    if (pingInterval.count() > 0)
        pingTimer_.start();
}

SignalingServer::~SignalingServer()
{
    // The sockets are our children; nothing they emit while QObject deletes them may reach
    // this half-destroyed object.
    for (auto& [webSocket, socket] : sockets_)
        webSocket->disconnect(this);
    sockets_.clear();
}

void SignalingServer::adopt(std::unique_ptr<QWebSocket> owned)
{
    QWebSocket* const webSocket = owned.release();
    webSocket->setParent(this);
    if (shuttingDown_ || webSocket->state() != QAbstractSocket::ConnectedState) {
        webSocket->abort();
        webSocket->deleteLater();
        return;
    }
    // Set before the event loop runs again, so no frame is read with the defaults (2 GiB).
    webSocket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    webSocket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    Socket* socket =
        sockets_.emplace(webSocket, std::make_unique<Socket>(webSocket, limits_.maxUnsentBytes, overflowed_)).first->second.get();
    connect(webSocket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { deliver(*socket, text.toUtf8(), false); });
    connect(webSocket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray& bytes) { deliver(*socket, bytes, true); });
    // Frames come before their message: a message still arriving is counted while it grows.
    connect(webSocket, &QWebSocket::textFrameReceived, this, [this, socket](const QString& frame, bool isLast) {
        frameArrived(*socket, frame.size() * qsizetype(sizeof(QChar)), isLast);
    });
    connect(webSocket, &QWebSocket::binaryFrameReceived, this,
            [this, socket](const QByteArray& frame, bool isLast) { frameArrived(*socket, frame.size(), isLast); });
    connect(webSocket, &QWebSocket::bytesWritten, this, [socket](qint64 bytes) { socket->written(bytes); });
    // A socket that never says what it is for holds a connection for nothing.
    QTimer::singleShot(limits_.joinDeadline, webSocket, [this, webSocket] {
        const auto it = sockets_.find(webSocket);
        if (it != sockets_.end() && !rooms_.hasJoined(*it->second))
            drop(webSocket, CloseCode::kPolicyViolation);
    });
    connect(webSocket, &QWebSocket::pong, this, [socket] { socket->awaitingPong = false; });
    // Queued: a close started from inside the rooms must not re-enter them.
    connect(webSocket, &QWebSocket::disconnected, this, [this, webSocket] { forget(webSocket); },
            Qt::QueuedConnection);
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
    dropOverflowed();
}

void SignalingServer::dropOverflowed()
{
    // Whoever was sent more than it may hold is dropped now, outside the rooms.
    for (QWebSocket* webSocket : std::exchange(overflowed_, {}))
        drop(webSocket, CloseCode::kTooBig);
}

void SignalingServer::frameArrived(Socket& socket, qsizetype bytes, bool isLastFrame)
{
    if (isLastFrame) {
        unfinishedBytes_ -= socket.unfinished;
        socket.unfinished = 0;
        return;
    }
    socket.unfinished += bytes;
    unfinishedBytes_ += bytes;
    // All sockets' unfinished messages share one budget; the one that goes past it is closed.
    if (unfinishedBytes_ > limits_.maxUnfinishedBytes)
        drop(socket.webSocket(), CloseCode::kTooBig);
}

void SignalingServer::drop(QWebSocket* webSocket, std::uint16_t code)
{
    const auto it = sockets_.find(webSocket);
    if (it == sockets_.end())
        return;
    // Aborted, not closed: a peer that does not read would not read the close either.
    webSocket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
    forget(webSocket);
    webSocket->abort();
}

void SignalingServer::forget(QWebSocket* webSocket)
{
    const auto it = sockets_.find(webSocket);
    if (it == sockets_.end())
        return;
    webSocket->disconnect(this);
    rooms_.disconnected(*it->second);
    unfinishedBytes_ -= it->second->unfinished;
    sockets_.erase(it);
    webSocket->deleteLater();
    dropOverflowed();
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
