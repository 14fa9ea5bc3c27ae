/*
 * Two interchangeable stores of session bytes by key: one keeps them in a map in memory under a
 * mutex, the other hands them to the system keychain as UTF-8 text. The keychain store never
 * throws; it logs failures and reports them as false on store, as no value on retrieve, or not at
 * all on remove.
 */
#include "tovari/AuthStorage.h"

#include "tovari/KeychainStore.h"

#include <QLoggingCategory>

namespace tovari {
namespace {

// Messages below warning level, such as the info about an unavailable keychain, stay hidden unless
// this category is enabled.
Q_LOGGING_CATEGORY(lcSession, "tovari.keychain", QtWarningMsg)

}  // namespace

bool InMemoryAuthStorage::store(const QString& key, const QByteArray& value)
{
    std::lock_guard lock(mutex_);
    // A duplicate key overwrites the earlier value, so storing in memory always succeeds.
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
    // The value goes first and the key second.
    const Result<void> stored = KeychainStore::set(QString::fromUtf8(value), key);
    if (!stored)
        qCWarning(lcSession, "the session could not be stored: %s", qUtf8Printable(stored.error().description));
    return stored.ok();
}

std::optional<QByteArray> KeychainAuthStorage::retrieve(const QString& key)
{
    const KeychainStore::Lookup lookup = KeychainStore::string(key);
    switch (lookup.status) {
    case KeychainStore::Lookup::Status::found:
        return lookup.text.toUtf8();
    case KeychainStore::Lookup::Status::absent:
        return std::nullopt;
    case KeychainStore::Lookup::Status::unavailable:
        // An unavailable keychain is treated like a signed-out start and logged only at info
        // level.
        qCInfo(lcSession, "no stored session: %s", qUtf8Printable(lookup.description));
        return std::nullopt;
    case KeychainStore::Lookup::Status::failed:
        qCWarning(lcSession, "the stored session could not be read, and is left as it is: %s",
                  qUtf8Printable(lookup.description));
        return std::nullopt;
    }
    // Reached only if the status holds a value outside the four handled ones.
    return std::nullopt;
}

void KeychainAuthStorage::remove(const QString& key)
{
    const Result<void> removed = KeychainStore::remove(key);
    if (!removed)
        qCWarning(lcSession, "the stored session could not be removed: %s",
                  qUtf8Printable(removed.error().description));
}

}  // namespace tovari
