#pragma once

#include "tovari/Environment.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tovari {

class AnalyticsClient;
class UserDefaults;

// Anonymous usage events, sent only after the user has opted in. Consent is off by default
// and kept in the user's preferences ("tovari.analyticsConsent"). Main thread only; the notify
// signal is emitted there (docs/engine.md).
class Analytics : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    struct Configuration {
        QString key;   // the analytics project key; empty: no analytics at all
        QString host;  // the address events are sent to

        // TOVARI_POSTHOG_KEY (used as it is, also when empty) and TOVARI_POSTHOG_HOST, else
        // the built-in defaults.
        static Configuration fromEnvironment(const Environment& environment);
    };

    // Reads the stored consent from `defaults`, and sets the client up at once when given.
    Analytics(Configuration configuration, std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);
    ~Analytics() override;

    // The process-wide instance, configured from the process environment and the user's
    // preferences on first use, which must be on the main thread.
    static Analytics& shared();

    const QString& key() const { return configuration_.key; }
    const QString& host() const { return configuration_.host; }
    bool enabled() const { return enabled_; }
    bool available() const { return !configuration_.key.isEmpty(); }

    void setEnabled(bool enabled);
    // Sends `event` when the user has consented and the client is set up; otherwise drops it.
    void track(const QString& event, const std::optional<QVariantMap>& properties = std::nullopt);

Q_SIGNALS:
    void enabledChanged();

private:
    void startClient();

    const Configuration configuration_;
    std::shared_ptr<UserDefaults> defaults_;
    std::unique_ptr<AnalyticsClient> client_;  // present once started
    bool enabled_ = false;
};

}  // namespace tovari
