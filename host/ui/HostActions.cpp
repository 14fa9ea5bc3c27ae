/*
 * Turns each control of the host's views into a call on the view model or the shell. It keeps the
 * last answers of both permission checks and signals only when one changes. Each sign-in gets a
 * rising number, and its outcome returns as a queued signal carrying that number.
 */
#include "HostActions.h"

#include "HostViewModel.h"
#include "LoginItem.h"

#include "tovari/Analytics.h"

#include <QPointer>

namespace tovari {

HostActions::HostActions(HostViewModel& controller, Shell shell, QObject* parent)
    : QObject(parent), controller_(controller), shell_(std::move(shell))
{
    // Checks at once, so the two properties hold the shell's real answers before any view reads
    // them.
    checkPermissions();
}

void HostActions::checkPermissions()
{
    const bool capture = shell_.screenCaptureAllowed();
    const bool input = shell_.inputTrusted();
    // Views are told nothing when both answers are unchanged.
    if (capture == screenCaptureAllowed_ && input == inputTrusted_)
        return;
    screenCaptureAllowed_ = capture;
    inputTrusted_ = input;
    Q_EMIT permissionsChanged();
}

void HostActions::toggleHosting()
{
    if (controller_.isRunning())
        controller_.stop();
    else
        controller_.start();
}

void HostActions::approve()
{
    controller_.approvePending();
}

void HostActions::deny()
{
    controller_.denyPending();
}

int HostActions::signIn(const QString& email, const QString& password)
{
    // Numbers start at 1 and rise with each call, so a view can tell a late result from an earlier
    // attempt apart from its own.
    const int request = ++lastRequest_;
    // The task is not kept; the number goes back to the caller at once.
    runSignIn(request, email, password);
    return request;
}

QCoro::Task<void> HostActions::runSignIn(int request, QString email, QString password)
{
    // Guards against the actions being destroyed while the sign-in is awaited; then no signal is
    // sent.
    QPointer<HostActions> self(this);
    bool succeeded = true;
    try {
        co_await controller_.signIn(std::move(email), std::move(password));
    } catch (...) {
        // The form shows one fixed message whatever went wrong.
        succeeded = false;
    }
    // Queued: a sign-in that fails at once still ends after the caller has its number.
    if (self) {
        QMetaObject::invokeMethod(
            self, [self, request, succeeded] { Q_EMIT self->signInFinished(request, succeeded); },
            Qt::QueuedConnection);
    }
}

void HostActions::signOut()
{
    controller_.signOut();
}

void HostActions::sendFile()
{
    // A cancelled choice and an empty path both send nothing.
    if (const auto path = shell_.chooseFile(); path && !path->isEmpty())
        controller_.sendFile(*path);
}

void HostActions::selectDisplay(double displayID)
{
    // The view passes numbers as doubles, so the identifier is narrowed to 32 bits here.
    controller_.selectDisplay(static_cast<std::uint32_t>(displayID));
}

void HostActions::openPermissionHelp(const QString& permission)
{
    // Any name other than "input" opens the screen capture page. An invalid address, as when no
    // page was found, opens nothing.
    const QUrl& help = permission == QLatin1String("input") ? shell_.inputHelp : shell_.screenCaptureHelp;
    if (help.isValid())
        controller_.openURL(help.toString());
}

void HostActions::openWindow(const QString& identifier)
{
    shell_.openWindow(identifier);
}

void HostActions::forgetApprovedClients()
{
    controller_.forgetApprovedClients();
}

bool HostActions::launchesAtLogin() const
{
    return shell_.loginItem && shell_.loginItem->isEnabled();
}

bool HostActions::setLaunchAtLogin(bool on)
{
    // On success, returns the requested state. On failure, asks the item again. With no login
    // item, the answer is false.
    if (shell_.loginItem && shell_.loginItem->setEnabled(on))
        return on;
    return launchesAtLogin();
}

void HostActions::setAnalyticsEnabled(bool on)
{
    if (shell_.analytics)
        shell_.analytics->setEnabled(on);
}

void HostActions::quit()
{
    shell_.quit();
}

}  // namespace tovari
