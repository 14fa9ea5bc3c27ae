#include "HttpFront.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovari::server {
namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

HttpRequest copyOf(const QHttpServerRequest& request)
{
    HttpRequest copy;
    copy.method = methodName(request.method());
    copy.host = request.value("host");
    copy.path = request.url().path();
    copy.query = request.query();
    copy.apiKey = request.value("apikey");
    copy.authorization = request.value("authorization");
    copy.origin = request.value("origin");
    copy.body = request.body();
    copy.peer = request.remoteAddress();
    return copy;
}

bool isWebSocketUpgrade(const QHttpServerRequest& request)
{
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// A HEAD request gets the headers a GET would, with no body.
void write(QHttpServerResponder& responder, const HttpReply& reply, bool headOnly = false)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    if (!reply.body.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(headOnly ? QByteArray() : reply.body);
}

// The peer of an accepted socket, read before Qt wraps it (so a refusal costs no object).
QString peerOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    return host.toString();
}

// The open-file limit less what the process needs besides sockets: past it accept() fails and
// the listening socket stays readable, which would spin the event loop.
int descriptorBudget()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1 << 20;
    return std::max(16, static_cast<int>(limit.rlim_cur) - 64);
}

}  // namespace

// Counts connections per address and in total, refuses those past the limits, and watches
// plain HTTP connections for oversized requests and idleness. Upgraded WebSockets keep
// counting until their socket is gone.
class ConnectionGate : public QObject {
public:
    explicit ConnectionGate(const HttpFront::Limits& limits)
        : limits_(limits), maxConnections_(std::min(limits.maxConnections, descriptorBudget()))
    {
    }

    bool admit(const QString& address) const
    {
        return total_ < maxConnections_ && perAddress_.value(address) < limits_.maxConnectionsPerAddress;
    }

    void watch(QTcpSocket* socket, const QString& address)
    {
        // Signaling messages are small and wait for each other: no Nagle delay on any of them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ++total_;
        ++perAddress_[address];
        // A child, not a `destroyed` handler: the HTTP library disconnects every signal of a
        // socket it upgrades.
        new Tally(socket, [gate = QPointer<ConnectionGate>(this), address] {
            if (gate)
                gate->release(address);
        });
        // Connected before the HTTP library's own handler, so it sees every byte first.
        auto received = std::make_shared<qsizetype>(0);
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(limits_.idleTimeout);
        auto hook = std::make_shared<QMetaObject::Connection>();
        *hook = connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, idle] {
            idle->start();
            *received += socket->bytesAvailable();
            if (*received <= limits_.maxRequestBytes)
                return;
            if (socket->isTransactionStarted())
                socket->rollbackTransaction();
            socket->skip(socket->bytesAvailable());
            socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: "
                          "37\r\nConnection: close\r\n\r\n{\"message\":\"the request is too large\"}");
            socket->disconnectFromHost();
        });
        // An answer ends a request: the next one is counted afresh.
        connect(socket, &QTcpSocket::bytesWritten, socket, [received] { *received = 0; });
        connect(idle, &QTimer::timeout, socket, [socket, hook] {
            // The library drops every read handler of a socket it upgrades: a WebSocket is not idle
            // HTTP, and has deadlines of its own.
            if (*hook)
                socket->abort();
        });
        idle->start();
    }

    int total() const { return total_; }

private:
    // Lives as long as the socket it is a child of, and releases its count when that goes.
    class Tally : public QObject {
    public:
        Tally(QObject* socket, std::function<void()> release) : QObject(socket), release_(std::move(release)) {}
        ~Tally() override { release_(); }

    private:
        std::function<void()> release_;
    };

    void release(const QString& address)
    {
        --total_;
        if (--perAddress_[address] <= 0)
            perAddress_.remove(address);
    }

    HttpFront::Limits limits_;
    int maxConnections_;
    int total_ = 0;
    QHash<QString, int> perAddress_;
};

namespace {

class GatedTcpServer : public QTcpServer {
public:
    GatedTcpServer(ConnectionGate& gate, QObject* parent) : QTcpServer(parent), gate_(gate) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        const QString address = peerOf(descriptor);
        if (!gate_.admit(address)) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            ::close(static_cast<int>(descriptor));
            return;
        }
        gate_.watch(socket, address);
        addPendingConnection(socket);
    }

private:
    ConnectionGate& gate_;
};

class GatedSslServer : public QSslServer {
public:
    GatedSslServer(ConnectionGate& gate, QObject* parent) : QSslServer(parent), gate_(gate)
    {
        connect(this, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket* socket) { gate_.watch(socket, pending_); });
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        pending_ = peerOf(descriptor);
        if (!gate_.admit(pending_)) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        QSslServer::incomingConnection(descriptor);
    }

