#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWebSocket;

namespace tovari::server {

class ConnectionGate;

// One HTTP request, copied out of the library's request object so that an answer given later
// (after a password hash on another thread) never reads the library's per-socket state.
struct HttpRequest {
    QByteArray method;  // "GET", "POST", …
    QByteArray host;    // the "Host" header
    QString path;
    QUrlQuery query;
    QByteArray apiKey;         // the "apikey" header
    QByteArray authorization;  // the "Authorization" header
    QByteArray origin;         // the "Origin" header, empty when absent
    QByteArray body;
    QHostAddress peer;

    // The bearer token of the Authorization header, empty when there is none.
    QByteArray bearer() const;
};

struct HttpReply {
    int status = 200;
    QByteArray body;  // JSON unless `contentType` says otherwise, or empty (no body)
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray contentType = "application/json";
};

// HTTP and WebSocket on one port (TLS when configured). WebSocket upgrades on any path are
// handed to `onWebSocket`; every other request to `onRequest`, which answers through the
// callback it is given, at once or later on the main thread. Without a request handler every
// plain request is answered 426: the port speaks WebSocket only. Main thread only.
class HttpFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    // What one address, and everyone together, may hold of the server. Past a bound the
    // connection is closed (or refused at once); the others keep being served.
    struct Limits {
        int maxConnections = 4096;          // in total; kept below the open-file limit
        int maxConnectionsPerAddress = 64;
        qsizetype maxRequestBytes = (1 << 20) + 16 * 1024;  // one request's headers and body
        std::chrono::milliseconds idleTimeout{30000};      // a plain HTTP connection without a request
        // Browser pages of other origins than the server's own and these are refused (REST and
        // WebSocket); off, any page may connect, as bare signaling always allowed.
        bool checkOrigins = true;
        QStringList allowedOrigins;
    };

    using Answer = std::function<void(HttpReply)>;
    using RequestHandler = std::function<void(const HttpRequest&, Answer)>;
    using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;

    HttpFront(const std::optional<QSslConfiguration>& tls, Limits limits, QObject* parent = nullptr);
    ~HttpFront() override;

    void onRequest(RequestHandler handler) { requestHandler_ = std::move(handler); }
    void onWebSocket(WebSocketHandler handler) { webSocketHandler_ = std::move(handler); }

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return error_; }
    // ws://ADDR:PORT, or wss:// with TLS; valid once listening.
    QUrl url() const;
    // Stops accepting new connections; open ones are left alone.
    void stopListening();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

    // Open TCP connections (HTTP and WebSocket), for tests and the log.
    int connectionCount() const;

private:
    void acceptWebSockets();
    void adoptTcpSocket(QWebSocket& webSocket);
    bool originAllowed(const QByteArray& origin, const QByteArray& host) const;

    bool secure_ = false;
    std::optional<QSslConfiguration> tls_;
    Limits limits_;
    std::unique_ptr<ConnectionGate> gate_;
    QString error_;
    RequestHandler requestHandler_;
    WebSocketHandler webSocketHandler_;
};

// A reply with a JSON body.
HttpReply jsonReply(int status, const QByteArray& json);

}  // namespace tovari::server
