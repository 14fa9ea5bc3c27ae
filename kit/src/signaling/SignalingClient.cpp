#include "tovari/SignalingClient.h"

#include "diagnostics/StandardOutput.h"

#include <QCoreApplication>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

namespace tovari {

// One WebSocket and everything tied to its life. Socket signals reach it through `context_`,
// destroyed first, so no slot runs once the connection is gone. Owner callbacks never run
// inside a socket signal: they are posted to the event loop in arrival order and dropped if
// the connection has gone by then, so an owner may release the client from any callback.
class SignalingClient::Connection {
public:
    Connection(SignalingClient& owner, const QUrl& url, std::chrono::milliseconds handshakeTimeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(const QString& text);
    // Our own close: stop delivering frames, close with 1000, report a cancellation.
    void close();

private:
    void post(std::function<void()> call);
    void deliver(const QByteArray& bytes);
    void recordError(QAbstractSocket::SocketError error);
    void scheduleFinish();
    void finish();
    SignalingError closedError() const;
    static void reportSendError(const QString& description);

    SignalingClient& owner_;
    std::shared_ptr<int> token_ = std::make_shared<int>();  // weakly held by posted callbacks
    std::unique_ptr<QObject> context_;
    std::unique_ptr<QWebSocket> socket_;
    QStringList pending_;  // sent before the handshake completed
    QList<QSslError> sslErrors_;
    std::optional<SignalingError> error_;
    bool handshakeSent_ = false;
    bool open_ = false;
    bool cancelled_ = false;
    bool finishing_ = false;
    bool finished_ = false;
};

SignalingClient::Connection::Connection(SignalingClient& owner, const QUrl& url,
                                        std::chrono::milliseconds handshakeTimeout)
    : owner_(owner), context_(std::make_unique<QObject>()), socket_(std::make_unique<QWebSocket>())
{
    QWebSocket* socket = socket_.get();
    QObject* context = context_.get();
    // Qt takes up to 2 GiB by default: a server (or whoever sits in its place) must not be able
    // to hold the main thread or the memory with one message.
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    QObject::connect(socket, &QWebSocket::bytesWritten, context, [this] { handshakeSent_ = true; });
    QObject::connect(socket, &QWebSocket::connected, context, [this] {
        open_ = true;
        const QStringList queued = std::exchange(pending_, {});
        for (const QString& text : queued)
            send(text);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, context,
                     [this](const QString& text) { deliver(text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, context,
                     [this](const QByteArray& bytes) { deliver(bytes); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                     [this](QAbstractSocket::SocketError error) { recordError(error); });
    QObject::connect(socket, &QWebSocket::sslErrors, context,
                     [this](const QList<QSslError>& errors) { sslErrors_ = errors; });
    QObject::connect(socket, &QWebSocket::disconnected, context, [this] { scheduleFinish(); });
    QObject::connect(socket, &QWebSocket::stateChanged, context, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            scheduleFinish();
    });
    // Qt sets no limit on the handshake; a server that accepts and never answers must not
    // leave the host waiting for ever.
    QTimer::singleShot(handshakeTimeout, context, [this, handshakeTimeout] {
        if (open_ || finished_)
            return;
        error_ = SignalingError{SignalingError::Kind::timedOut,
                                QStringLiteral("the signaling server did not complete the WebSocket handshake "
                                               "within %1 s")
                                    .arg(static_cast<double>(handshakeTimeout.count()) / 1000.0)};
        socket_->abort();
    });
    socket->open(url);
}

namespace {

// Sockets closed by our side whose close is still on its way (main thread).
int lingering = 0;

// Keeps a socket we closed until the server has seen the close (or a bound has passed), so
// that the last messages ("bye") and the close frame go out even when the client is released
// at once; nobody hears of it again.
void lingerUntilClosed(std::unique_ptr<QWebSocket> owned)
{
    QWebSocket* socket = owned.release();
    ++lingering;
    const auto done = [socket] {
        if (socket->property("tovari.done").toBool())
            return;
        socket->setProperty("tovari.done", true);
        --lingering;
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QWebSocket::disconnected, socket, done);
    QTimer::singleShot(SignalingClient::kCloseLinger, socket, done);
}

}  // namespace

int SignalingClient::closingConnections()
{
    return lingering;
}

SignalingClient::Connection::~Connection()
{
    context_.reset();  // no slot of ours runs from here on
    // Closing (or about to) after our disconnect(): what was sent before still goes out.
    if (cancelled_ && open_ && socket_->state() != QAbstractSocket::UnconnectedState)
        lingerUntilClosed(std::move(socket_));
    else
        socket_->abort();
}

void SignalingClient::Connection::send(const QString& text)
{
    if (cancelled_ || finished_) {
        reportSendError(error_ ? error_->description : QStringLiteral("the connection is closed"));
        return;
    }
    if (!open_) {
        pending_.append(text);  // goes out once the handshake completes
        return;
    }
    const qint64 expected = text.toUtf8().size();
    if (socket_->sendTextMessage(text) != expected)
        reportSendError(socket_->errorString());
}

void SignalingClient::Connection::close()
{
    cancelled_ = true;
    socket_->close(QWebSocketProtocol::CloseCodeNormal);
}

void SignalingClient::Connection::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [token = std::weak_ptr<int>(token_), call = std::move(call)] {
            if (token.lock())
                call();
        },
        Qt::QueuedConnection);
}

void SignalingClient::Connection::deliver(const QByteArray& bytes)
{
    auto message = SignalMessage::decode(bytes);
    if (!message)
        return;  // undecodable frames are dropped without a word
    post([this, message = std::move(*message)] {
        // A disconnect() made since the frame arrived ends the receiving.
        if (!cancelled_ && owner_.onMessage)
            owner_.onMessage(message);  // may destroy the client, and with it this connection
    });
}

void SignalingClient::Connection::recordError(QAbstractSocket::SocketError error)
{
    if (error_ || cancelled_)
        return;  // the first cause is the one worth reporting
    using Kind = SignalingError::Kind;
    const QString detail = socket_->errorString();
    if (error == QAbstractSocket::SslHandshakeFailedError || !sslErrors_.isEmpty()) {
        const QString reason = sslErrors_.isEmpty() ? detail : sslErrors_.constFirst().errorString();
        error_ = SignalingError{Kind::tls, QStringLiteral("TLS failure with the signaling server: ") + reason};
    } else if (open_) {
        error_ = SignalingError{Kind::connectionLost, QStringLiteral("lost the signaling connection: ") + detail};
    } else if (handshakeSent_) {
        error_ = SignalingError{Kind::handshakeRefused,
                                QStringLiteral("the signaling server refused the WebSocket handshake: ") + detail};
    } else {
        error_ = SignalingError{Kind::unreachable, QStringLiteral("could not reach the signaling server: ") + detail};
    }
}

void SignalingClient::Connection::scheduleFinish()
{
    if (finishing_ || finished_)
        return;
    finishing_ = true;
    // Posted: the socket reports its error and its end in either order within one dispatch,
    // and frames already received are delivered first.
    post([this] { finish(); });
}

void SignalingClient::Connection::finish()
{
    finished_ = true;
    const SignalingError error = cancelled_ ? SignalingError{SignalingError::Kind::cancelled,
                                                             QStringLiteral("the signaling connection was closed")}
                                            : error_.value_or(closedError());
    error_ = error;
    for (const QString& unsent : std::exchange(pending_, {})) {
        Q_UNUSED(unsent);
        reportSendError(error.description);
    }
    if (owner_.onClose)
        owner_.onClose(error);  // may destroy the client; nothing follows
}

SignalingError SignalingClient::Connection::closedError() const
{
    QString description = QStringLiteral("the signaling server closed the connection (code %1")
                              .arg(static_cast<int>(socket_->closeCode()));
    if (!socket_->closeReason().isEmpty())
        description += QStringLiteral(": ") + socket_->closeReason();
    description += QLatin1Char(')');
    return SignalingError{SignalingError::Kind::serverClosed, description};
}

void SignalingClient::Connection::reportSendError(const QString& description)
{
    printLine(QStringLiteral("[Signaling] send error: ") + description);
}

SignalingClient::SignalingClient(QUrl url) : url_(std::move(url)) {}

SignalingClient::~SignalingClient() = default;

void SignalingClient::connect()
{
    // A client is made for one connection; a second connect() quietly drops the first socket.
    connection_ = std::make_unique<Connection>(*this, url_, handshakeTimeout_);
    if (onOpen)
        onOpen();
}

void SignalingClient::send(const SignalMessage& message)
{
    if (!connection_)
        return;
    connection_->send(QString::fromUtf8(message.encoded()));
}

void SignalingClient::disconnect()
{
    if (!connection_)
        return;
    connection_->close();
    closing_ = std::move(connection_);
}

}  // namespace tovari
