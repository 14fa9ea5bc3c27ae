/*
 * Renders the host popover in four scenes, plus the settings window, into PNG files. Each picture
 * comes from a fresh controller whose collaborators are in-process stubs. runSnapshots builds one
 * account store, one analytics object and one clock over a temporary folder. For each picture it
 * makes a controller from isolated(), shows a scene, builds the view, and lets writePicture grab
 * it twice. It returns the names of the files it saved.
 */
#include "Snapshots.h"

#include "HostActions.h"
#include "HostViewModel.h"
#include "HostViews.h"

#include "tovari/AccountStore.h"
#include "tovari/KeychainStore.h"
#include "tovari/PeerConnectionFactory.h"
#include "tovari/ScreenSource.h"
#include "tovari/Analytics.h"
#include "tovari/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

#include <map>

namespace tovari {

namespace {

// A clipboard that never changes and never holds text; anything written to it is dropped.
class NoPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return 0; }
    std::optional<QString> string() const override { return std::nullopt; }
    void setString(const QString&) override {}
};

// A controller that reaches nothing outside the process: no display, keyring, sound or network.
HostViewModel::Collaborators isolated(AccountStore& account, Analytics& analytics, Clock& clock, const QString& scratch)
{
    // Both lambdas share this map through the shared pointer, so a secret one controller writes is
    // found by its later reads. Each call makes a new map, so controllers never share a secret.
    auto keyring = std::make_shared<std::map<QString, QString>>();
    // The environment is empty, so nothing set in the process environment reaches these
    // controllers. Their preferences file lives in the scratch folder.
    return HostViewModel::Collaborators{
        .environment = Environment(QMap<QString, QString>{}),
        .account = &account,
        .analytics = &analytics,
        .defaults = std::make_shared<UserDefaults>(QDir(scratch).filePath(QStringLiteral("defaults.ini"))),
        .secretStorage =
            DeviceIdentity::SecretStorage{
                .read = [keyring](const QString& name) {
                    const auto it = keyring->find(name);
                    // A name never written reads as absent, not as a keyring failure.
                    return it == keyring->end() ? KeychainStore::Lookup::absent() : KeychainStore::Lookup::found(it->second);
                },
                .write = [keyring](const QString& value, const QString& name) {
                    (*keyring)[name] = value;
                    // Writes always succeed, so a new secret counts as stored.
                    return Result<void>();
                },
            },
        .pasteboard = std::make_shared<NoPasteboard>(),
        .openEventPoster = []() -> Result<std::unique_ptr<EventPoster>> { return Error{QStringLiteral("no input here")}; },
        .capture = ScreenCapturer::Backend{
            .openScreen = []() -> Result<std::unique_ptr<capture::ScreenSource>> { return Error{QStringLiteral("no screen here")}; },
            .recordSound = nullptr,
        },
        .makeFactory = [](std::shared_ptr<AudioDevice>) { return std::shared_ptr<PeerConnectionFactory>(); },
        .clock = &clock,
        .downloadFolders = [] { return QStringList(); },
        .openURL = [](const QUrl&) {},
        .computerName = QStringLiteral("computer"),
    };
}

bool writePicture(QQuickView& view, const QString& path)
{
    // The layouts settle during the first frame and the view then takes the popover's height;
    // the second frame is drawn at that size.
    view.grabWindow();
    // Handling events between the two grabs lets the resize caused by the first frame take effect
    // before the second.
    QCoreApplication::processEvents();
    const QImage picture = view.grabWindow();
    // A null grab or a failed save returns false, and the caller leaves that file out of its list.
    return !picture.isNull() && picture.save(path, "PNG");
}

}  // namespace

QStringList runSnapshots(const QString& folder)
{
    // Without a usable scratch folder nothing is drawn and the list is empty.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return {};
    // The session stays in memory; with no backend named, the store never connects.
    AccountStore account(Environment(QMap<QString, QString>{{QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")}}));
    // The configuration is default-constructed, so its key is empty and analytics is unavailable.
    // Consent is read from a file in the scratch folder.
    Analytics analytics(Analytics::Configuration{}, std::make_shared<UserDefaults>(scratch.filePath(QStringLiteral("analytics.ini"))));
    SystemClock clock;
    HostViews views;

    struct Case {
        const char* name;
        HostViewModel::Scene scene;
    };
    // The idle case uses a default-constructed scene; the others set only the fields they need.
    const Case cases[] = {
        {"idle", {}},
        {"waiting", {.isRunning = true, .status = QStringLiteral("Waiting for client…")}},
        {"approval",
         {.isRunning = true,
          .status = QStringLiteral("Approve new device?"),
          .pendingApproval = true,
          .pendingClientEmail = QStringLiteral("sam@example.org")}},
        {"streaming", {.isRunning = true, .status = QStringLiteral("Peer: connected"), .framesSent = 240}},
    };
    QStringList written;
    for (const Case& c : cases) {
        // A new controller for every case keeps one scene's state from carrying into the next. The
        // account, analytics and clock are shared by all cases.
        HostViewModel controller(isolated(account, analytics, clock, scratch.path()));
        controller.showScene(c.scene);
        HostActions actions(controller, HostActions::Shell{});
        const auto view = views.popover(controller, account, actions, false);
        // A view that could not be built produces no file, and the loop moves on.
        if (!view)
            continue;
        // For example, the case "approval" becomes popover-approval.png.
        const QString name = QStringLiteral("popover-%1.png").arg(QLatin1String(c.name));
        if (writePicture(*view, QDir(folder).filePath(name)))
            written.append(name);
    }
    {
        HostViewModel controller(isolated(account, analytics, clock, scratch.path()));
        // The settings window is drawn with hosting shown as running.
        controller.showScene({.isRunning = true});
        HostActions actions(controller, HostActions::Shell{});
        const auto view = views.settings(controller, account, analytics, actions);
        const QString name = QStringLiteral("settings.png");
        // Only the bare file name is recorded, not the path inside folder.
        if (view && writePicture(*view, QDir(folder).filePath(name)))
            written.append(name);
    }
    return written;
}

}  // namespace tovari
