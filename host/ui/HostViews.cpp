/*
 * Creates the QML views on one shared engine. The shipped fonts are registered once per process,
 * and an icon image provider is installed under "tovicon". Each view loads a file from the
 * compiled resources and gets its C++ objects as initial properties. A view that fails to load is
 * discarded and null is returned, so callers must check.
 */
#include "HostViews.h"

#include "HostActions.h"
#include "HostViewModel.h"
#include "IconProvider.h"

#include "tovari/AccountStore.h"
#include "tovari/Analytics.h"

#include <QFontDatabase>
#include <QQuickItem>

namespace tovari {

namespace {

// The rounded design travels with the program: the same letters on every machine.
void addFonts()
{
    // The function-local static runs its initialiser once, so a second `HostViews` adds no fonts
    // twice.
    static const bool added = [] {
        // A font that fails to load is ignored; the views then use whatever the system provides.
        for (const char* style : {"Regular", "Medium", "Bold"})
            QFontDatabase::addApplicationFont(QStringLiteral(":/qt/qml/TovariHost/fonts/Quicksand-%1.ttf").arg(QLatin1String(style)));
        return true;
    }();
    (void)added;
}

}  // namespace

HostViews::HostViews()
{
    addFonts();
    // The engine takes ownership of the provider, so it is not deleted here.
    engine_.addImageProvider(QStringLiteral("tovicon"), new IconProvider);
}

std::unique_ptr<QQuickView> HostViews::popover(HostViewModel& controller, AccountStore& account, HostActions& actions,
                                               bool motion)
{
    // The objects are passed as plain pointers the view does not own, so they must outlive it.
    return load(QStringLiteral("Popover.qml"), {
                                                   {QStringLiteral("model"), QVariant::fromValue<QObject*>(&controller)},
                                                   {QStringLiteral("account"), QVariant::fromValue<QObject*>(&account)},
                                                   {QStringLiteral("actions"), QVariant::fromValue<QObject*>(&actions)},
                                                   {QStringLiteral("motion"), motion},
                                               });
}

std::unique_ptr<QQuickView> HostViews::activity(HostViewModel& controller)
{
    return load(QStringLiteral("Activity.qml"), {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&controller)}});
}

std::unique_ptr<QQuickView> HostViews::settings(HostViewModel& controller, AccountStore& account, Analytics& analytics,
                                                HostActions& actions)
{
    return load(QStringLiteral("Settings.qml"), {
                                                    {QStringLiteral("model"), QVariant::fromValue<QObject*>(&controller)},
                                                    {QStringLiteral("account"), QVariant::fromValue<QObject*>(&account)},
                                                    {QStringLiteral("analytics"), QVariant::fromValue<QObject*>(&analytics)},
                                                    {QStringLiteral("actions"), QVariant::fromValue<QObject*>(&actions)},
                                                });
}

std::unique_ptr<QQuickView> HostViews::load(const QString& file, const QVariantMap& properties)
{
    // Every view shares the one engine and has no parent window.
    auto view = std::make_unique<QQuickView>(&engine_, nullptr);
    view->setColor(Qt::transparent);
    // The window takes the size of its root item, so it matches the interface's content.
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    // Set before the source, so the root object is created with these values already in place.
    view->setInitialProperties(properties);
    view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/TovariHost/") + file));
    // On a load error or a missing root object, the unique pointer destroys the half-made view.
    if (view->status() != QQuickView::Ready || !view->rootObject())
        return nullptr;
    return view;
}

}  // namespace tovari
