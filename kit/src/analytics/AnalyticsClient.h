#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <chrono>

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
        std::chrono::milliseconds flushInterval{1000};
        int flushAt = 20;         // a batch goes at once when this many events wait
        int maxQueuedEvents = 1000;  // beyond this, the oldest waiting events are dropped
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
    QString distinctID();

    const Configuration configuration_;
    const QUrl batchURL_;
    UserDefaults& storage_;
    QNetworkAccessManager* network_;
    QJsonArray queue_;
    QTimer flushTimer_;
    bool optedOut_ = false;
    bool sending_ = false;
};

}  // namespace tovari
