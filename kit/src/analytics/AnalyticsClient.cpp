#include "analytics/AnalyticsClient.h"

#include "net/HttpExchange.h"
#include "tovari/UserDefaults.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QUuid>

namespace tovari {
namespace {

Q_LOGGING_CATEGORY(lcAnalytics, "tovari.analytics", QtWarningMsg)

// Waiting events go as one batch after this, or at once when this many wait.
constexpr std::chrono::milliseconds kFlushInterval{1000};
constexpr qsizetype kFlushAt = 20;
// Beyond this, the oldest waiting events are dropped.
constexpr qsizetype kMaxQueuedEvents = 1000;
// A batch the service did not answer is tried again after this.
constexpr std::chrono::seconds kRetryAfterFailure{30};

// The anonymous identifier of this installation: the stored one, or a new one, stored.
QString distinctID(UserDefaults& storage)
{
    QString id = storage.analyticsDistinctID();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        storage.setAnalyticsDistinctID(id);
    }
    return id;
}

QUrl batchURL(const QString& host)
{
    QUrl url(host, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty())
        return {};
    url = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    url.setPath(url.path() + QStringLiteral("/batch/"));
    return url;
}

}  // namespace

AnalyticsClient::AnalyticsClient(Configuration configuration, UserDefaults& storage, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      batchURL_(batchURL(configuration_.host)),
      distinctID_(distinctID(storage)),
      network_(new QNetworkAccessManager(this))
{
    if (batchURL_.isEmpty())
        qCWarning(lcAnalytics, "the analytics address is not a valid http or https address; nothing will be sent");
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &AnalyticsClient::flush);
    if (configuration_.captureApplicationLifecycleEvents)
        capture(QStringLiteral("Application Opened"));
}

AnalyticsClient::~AnalyticsClient() = default;

void AnalyticsClient::optIn()
{
    optedOut_ = false;
}

void AnalyticsClient::optOut()
{
    optedOut_ = true;
    queue_ = QJsonArray();
    flushTimer_.stop();
}

void AnalyticsClient::capture(const QString& event, const QVariantMap& properties)
{
    if (optedOut_ || batchURL_.isEmpty())
        return;
    QJsonObject eventProperties = QJsonObject::fromVariantMap(properties);
    eventProperties.insert(QStringLiteral("distinct_id"), distinctID_);
    eventProperties.insert(QStringLiteral("$lib"), QStringLiteral("tovari-host"));
    // Anonymous events: the service makes no person profile of the identifier.
    eventProperties.insert(QStringLiteral("$process_person_profile"), false);
    QJsonObject entry;
    entry.insert(QStringLiteral("event"), event);
    entry.insert(QStringLiteral("properties"), eventProperties);
    entry.insert(QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    // Lets the service drop the copy of an event whose batch is sent twice.
    entry.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));

    queue_.append(entry);
    while (queue_.size() > kMaxQueuedEvents)
        queue_.removeFirst();
    if (queue_.size() >= kFlushAt)
        flush();
    else if (!flushTimer_.isActive())
        flushTimer_.start(kFlushInterval);
}

void AnalyticsClient::flush()
{
    if (sending_ || queue_.isEmpty())
        return;  // a batch in flight flushes again when it is answered
    QJsonArray batch = queue_;
    queue_ = QJsonArray();
    send(std::move(batch));
}

void AnalyticsClient::send(const QJsonArray& batch)
{
    sending_ = true;
    QJsonObject body;
    body.insert(QStringLiteral("api_key"), configuration_.apiKey);
    body.insert(QStringLiteral("batch"), batch);
    // Answered on this object, or never once it is gone.
    http::send(*network_, http::jsonRequest(batchURL_), "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
               this, [this, batch](const http::Response& response) {
                   sending_ = false;
                   delivered(batch, response);
               });
}

void AnalyticsClient::delivered(const QJsonArray& batch, const http::Response& response)
{
    if (!response.answered() || response.status >= 500) {
        // Kept, in order, ahead of what came meanwhile; unless the user opted out since.
        if (!optedOut_) {
            for (qsizetype i = batch.size() - 1; i >= 0; --i)
                queue_.prepend(batch.at(i));
            while (queue_.size() > kMaxQueuedEvents)
                queue_.removeFirst();
            flushTimer_.start(kRetryAfterFailure);
        }
        qCInfo(lcAnalytics, "analytics batch not delivered (%s); trying again later",
               qUtf8Printable(response.answered() ? QString::number(response.status) : response.networkError));
        return;
    }
    if (!response.succeeded())
        qCWarning(lcAnalytics, "the analytics service refused a batch of %lld events (HTTP %d)",
                  static_cast<long long>(batch.size()), response.status);
    if (!queue_.isEmpty() && !flushTimer_.isActive())
        flushTimer_.start(kFlushInterval);
}

}  // namespace tovari