private:
    ConnectionGate& gate_;
    QString pending_;  // the address of the connection being set up
};

}  // namespace

QByteArray HttpRequest::bearer() const
{
    static const QByteArray prefix = "Bearer ";
    if (authorization.size() <= prefix.size() || !authorization.startsWith(prefix))
        return {};
    return authorization.mid(prefix.size()).trimmed();
}

HttpReply jsonReply(int status, const QByteArray& json)
{
    return HttpReply{status, json, {}};
}

HttpFront::HttpFront(const std::optional<QSslConfiguration>& tls, Limits limits, QObject* parent)
    : QAbstractHttpServer(parent),
      secure_(tls.has_value()),
      tls_(tls),
      limits_(std::move(limits)),
      gate_(std::make_unique<ConnectionGate>(limits_))
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpFront::acceptWebSockets);
}

HttpFront::~HttpFront() = default;

bool HttpFront::listen(const QHostAddress& address, quint16 port)
{
    // Our own server objects: the gate sees every connection first, and a failure says why.
    QTcpServer* server = nullptr;
    if (tls_) {
        auto* secure = new GatedSslServer(*gate_, this);
        secure->setSslConfiguration(*tls_);
        server = secure;
    } else {
        server = new GatedTcpServer(*gate_, this);
    }
    if (!server->listen(address, port)) {
        error_ = server->errorString();
        delete server;
        return false;
    }
    bind(server);
    return true;
}

QUrl HttpFront::url() const
{
    QUrl url;
    const QList<QTcpServer*> bound = servers();
    url.setScheme(secure_ ? QStringLiteral("wss") : QStringLiteral("ws"));
    if (!bound.isEmpty()) {
        url.setHost(bound.first()->serverAddress().toString());
        url.setPort(bound.first()->serverPort());
    }
    return url;
}

void HttpFront::stopListening()
{
    for (QTcpServer* server : servers())
        server->close();
}

int HttpFront::connectionCount() const
{
    return gate_->total();
}

bool HttpFront::originAllowed(const QByteArray& origin, const QByteArray& host) const
{
    // Requests from programs carry no Origin; pages of other sites must not talk to this server
    // (a server on 127.0.0.1 is reachable from any page the user opens).
    if (origin.isEmpty() || !limits_.checkOrigins)
        return true;
    const QByteArray own = (secure_ ? QByteArrayLiteral("https://") : QByteArrayLiteral("http://")) + host;
    return origin == own || limits_.allowedOrigins.contains(QString::fromUtf8(origin));
}

bool HttpFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Accepted by writing nothing (where the library asks at all); the origin is checked once
    // the WebSocket is handed over.
    if (isWebSocketUpgrade(request))
        return webSocketHandler_ != nullptr;
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    if (!originAllowed(request.value("origin"), request.value("host"))) {
        write(*responder, jsonReply(403, R"({"message":"this origin may not use the server"})"));
        return true;
    }
    if (!requestHandler_) {
        write(*responder, jsonReply(426, R"({"message":"this port speaks WebSocket only"})"));
        return true;
    }
    // The socket may be gone by the time an answer given later is ready.
    QPointer<QTcpSocket> guard(socket);
    const bool headOnly = request.method() == QHttpServerRequest::Method::Head;
    requestHandler_(copyOf(request), [responder, guard, headOnly](HttpReply reply) {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            write(*responder, reply, headOnly);
    });
    return true;
}

void HttpFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    write(responder, jsonReply(404, R"({"message":"not found"})"));
}

void HttpFront::adoptTcpSocket(QWebSocket& webSocket)
{
    // The WebSocket does not take over the TCP socket it was upgraded from, and the HTTP side
    // lets go of it: without a new parent it would outlive the connection (and keep counting
    // against its address). As a child of the WebSocket it goes when the WebSocket goes.
    for (QTcpServer* server : servers()) {
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
            if (socket->peerPort() == webSocket.peerPort() && socket->peerAddress() == webSocket.peerAddress()) {
                socket->setParent(&webSocket);
                return;
            }
        }
    }
}

void HttpFront::acceptWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> webSocket = nextPendingWebSocketConnection();
        if (!webSocket)
            continue;
        adoptTcpSocket(*webSocket);
        const QUrl requested = webSocket->requestUrl();
        QString host = requested.host();
        if (requested.port() >= 0)
            host += QLatin1Char(':') + QString::number(requested.port());
        if (!originAllowed(webSocket->origin().toUtf8(), host.toUtf8()) || !webSocketHandler_) {
            webSocket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("origin not allowed"));
            webSocket.release()->deleteLater();
            continue;
        }
        webSocketHandler_(std::move(webSocket));
    }
}

}  // namespace tovari::server
