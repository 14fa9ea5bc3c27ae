#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <mutex>
#include <optional>

namespace tovari {

// Where the backend client keeps its signed-in session: bytes under text keys. The client
// may call it from any thread.
class AuthStorage {
public:
    virtual ~AuthStorage() = default;

    // Stores `value` under `key`, replacing what was there; whether it was kept.
    virtual bool store(const QString& key, const QByteArray& value) = 0;
    // What is stored under `key`. Nothing both when none is stored and when the storage could
    // not be read (the reason is logged): nothing is therefore no proof that none is stored, and
    // a caller must not remove or overwrite `key` on that account alone. The backend client
    // complies: a start that reads nothing begins signed out and writes nothing; only a new
    // sign-in replaces the stored session, and only a session that was read and then proved
    // unusable, was refused by the service or was signed out is removed.
    virtual std::optional<QByteArray> retrieve(const QString& key) = 0;
    virtual void remove(const QString& key) = 0;
};

// A session that must not outlive the process. Every operation holds the lock throughout.
class InMemoryAuthStorage final : public AuthStorage {
public:
    bool store(const QString& key, const QByteArray& value) override;
    std::optional<QByteArray> retrieve(const QString& key) override;
    void remove(const QString& key) override;

private:
    std::mutex mutex_;
    QMap<QString, QByteArray> values_;
};

// The session kept in the user's keyring: one item per key, under the application identifier.
// A keyring that is missing or refuses keeps nothing, so every launch begins signed out. A
// keyring that is there but cannot be read (locked, refusing, not answering) leaves the stored
// session where it is: that launch begins signed out, and a later one finds the session again.
class KeychainAuthStorage final : public AuthStorage {
public:
    bool store(const QString& key, const QByteArray& value) override;
    std::optional<QByteArray> retrieve(const QString& key) override;
    void remove(const QString& key) override;
};

}  // namespace tovari
