#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace tovari::http {

// Upper bound of one request, connection included: a service that stops answering must not
// hold a sign-in or an analytics batch for ever.
inline constexpr std::chrono::milliseconds kTransferTimeout{30000};

struct Response {
    int status = 0;           // HTTP status; 0 when no answer came (network failure, time-out)
    QByteArray body;
    QString networkError;     // Qt's description when no answer came

    bool answered() const { return status != 0; }
    bool succeeded() const { return status >= 200 && status < 300; }
};

// A request for a JSON service: `Content-Type` and `Accept` set to JSON, the transfer
// time-out applied.
QNetworkRequest jsonRequest(const QUrl& url);

// Sends one request with `verb` and `body` and waits for its whole answer. Never throws;
// an unanswered request comes back with status 0. Main thread (the manager's thread).
// The manager must outlive the wait, or be cleared with `abandonPending` first.
QCoro::Task<Response> exchange(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb,
                               QByteArray body);

// Sends one request and hands its whole answer to `done` on `context`'s thread. When `context`
// goes first, `done` is never called and nothing is left behind: for fire-and-forget senders.
void send(QNetworkAccessManager& network, QNetworkRequest request, QByteArray verb, QByteArray body,
          QObject* context, std::function<void(const Response&)> done);

// Cuts every reply still in flight loose from whoever awaits it, so that destroying the
// manager resumes no coroutine into an owner that is going away.
void abandonPending(QNetworkAccessManager& network);

}  // namespace tovari::http
