/*
 * Checks that analytics events reach the capture endpoint only once the user has consented. A
 * local HTTP test server stands in for the service and records each batch; received() unpacks
 * batches into single events and checks the method, path and key of every request on the way.
 * Consent and the anonymous identifier are kept by UserDefaults in settings.ini in a temporary
 * folder, and defaults() opens a new object on that file on each call, so tests read what
 * Analytics stored. Sending happens later, so tests run the event loop: waitForEvent for an event
 * that must arrive, runEventLoopFor for a fixed time before asserting that nothing came.
 */
#include "tovari/Analytics.h"

#include "tovari/UserDefaults.h"

#include "EventLoop.h"
#include "HttpTestServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace tovari {
namespace {

using std::chrono::milliseconds;

// Every request's api_key must equal this key, as received() checks.
const QString kKey = QStringLiteral("phc_test_project_key_0123456789abcdefghijklmnopqr");

// The analytics service's capture endpoint, recording every batch it is sent.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    std::shared_ptr<UserDefaults> defaults() const
    {
        // A new object on the same file on each call, so it shows what Analytics wrote to the
        // settings and not an object shared with it.
        return std::make_shared<UserDefaults>(folder_.filePath(QStringLiteral("settings.ini")));
    }

    std::unique_ptr<Analytics> makeAnalytics(QString key = kKey)
    {
        // The host is the test server's address, so every event sent lands in service_.
        return std::make_unique<Analytics>(Analytics::Configuration{std::move(key), service_.url().toString()},
                                           defaults());
    }

    // Every event the service has received, in order.
    QList<QJsonObject> received() const
    {
        QList<QJsonObject> events;
        for (const test::HttpRequest& request : service_.requests()) {
            // These checks run for every request received, so a request with another method, path
            // or key fails the test.
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, QStringLiteral("/batch/"));
            EXPECT_EQ(body.value(QStringLiteral("api_key")).toString(), kKey);
            for (const QJsonValue& event : body.value(QStringLiteral("batch")).toArray())
                events << event.toObject();
        }
        return events;
    }

    QStringList receivedNames() const
    {
        QStringList names;
        for (const QJsonObject& event : received())
            names << event.value(QStringLiteral("event")).toString();
        return names;
    }

    bool waitForEvent(const QString& name) const
    {
        // Sending is not immediate, so received events are checked repeatedly for up to ten
        // seconds.
        return test::waitUntil([&] { return receivedNames().contains(name); }, milliseconds(10000));
    }

    QTemporaryDir folder_;
    // Every request gets a 200 with a small JSON status body.
    test::HttpTestServer service_{[](const test::HttpRequest&) { return test::HttpReply{200, R"({"status":1})"}; }};
};

TEST_F(AnalyticsTest, AFreshInstallationSendsNothing)
{
    auto analytics = makeAnalytics();
    // Without stored consent the client is off, yet available because the key is not empty.
    EXPECT_FALSE(analytics->enabled());
    EXPECT_TRUE(analytics->available());
    analytics->track(QStringLiteral("host_signed_in"));
    analytics->setEnabled(false);  // withdrawing what was never given sets nothing up
    analytics->track(QStringLiteral("host_device_approved"));
    // The 1.5 s give any pending send time to arrive before asserting that none did.
    test::runEventLoopFor(milliseconds(1500));
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AnalyticsTest, ConsentSendsLaterEventsWithTheirProperties)
{
    auto analytics = makeAnalytics();
    analytics->track(QStringLiteral("host_signed_in"));  // before consent: lost
    analytics->setEnabled(true);
    EXPECT_TRUE(analytics->enabled());
    EXPECT_TRUE(defaults()->analyticsConsent());
    analytics->track(QStringLiteral("host_file_transfer"), QVariantMap{{QStringLiteral("direction"), QStringLiteral("send")}});

    ASSERT_TRUE(waitForEvent(QStringLiteral("host_file_transfer")));
    EXPECT_FALSE(receivedNames().contains(QStringLiteral("host_signed_in")));
    // Starting the client after consent also sends an "Application Opened" event.
    EXPECT_TRUE(receivedNames().contains(QStringLiteral("Application Opened")));
    const QJsonObject event = received().constLast();
    const QJsonObject properties = event.value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(properties.value(QStringLiteral("direction")).toString(), QStringLiteral("send"));
    const QString distinctID = properties.value(QStringLiteral("distinct_id")).toString();
    EXPECT_FALSE(distinctID.isEmpty());
    // The distinct_id in events equals the one stored in the settings.
    EXPECT_EQ(distinctID, defaults()->analyticsDistinctID()) << "the anonymous identifier is kept";
    // The timestamp must parse as ISO 8601 with milliseconds.
    EXPECT_TRUE(QDateTime::fromString(event.value(QStringLiteral("timestamp")).toString(), Qt::ISODateWithMs).isValid());
}

