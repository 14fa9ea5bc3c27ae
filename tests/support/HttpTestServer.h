#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tovari::test {

struct HttpRequest {
    QByteArray method;
    QString path;                       // percent-decoded
    QUrlQuery query;                    // as sent; read values with `queryValue`
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    // A query value fully decoded, or a null text when the key is absent.
    QString queryValue(const QString& key) const;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// A small HTTP/1.1 server on 127.0.0.1 for tests: keep-alive connections, requests with a
// Content-Length body, every request recorded and answered by one handler on the main thread.
class HttpTestServer : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit HttpTestServer(Handler handler, QObject* parent = nullptr);
    ~HttpTestServer() override;

    // http://127.0.0.1:<port>
    QUrl url() const;
    const std::vector<HttpRequest>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket);

    Handler handler_;
    QTcpServer* server_;
    QMap<QTcpSocket*, QByteArray> pending_;
    std::vector<HttpRequest> requests_;
};

}  // namespace tovari::test
