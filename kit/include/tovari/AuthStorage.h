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
// A keyring that is missing or refuses keeps nothing, so every launch begins signed out.
class KeychainAuthStorage final : public AuthStorage {
public:
    bool store(const QString& key, const QByteArray& value) override;
    std::optional<QByteArray> retrieve(const QString& key) override;
    void remove(const QString& key) override;
};

}  // namespace tovari
