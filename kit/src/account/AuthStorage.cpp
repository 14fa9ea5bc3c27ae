#include "tovari/AuthStorage.h"

#include "tovari/KeychainStore.h"

namespace tovari {

bool InMemoryAuthStorage::store(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
    return true;
}

std::optional<QByteArray> InMemoryAuthStorage::retrieve(const QString& key)
{
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(key);
    if (it == values_.cend())
        return std::nullopt;
    return *it;
}

void InMemoryAuthStorage::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

// The session is JSON text, so the keyring's text items hold it unchanged.
bool KeychainAuthStorage::store(const QString& key, const QByteArray& value)
{
    return KeychainStore::set(QString::fromUtf8(value), key);
}

std::optional<QByteArray> KeychainAuthStorage::retrieve(const QString& key)
{
    const auto text = KeychainStore::string(key);
    if (!text)
        return std::nullopt;
    return text->toUtf8();
}

void KeychainAuthStorage::remove(const QString& key)
{
    KeychainStore::remove(key);
}

}  // namespace tovari