TEST_F(AnalyticsTest, WithdrawnConsentDropsLaterEvents)
{
    auto analytics = makeAnalytics();
    analytics->setEnabled(true);
    analytics->track(QStringLiteral("host_session_connected"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("host_session_connected")));

    analytics->setEnabled(false);
    // Withdrawal is written to the settings at once.
    EXPECT_FALSE(defaults()->analyticsConsent());
    analytics->track(QStringLiteral("host_device_approved"));
    test::runEventLoopFor(milliseconds(1500));
    EXPECT_FALSE(receivedNames().contains(QStringLiteral("host_device_approved")));

    // Given again, in the same process: the client is opted in again, not set up twice.
    analytics->setEnabled(true);
    analytics->track(QStringLiteral("host_device_approved"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("host_device_approved")));
    // One "Application Opened" across both consents shows the client was started only once.
    EXPECT_EQ(receivedNames().count(QStringLiteral("Application Opened")), 1);
}

TEST_F(AnalyticsTest, StoredConsentStartsTheClientAtCreation)
{
    // Consent is stored before the object exists, as if given in an earlier run.
    defaults()->setAnalyticsConsent(true);
    auto analytics = makeAnalytics();
    EXPECT_TRUE(analytics->enabled());
    analytics->track(QStringLiteral("host_device_approved"));
    EXPECT_TRUE(waitForEvent(QStringLiteral("host_device_approved")));
}

TEST_F(AnalyticsTest, AnEmptyKeyNeverStartsTheClient)
{
    defaults()->setAnalyticsConsent(true);
    auto analytics = makeAnalytics(QString());
    // With an empty key the client is unavailable, yet enabled reports the stored consent.
    EXPECT_FALSE(analytics->available());
    EXPECT_TRUE(analytics->enabled());
    analytics->track(QStringLiteral("host_signed_in"));
    analytics->setEnabled(false);
    analytics->setEnabled(true);
    // Toggling still writes the consent flag even though nothing can be sent.
    EXPECT_TRUE(defaults()->analyticsConsent()) << "the flag is still stored";
    analytics->track(QStringLiteral("host_signed_in"));
    test::runEventLoopFor(milliseconds(1500));
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AnalyticsTest, TheEnvironmentOverridesKeyAndHost)
{
    // TOVARI_POSTHOG_KEY and TOVARI_POSTHOG_HOST give the key and the address to send to.
    const auto configuration = Analytics::Configuration::fromEnvironment(Environment(
        {{QStringLiteral("TOVARI_POSTHOG_KEY"), kKey}, {QStringLiteral("TOVARI_POSTHOG_HOST"), service_.url().toString()}}));
    EXPECT_EQ(configuration.key, kKey);
    Analytics analytics(configuration, defaults());
    analytics.setEnabled(true);
    analytics.track(QStringLiteral("host_signed_in"));
    EXPECT_TRUE(waitForEvent(QStringLiteral("host_signed_in")));

    // A variable set to empty gives an empty key, and so an unavailable client.
    const auto empty = Analytics::Configuration::fromEnvironment(Environment({{QStringLiteral("TOVARI_POSTHOG_KEY"), QString()}}));
    EXPECT_TRUE(empty.key.isEmpty()) << "an empty key is used as it is";
}

}  // namespace
}  // namespace tovari
