#pragma once

#include "HostActions.h"
#include "HostViews.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQuickView>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

namespace tovari {

class AccountStore;
class Analytics;
class HostViewModel;

// The troubleshooting page at one of its sections ("screen-capture", "input-control"): the copy
// installed beside the program, else the source tree's (a build run in place); an empty address
// when neither is there.
QUrl troubleshootingPage(const QString& section);

// The host's face on the desktop: the status icon in the panel's tray, redrawn with the
// controller's icon state, and the popover as a frameless panel beside it that closes when it
// loses focus. A desktop without a tray gets the popover as an ordinary window instead, opened
// at once; closing it quits, so the host is never out of reach. Needs a QApplication on the X
// display. Main thread.
class HostShell : public QObject {
    Q_OBJECT
public:
    // `quit` ends the program (the controller's goodbye first).
    HostShell(HostViewModel& controller, AccountStore& account, Analytics& analytics, std::function<void()> quit,
              QObject* parent = nullptr);
    ~HostShell() override;

    // Shows the icon, or the window where there is no tray; whether there is a tray.
    bool show();
    // Opens the popover (beside the icon, or beside the pointer where the desktop does not say
    // where the icon is), or closes it when it is open.
    void togglePopover();
    QQuickView* popover() const { return popover_.get(); }
    // Opens the window with this identifier, or brings it forward when it is open already.
    void openWindow(const QString& identifier);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeBesideIcon();
    void updateIcon();

    HostViewModel& controller_;
    AccountStore& account_;
    Analytics& analytics_;
    std::function<void()> quit_;
    HostActions actions_;
    HostViews views_;
    std::unique_ptr<QQuickView> popover_;
    std::map<QString, std::unique_ptr<QQuickView>> windows_;
    QSystemTrayIcon tray_;
    bool hasTray_ = false;
    QElapsedTimer hiddenOnFocusLoss_;
};

}  // namespace tovari
