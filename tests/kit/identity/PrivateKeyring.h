#pragma once

// A D-Bus session bus of a test's own, and on it, when asked, a gnome-keyring or a Secret
// Service that never answers. The bus has no activatable services, so nothing can start a
// keyring behind the test's back. Locking a keyring here cannot disturb the tests that share
// the run's keyring. Everything is stopped by the process id it was started with.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gio/gio.h>

#include <chrono>

namespace tovari::test {

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Starts the bus; false, with a test failure, when it did not come up.
    bool startBus();
    const QString& address() const { return address_; }

    // A gnome-keyring whose login collection is unlocked at start. Its files live in this
    // object's scratch folder, so a restart finds what the last run stored.
    bool startKeyring();
    void stopKeyring();
    // Locks the keyring's default collection, as the user or a screen lock would.
    bool lockDefaultCollection();

    // Owns the Secret Service's name and drops every call made to it.
    bool muteSecretService();

    // An address where no bus listens.
    QString deadAddress() const { return QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-such-bus")); }

private:
    bool secretServiceIsOwned();

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
    GDBusConnection* connection_ = nullptr;
};

// Runs keychain_probe with `steps` against the bus at `busAddress`; one line per step, or a
// test failure when it hung past what the steps' keyring time-outs allow.
QStringList probe(const QString& busAddress, const QStringList& steps);

// The first word of a probe line (the outcome) and the rest (the text or the reason).
QString outcomeOf(const QString& line);
QString detailOf(const QString& line);

}  // namespace tovari::test
