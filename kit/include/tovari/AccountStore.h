#pragma once

#include "tovari/BackendError.h"
#include "tovari/Environment.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tovari {

class BackendClient;
struct BackendSession;

// The host's link to the user's account on the hosted backend: email-and-password sign-in and
// sign-out, the observable signed-in state, and the account's devices.
//
// Main thread only; every operation suspends while the backend answers. Callbacks
// (docs/engine.md): the notify signals are emitted on the main thread. Failures of sign-in,
// sign-up and the device calls are thrown as `BackendError`, and then nothing has changed.
class AccountStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    // Empty when absent.
    Q_PROPERTY(QString email READ emailText NOTIFY emailChanged)

public:
    // One row of the account's device table.
    struct RegisteredDevice {
        QUuid id;
        QString deviceID;
        QString name;
        QString platform;
        std::optional<QString> revokedAt;

        bool operator==(const RegisteredDevice&) const = default;
    };

    // Reads its configuration from `environment`: TOVARI_SUPABASE_URL and TOVARI_SUPABASE_KEY
    // (else the built-in defaults) and TOVARI_MEM_SESSION (the session kept in memory only
    // when exactly "1", else in the keyring). Then refreshes, and follows every change of
    // the client's session for as long as it lives.
    explicit AccountStore(const Environment& environment, QObject* parent = nullptr);
    ~AccountStore() override;

    // The process-wide store, configured from the process environment on first use, which
    // must be on the main thread (the store is a QObject of that thread).
    static AccountStore& shared();

    bool isSignedIn() const { return isSignedIn_; }
    const std::optional<QString>& email() const { return email_; }
    QString emailText() const { return email_.value_or(QString()); }

    // Applies the client's current session; a failure to read it counts as signed out.
    QCoro::Task<void> refresh();
    QCoro::Task<void> signIn(QString email, QString password);
    // True when the account is signed in at once; false when its address must be confirmed.
    QCoro::Task<bool> signUp(QString email, QString password);
    // Never fails: a sign-out the backend could not be told of still ends the local session.
    QCoro::Task<void> signOut();

    QCoro::Task<void> registerDevice(QString deviceID, QString secret, QString name, QString platform);
    QCoro::Task<void> unregisterDevice(QString deviceID, QString secret);
    QCoro::Task<void> renameDevice(QString deviceID, QString to);
    // The account's active devices, most recently linked first.
    QCoro::Task<std::vector<RegisteredDevice>> myDevices();
    QCoro::Task<std::optional<QString>> currentAccessToken();

    // Reads the device table's answer; an error when a row lacks a required key or has a value
    // of the wrong type.
    static Result<std::vector<RegisteredDevice>> decodeDevices(const QByteArray& json);

Q_SIGNALS:
    void isSignedInChanged();
    void emailChanged();

private:
    void apply(const std::optional<BackendSession>& session);
    QCoro::Task<void> followAuthChanges();

    BackendClient* client_;
    bool isSignedIn_ = false;
    std::optional<QString> email_;
};

}  // namespace tovari
