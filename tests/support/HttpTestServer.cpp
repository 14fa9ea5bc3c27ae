/*
 * Serves HTTP/1.1 on a loopback port picked by the system. Each accepted socket gets a byte buffer
 * in pending_. Every readyRead appends to that buffer, and serve() cuts out as many complete
 * requests as it holds. Each request is parsed, stored in requests_, passed to the handler and
 * answered on the same keep-alive socket. The buffer and the socket are dropped when the peer
 * disconnects.
 */
#include "HttpTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <stdexcept>

namespace tovari::test {
namespace {

// Gives the status line a reason phrase; any code not listed, e.g. 418, still gets a non-empty
// phrase, "Status".
QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

QString HttpRequest::queryValue(const QString& key) const
{
    // Checked first so that an absent key gives a null QString, distinct from a key that is
    // present with an empty value.
    if (!query.hasQueryItem(key))
        return {};
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

HttpTestServer::HttpTestServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port; url() reads it back through serverPort().
    if (!server_->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test HTTP server could not listen on 127.0.0.1");
    connect(server_, &QTcpServer::newConnection, this, [this] {
        // Drains every queued connection, since one newConnection signal may stand for several.
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            pending_.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                pending_.remove(socket);
                // deleteLater rather than delete, because this runs inside the socket's own
                // signal.
                socket->deleteLater();
            });
        }
    });
}

HttpTestServer::~HttpTestServer() = default;

QUrl HttpTestServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()));
}

void HttpTestServer::serve(QTcpSocket* socket)
{
    // The buffer accumulates across readyRead calls, so a request split over several reads is
    // parsed only once its headers and body have all arrived.
    QByteArray& buffer = pending_[socket];
    buffer += socket->readAll();
    for (;;) {
        // The loop serves pipelined requests: each pass handles one request and removes its bytes,
        // and it returns once the headers of the next request are incomplete.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line without exactly a method, a target and a version, e.g. "GET /", closes
        // the connection instead of getting a reply.
        if (requestLine.size() != 3) {
            socket->disconnectFromHost();
            return;
        }
        HttpRequest request;
        request.method = requestLine[0];
        const QUrl target(QString::fromLatin1(requestLine[1]));
        request.path = target.path(QUrl::FullyDecoded);
        // The query is kept encoded so that queryValue() decodes each value exactly once, fully.
        request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // colon > 0 skips lines that have no name. Names are lowercased so that header()
            // lookups ignore case.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing or unparsable Content-Length counts as 0, so a body is read only when its
        // length was sent.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Example: with headerEnd 40 and Content-Length 10, the buffer must hold 54 bytes (40,
        // plus 4 for the blank line, plus 10). With fewer, the headers are parsed again on the
        // next readyRead.
        if (buffer.size() < headerEnd + 4 + length)
            return;  // the body is still on its way
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        // Recorded before the handler runs, so a handler that looks at requests() sees the current
        // request as well.
        requests_.push_back(request);
        const HttpReply reply = handler_(request);
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        // A 204 reply carries no Content-Type, no Content-Length and no body.
        if (reply.status != 204) {
            response += "Content-Type: " + reply.contentType + "\r\n";
            response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        }
        response += "Connection: keep-alive\r\n\r\n";
        if (reply.status != 204)
            response += reply.body;
        socket->write(response);
    }
}

}  // namespace tovari::test
