#pragma once

#include <QQmlEngine>
#include <QQuickView>

#include <memory>

namespace tovari {

class AccountStore;
class Analytics;
class HostActions;
class HostViewModel;

// Builds the host's views from the interface compiled into the program: one engine with the
// shipped fonts and the symbol provider. Main thread; outlives the views it made.
class HostViews {
public:
    HostViews();

    QQmlEngine& engine() { return engine_; }

    // The popover for this controller, account and actions, sized to its content; `motion`
    // false holds the pulsing dots still (for pictures). Not shown. Empty when the interface
    // does not load; why is in the engine's warnings.
    std::unique_ptr<QQuickView> popover(HostViewModel& controller, AccountStore& account, HostActions& actions,
                                        bool motion = true);

    // The activity log of this controller, 460 × 380. Not shown; empty when it does not load.
    std::unique_ptr<QQuickView> activity(HostViewModel& controller);

    // The settings of this controller, 420 × 470.
    std::unique_ptr<QQuickView> settings(HostViewModel& controller, AccountStore& account, Analytics& analytics,
                                         HostActions& actions);

private:
    std::unique_ptr<QQuickView> load(const QString& file, const QVariantMap& properties);

    QQmlEngine engine_;
};

}  // namespace tovari
