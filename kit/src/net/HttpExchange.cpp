#include "net/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace tovari::http {

QNetworkRequest jsonRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(static_cast<int>(kTransferTimeout.count()));
    return request;
}

namespace {

QNetworkReply* start(QNetworkAccessManager& network, const QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body)
{
    // GET carries no body; a custom request with an empty body would still announce one.
    return verb == "GET" ? network.get(request) : network.sendCustomRequest(request, verb, body);
}

Response read(QNetworkReply& reply)
{
    Response response;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        response.status = status.toInt();
    else
        response.networkError = reply.errorString();
    response.body = reply.readAll();
    return response;
}

}  // namespace

QCoro::Task<Response> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                               QByteArray body)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(start(network, request, verb, body),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    Response response = read(*reply);
    co_return response;
}

void send(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb, QByteArray body,
          QObject* context, std::function<void(const Response&)> done)
{
    QNetworkReply* reply = start(network, request, verb, body);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        reply->deleteLater();
        done(read(*reply));
    });
}

void abandonPending(QNetworkAccessManager& network)
{
    const auto replies = network.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        reply->disconnect();
        reply->abort();
    }
}

}  // namespace tovari::http
