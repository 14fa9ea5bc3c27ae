/*
 * Ties analytics to the user's stored consent. Settings come from environment variables, with
 * build-time defaults, and the client is only created once consent is given. Changing consent
 * stores it, signals the change, and opts the client in or out; events tracked while disabled are
 * dropped.
 */
#include "tovari/Analytics.h"

#include "analytics/AnalyticsClient.h"
#include "tovari/BuildConfig.h"
#include "tovari/UserDefaults.h"

namespace tovari {

Analytics::Configuration Analytics::Configuration::fromEnvironment(const Environment& environment)
{
    Configuration configuration;
    // A value from the environment wins; the build default is used only when the environment gives
    // none.
    configuration.key = environment.value(QString::fromLatin1(EnvVar::kPosthogKey))
                            .value_or(QString::fromUtf8(BuildConfig::kDefaultAnalyticsKey));
    configuration.host = environment.value(QString::fromLatin1(EnvVar::kPosthogHost))
                             .value_or(QString::fromUtf8(BuildConfig::kDefaultAnalyticsHost));
    return configuration;
}

Analytics::Analytics(Configuration configuration, std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), configuration_(std::move(configuration)), defaults_(std::move(defaults))
{
    // Consent stored by an earlier run decides whether the client starts right away.
    enabled_ = defaults_->analyticsConsent();
    if (enabled_)
        startClient();
}

Analytics::~Analytics() = default;

Analytics& Analytics::shared()
{
    // Lives until the process ends; never destroyed after the application object.
    static Analytics* const instance =
        new Analytics(Configuration::fromEnvironment(Environment::current()), std::make_shared<UserDefaults>());
    return *instance;
}

void Analytics::startClient()
{
    // Enabling more than once keeps the one existing client.
    if (!available() || client_)
        return;
    AnalyticsClient::Configuration client;
    client.apiKey = configuration_.key;
    client.host = configuration_.host;
    client.captureApplicationLifecycleEvents = true;
    client_ = std::make_unique<AnalyticsClient>(std::move(client), *defaults_);
}

void Analytics::setEnabled(bool enabled)
{
    enabled_ = enabled;
    defaults_->setAnalyticsConsent(enabled);
    // Emitted even when the value did not change.
    Q_EMIT enabledChanged();
    if (enabled) {
        startClient();
        // The client may still be missing if available() was false.
        if (client_)
            client_->optIn();
    } else if (client_) {
        // The client object stays; opting out stops capture and drops its queued events.
        client_->optOut();
    }
}

void Analytics::track(const QString& event, const std::optional<QVariantMap>& properties)
{
    if (!enabled_ || !client_)
        return;  // nothing is kept for later: an event before consent is lost
    // Absent properties are sent as an empty map.
    client_->capture(event, properties.value_or(QVariantMap()));
}

}  // namespace tovari
