#include "HostShell.h"

#include "HostViewModel.h"
#include "LoginItem.h"
#include "TrayGlyph.h"

#include "tovari/AccountStore.h"
#include "tovari/Platform.h"
#include "tovari/ScreenSource.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>

namespace tovari {

namespace {

HostActions::Shell desktopShell(Analytics& analytics, std::function<void()> quit,
                                std::function<void(const QString&)> openWindow)
{
    return HostActions::Shell{
        .screenCaptureAllowed = [] { return static_cast<bool>(platform::captureBackend().openScreen()); },
        .inputTrusted = [] {
            const auto poster = platform::openEventPoster();
            return poster && (*poster)->isTrusted();
        },
        .chooseFile = []() -> std::optional<QString> {
            const QString path = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Send a file to your tablet"));
            if (path.isEmpty())
                return std::nullopt;
            return path;
        },
        .openWindow = std::move(openWindow),
        .quit = std::move(quit),
        .screenCaptureHelp = troubleshootingPage(QStringLiteral("screen-capture")),
        .inputHelp = troubleshootingPage(QStringLiteral("input-control")),
        .loginItem = std::make_shared<LoginItem>(),
        .analytics = &analytics,
    };
}

}  // namespace

QUrl troubleshootingPage(const QString& section)
{
    const QString name = QStringLiteral("/troubleshooting.md");
    for (const QString& folder : {QCoreApplication::applicationDirPath() + QStringLiteral("/" TOVARI_DOCS_FROM_BINDIR),
                                  QStringLiteral(TOVARI_SOURCE_DOCS)}) {
        if (QFileInfo::exists(folder + name)) {
            QUrl page = QUrl::fromLocalFile(QFileInfo(folder + name).canonicalFilePath());
            page.setFragment(section);
            return page;
        }
    }
    return {};
}

HostShell::HostShell(HostViewModel& controller, AccountStore& account, Analytics& analytics, std::function<void()> quit,
                     QObject* parent)
    : QObject(parent), controller_(controller), account_(account), analytics_(analytics), quit_(quit),
      actions_(controller, desktopShell(analytics, quit, [this](const QString& identifier) { openWindow(identifier); }))
{
    popover_ = views_.popover(controller, account, actions_);
    connect(&controller_, &HostViewModel::iconStateChanged, this, &HostShell::updateIcon);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            togglePopover();
    });
    tray_.setToolTip(QStringLiteral("Tovari"));
    updateIcon();
}

HostShell::~HostShell() = default;

bool HostShell::show()
{
    hasTray_ = QSystemTrayIcon::isSystemTrayAvailable();
    if (!popover_)
        return hasTray_;
    if (hasTray_) {
        popover_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // A panel: gone as soon as the user turns to something else.
        connect(popover_.get(), &QWindow::activeChanged, this, [this] {
            if (!popover_->isActive() && popover_->isVisible()) {
                popover_->hide();
                hiddenOnFocusLoss_.start();
            }
        });
        tray_.show();
        return true;
    }
    std::fputs("tovari-host: this desktop shows no tray icons — the Tovari window stays open instead; closing it quits\n",
               stdout);
    std::fflush(stdout);
    popover_->setTitle(QStringLiteral("Tovari"));
    popover_->installEventFilter(this);
    actions_.checkPermissions();
    popover_->show();
    return false;
}

bool HostShell::eventFilter(QObject* watched, QEvent* event)
{
    // Only the window of a desktop without a tray is watched: closing it is the way out.
    if (watched == popover_.get() && event->type() == QEvent::Close)
        quit_();
    return QObject::eventFilter(watched, event);
}

void HostShell::togglePopover()
{
    if (!popover_)
        return;
    if (popover_->isVisible()) {
        popover_->hide();
        return;
    }
    // A click on the icon while the panel is open first takes the focus away, which closes
    // the panel; that click is not one to open it again.
    if (hiddenOnFocusLoss_.isValid() && !hiddenOnFocusLoss_.hasExpired(300))
        return;
    actions_.checkPermissions();
    placeBesideIcon();
    popover_->show();
    popover_->raise();
    popover_->requestActivate();
}

void HostShell::openWindow(const QString& identifier)
{
    auto& window = windows_[identifier];
    // A closed window is made anew: the settings read the login entry's status when made.
    if (!window || !window->isVisible()) {
        window.reset();
        if (identifier == QLatin1String("tovari-activity")) {
            window = views_.activity(controller_);
            if (window)
                window->setTitle(QStringLiteral("Tovari Activity"));
        } else if (identifier == QLatin1String("tovari-settings")) {
            window = views_.settings(controller_, account_, analytics_, actions_);
            if (window)
                window->setTitle(QStringLiteral("Tovari Settings"));
        }
        if (!window)
            return;
        // Fixed to the size of its content.
        window->setMinimumSize(window->size());
        window->setMaximumSize(window->size());
    }
    if (popover_ && hasTray_)
        popover_->hide();
    window->show();
    window->raise();
    window->requestActivate();
}

void HostShell::placeBesideIcon()
{
    const QRect icon = tray_.geometry();
    // Status items over D-Bus do not say where they are drawn; the pointer that clicked is.
    const QPoint anchor = icon.isValid() ? icon.center() : QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QSize size = popover_->size();
    const int gap = 6;
    const int reach = icon.isValid() ? icon.height() / 2 : 0;
    // Below an icon in the top half of the screen, above one in the bottom half.
    int y = anchor.y() < area.center().y() ? anchor.y() + reach + gap : anchor.y() - reach - gap - size.height();
    int x = anchor.x() - size.width() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    popover_->setPosition(x, y);
}

void HostShell::updateIcon()
{
    // The desktop does not tell its panel's colour through the tray; most Linux panels are dark.
    tray_.setIcon(TrayGlyph::icon(controller_.iconState(), false));
}

}  // namespace tovari
