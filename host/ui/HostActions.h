#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tovari {

class Analytics;
class HostViewModel;
class LoginItem;

// What the host's views do when a control is used: each invokable is one control, calling the
// controller or the shell. Also the two permission checks the popover shows. Main thread.
class HostActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool screenCaptureAllowed READ screenCaptureAllowed NOTIFY permissionsChanged)
    Q_PROPERTY(bool inputTrusted READ inputTrusted NOTIFY permissionsChanged)

public:
    // What belongs to the application around the views.
    struct Shell {
        std::function<bool()> screenCaptureAllowed = [] { return true; };
        std::function<bool()> inputTrusted = [] { return true; };
        // A file the user picked to send; nothing when the choice was cancelled.
        std::function<std::optional<QString>()> chooseFile = [] { return std::nullopt; };
        // Opens (or brings forward) the window with this identifier.
        std::function<void(const QString&)> openWindow = [](const QString&) {};
        std::function<void()> quit = [] {};
        // Where each missing permission is explained, by the names the popover uses.
        QUrl screenCaptureHelp{};
        QUrl inputHelp{};
        // The "launch at login" entry; none: off, and it cannot be turned on.
        std::shared_ptr<LoginItem> loginItem{};
        Analytics* analytics = nullptr;  // outlives the actions
    };

    HostActions(HostViewModel& controller, Shell shell, QObject* parent = nullptr);

    bool screenCaptureAllowed() const { return screenCaptureAllowed_; }
    bool inputTrusted() const { return inputTrusted_; }

    // Asks both permission checks again; the popover does each time it is shown.
    Q_INVOKABLE void checkPermissions();

    Q_INVOKABLE void toggleHosting();
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();
    // Starts signing in with the texts as typed; `signInFinished` with the returned number tells
    // how it ended, always after this call has returned.
    Q_INVOKABLE int signIn(const QString& email, const QString& password);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void sendFile();
    Q_INVOKABLE void selectDisplay(double displayID);
    // "screen-capture" or "input".
    Q_INVOKABLE void openPermissionHelp(const QString& permission);
    Q_INVOKABLE void openWindow(const QString& identifier);
    Q_INVOKABLE void forgetApprovedClients();
    // Whether the program starts at login now.
    Q_INVOKABLE bool launchesAtLogin() const;
    // Turns starting at login on or off; whether it is on afterwards (on a failure, the real
    // status, which is not reported otherwise).
    Q_INVOKABLE bool setLaunchAtLogin(bool on);
    Q_INVOKABLE void setAnalyticsEnabled(bool on);
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void signInFinished(int request, bool succeeded);
    void permissionsChanged();

private:
    QCoro::Task<void> runSignIn(int request, QString email, QString password);

    HostViewModel& controller_;
    Shell shell_;
    bool screenCaptureAllowed_ = true;
    bool inputTrusted_ = true;
    int lastRequest_ = 0;
};

}  // namespace tovari
