#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>


class QNetworkAccessManager;

namespace tovari {

class UserDefaults;
namespace http {
struct Response;
}

// A small client of the analytics service's public capture API. Events are queued and sent in
// batches ({"api_key", "batch": [{"event", "properties", "timestamp", "uuid"}]}) to
// <host>/batch/, under an anonymous identifier kept in the user's preferences store; no
// person profile is made of it. A batch the service did not take for lack of an answer is
// sent again later. Main thread only.
class AnalyticsClient : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        QString apiKey;
        QString host;
        // "Application Opened" when the client is set up. The client captures no screen views.
        bool captureApplicationLifecycleEvents = false;
    };

    // Sets the client up: opted in, as the service's libraries start.
    AnalyticsClient(Configuration configuration, UserDefaults& storage, QObject* parent = nullptr);
    ~AnalyticsClient() override;

    void optIn();
    // Stops capturing and drops what waits to be sent.
    void optOut();
    bool isOptedOut() const { return optedOut_; }

    void capture(const QString& event, const QVariantMap& properties = {});

private:
    void flush();
    void send(const QJsonArray& batch);
    void delivered(const QJsonArray& batch, const http::Response& response);
    const Configuration configuration_;
    const QUrl batchURL_;
    const QString distinctID_;  // read, or made and kept, once at set-up
    QNetworkAccessManager* network_;
    QJsonArray queue_;
    QTimer flushTimer_;
    bool optedOut_ = false;
    bool sending_ = false;
};

}  // namespace tovari
