#include "tovari/KeychainStore.h"

#include "tovari/AppInfo.h"
#include "platform/secret/GenericPasswordSchema.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>


namespace tovari::KeychainStore {

const SecretSchema* genericPasswordSchema()
{
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "app.tovari.host.GenericPassword";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "tovari.keychain", QtWarningMsg)

// Runs one libsecret call on a worker thread and waits for it at most `kTimeout`. Cancelling
// is not enough on its own: a bus that never answers holds libsecret's synchronous calls for
// the D-Bus reply time-out (25 s) whatever the GCancellable says. Past the bound the caller
// gets `fallback`; the worker, which owns everything it touches, is cancelled and finishes
// on its own.
template <typename T>
T callBounded(const char* operation, T fallback, std::function<T(GCancellable*)> call)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        GCancellable* cancellable = g_cancellable_new();
        ~Shared() { g_object_unref(cancellable); }
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call)] {
        T result = call(shared->cancellable);
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
        shared->done.notify_all();
    }).detach();

    std::unique_lock lock(shared->mutex);
    if (!shared->done.wait_for(lock, kTimeout, [&] { return shared->result.has_value(); })) {
        g_cancellable_cancel(shared->cancellable);
        qCWarning(lcKeychain, "%s: no answer from the keyring within %lld ms", operation,
                  static_cast<long long>(kTimeout.count()));
        return fallback;
    }
    return std::move(*shared->result);
}

void logError(const char* operation, GError* error)
{
    if (!error)
        return;
    qCWarning(lcKeychain, "%s: %s", operation, error->message);
    g_error_free(error);
}

}  // namespace

std::optional<QString> string(const QString& account)
{
    std::function<std::optional<QString>(GCancellable*)> lookup = [account = account.toUtf8()](GCancellable* cancellable) {
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(genericPasswordSchema(), cancellable, &error, "service",
                                                                AppInfo::kIdentifier, "account", account.constData(),
                                                                nullptr);
        logError("keyring read failed", error);
        if (!value)
            return std::optional<QString>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
        const bool valid = !decoder.hasError();
        secret_value_unref(value);
        return valid ? std::optional<QString>(std::move(text)) : std::nullopt;
    };
    return callBounded("keyring read", std::optional<QString>(), std::move(lookup));
}

bool set(const QString& value, const QString& account)
{
    std::function<bool(GCancellable*)> store = [account = account.toUtf8(), value = value.toUtf8(),
                                                label = QStringLiteral("%1 (%2)")
                                                            .arg(account, QLatin1String(AppInfo::kIdentifier))
                                                            .toUtf8()](GCancellable* cancellable) {
        // Stored as bytes so that a value is kept whole whatever it holds; replaces the item
        // with the same attributes in place, or creates it.
        SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(genericPasswordSchema(), SECRET_COLLECTION_DEFAULT,
                                                                  label.constData(), secret, cancellable, &error,
                                                                  "service", AppInfo::kIdentifier, "account",
                                                                  account.constData(), nullptr);
        secret_value_unref(secret);
        logError("keyring write failed", error);
        return stored != FALSE;
    };
    return callBounded("keyring write", false, std::move(store));
}

bool remove(const QString& account)
{
    std::function<bool(GCancellable*)> clear = [account = account.toUtf8()](GCancellable* cancellable) {
        GError* error = nullptr;
        // FALSE with no error means there was nothing to delete, which is what was asked.
        secret_password_clear_sync(genericPasswordSchema(), cancellable, &error, "service", AppInfo::kIdentifier,
                                   "account", account.constData(), nullptr);
        const bool failed = error != nullptr;
        logError("keyring delete failed", error);
        return !failed;
    };
    return callBounded("keyring delete", false, std::move(clear));
}

}  // namespace tovari::KeychainStore
