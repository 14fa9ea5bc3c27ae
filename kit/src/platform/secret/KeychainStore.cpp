#include "tovari/KeychainStore.h"

#include "tovari/AppInfo.h"
#include "platform/secret/BoundedCall.h"
#include "platform/secret/GenericPasswordSchema.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <string>

namespace tovari::secret {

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

}  // namespace tovari::secret

namespace tovari::KeychainStore {

using secret::callBounded;
using secret::genericPasswordSchema;


namespace {

Q_LOGGING_CATEGORY(lcKeychain, "tovari.keychain", QtWarningMsg)

// The one thread every keyring call runs on, in the order asked. Never destroyed: destroying
// a SerialQueue joins its thread, and a call hung in D-Bus would then hold up the end of the
// process for the D-Bus reply time-out. The thread ends with the process.
SerialQueue& keyringQueue()
{
    static SerialQueue* const queue = new SerialQueue(std::string(AppInfo::kIdentifier) + ".keyring");
    return *queue;
}

QString timedOut()
{
    return QStringLiteral("The keyring did not answer within %1 s").arg(kTimeout.count() / 1000.0);
}

// Why a keyring call did not succeed. Only "nobody owns the Secret Service's name and nothing
// can be started for it" means that there is no keyring; everything else is a keyring that is
// there and did not do what was asked.
struct Problem {
    bool unavailable = false;
    QString description;
};

Problem problemOf(GError* error, const char* operation)
{
    const QString message = QString::fromUtf8(error->message);
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return {true, QStringLiteral("No Secret Service keyring runs on the session bus (%1)").arg(message)};
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return {false, QStringLiteral("The keyring is locked (%1)").arg(message)};
    return {false, QStringLiteral("The keyring %1 failed: %2").arg(QLatin1String(operation), message)};
}

// Takes and frees `error`.
Problem takeProblem(GError* error, const char* operation)
{
    Problem problem = problemOf(error, operation);
    g_error_free(error);
    return problem;
}

Problem lockedItem()
{
    return {false, QStringLiteral("The keyring is locked; unlock it and try again")};
}

// The Secret Service of the session bus (a reference the caller releases), or why there is
// none. The bus itself is asked first, so that "no session bus" is told apart from a bus
// connection that failed half-way through a keyring call.
SecretService* openService(GCancellable* cancellable, Problem& problem, const char* operation)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
    if (!bus) {
        problem = {true, QStringLiteral("No D-Bus session bus (%1)").arg(QString::fromUtf8(error->message))};
        g_error_free(error);
        return nullptr;
    }
    g_object_unref(bus);  // shared per process: libsecret takes the same connection
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
    if (!service)
        problem = takeProblem(error, operation);
    return service;
}

GHashTable* itemAttributes(const QByteArray& account)
{
    return secret_attributes_build(genericPasswordSchema(), "service", AppInfo::kIdentifier, "account",
                                   account.constData(), nullptr);
}

// Every item under `account` (owned; free with g_list_free_full(…, g_object_unref)), locked
// ones included but not unlocked: unlocking asks the user, who could not answer within the
// bound. The service is opened for this one search; the items keep what they need of it.
GList* findItems(const QByteArray& account, SecretSearchFlags load, GCancellable* cancellable, Problem& problem,
                 const char* operation)
{
    SecretService* service = openService(cancellable, problem, operation);
    if (!service)
        return nullptr;
    GHashTable* attributes = itemAttributes(account);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, genericPasswordSchema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | load), cancellable, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error) {
        problem = takeProblem(error, operation);
        g_list_free_full(items, g_object_unref);
        return nullptr;
    }
    return items;
}

Lookup lookupItem(const QByteArray& account, GCancellable* cancellable)
{
    Problem problem;
    GList* items = findItems(account, SECRET_SEARCH_LOAD_SECRETS, cancellable, problem, "read");
    if (!problem.description.isEmpty())
        return problem.unavailable ? Lookup::unavailable(problem.description) : Lookup::failed(problem.description);
    if (!items)
        return Lookup::absent();

    // An item found but locked, or unlocked without its secret, is there and unreadable: never
    // "absent". The first one that can be read wins, as a plain lookup would have it.
    Lookup result = Lookup::failed(lockedItem().description);
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (secret_item_get_locked(item))
            continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            result = Lookup::failed(QStringLiteral("The keyring gave the item “%1” without its secret")
                                        .arg(QString::fromUtf8(account)));
            continue;
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        QStringDecoder decoder(QStringDecoder::Utf8);
        QString text = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
        const bool valid = !decoder.hasError();
        secret_value_unref(value);
        result = valid ? Lookup::found(std::move(text))
                       : Lookup::failed(QStringLiteral("The keyring item “%1” is not UTF-8 text")
                                            .arg(QString::fromUtf8(account)));
        break;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

Result<void> storeItem(const QByteArray& account, const QByteArray& value, const QByteArray& label,
                       GCancellable* cancellable)
{
    Problem problem;
    SecretService* service = openService(cancellable, problem, "write");
    if (!service)
        return Error{problem.description};
    // libsecret answers a locked collection with an unlock prompt, which nobody could answer
    // within the bound; it is refused here instead, as reads refuse locked items.
    GError* error = nullptr;
    if (SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, cancellable, &error)) {
        const bool locked = secret_collection_get_locked(collection);
        g_object_unref(collection);
        if (locked) {
            g_object_unref(service);
            return Error{lockedItem().description};
        }
    } else if (error) {
        g_object_unref(service);
        return Error{takeProblem(error, "write").description};
    }
    // Stored as bytes so that a value is kept whole whatever it holds; replaces the item with
    // the same attributes in place, or creates it.
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "text/plain");
    GHashTable* attributes = itemAttributes(account);
    const gboolean stored = secret_service_store_sync(service, genericPasswordSchema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.constData(), secret,
                                                      cancellable, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(secret);
    g_object_unref(service);
    if (error)
        return Error{takeProblem(error, "write").description};
    if (!stored)
        return Error{QStringLiteral("The keyring did not store the item")};
    return {};
}

Result<void> deleteItems(const QByteArray& account, GCancellable* cancellable)
{
    Problem problem;
    GList* items = findItems(account, SECRET_SEARCH_NONE, cancellable, problem, "delete");
    // A locked item cannot be deleted; libsecret's own clear skips it and reports nothing.
    bool locked = false;
    for (GList* it = items; it && problem.description.isEmpty(); it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        GError* error = nullptr;
        if (secret_item_delete_sync(item, cancellable, &error))
            continue;
        problem = error ? takeProblem(error, "delete")
                        : Problem{false, QStringLiteral("The keyring did not delete the item")};
    }
    g_list_free_full(items, g_object_unref);
    if (!problem.description.isEmpty())
        return Error{problem.description};
    if (locked)
        return Error{lockedItem().description};
    return {};
}

}  // namespace

Lookup string(const QString& account)
{
    auto lookup = callBounded<Lookup>(keyringQueue(), kTimeout,
                                      [account = account.toUtf8()](GCancellable* cancellable) {
                                          return lookupItem(account, cancellable);
                                      });
    if (!lookup)
        lookup = Lookup::failed(timedOut());
    if (lookup->status == Lookup::Status::unavailable || lookup->status == Lookup::Status::failed)
        qCDebug(lcKeychain, "read of %s: %s", qUtf8Printable(account), qUtf8Printable(lookup->description));
    return std::move(*lookup);
}

Result<void> set(const QString& value, const QString& account)
{
    const QByteArray label = QStringLiteral("%1 (%2)").arg(account, QLatin1String(AppInfo::kIdentifier)).toUtf8();
    auto stored = callBounded<Result<void>>(
        keyringQueue(), kTimeout,
        [account = account.toUtf8(), value = value.toUtf8(), label](GCancellable* cancellable) {
            return storeItem(account, value, label, cancellable);
        });
    if (!stored)
        stored = Error{timedOut()};
    if (!stored->ok())
        qCDebug(lcKeychain, "write of %s: %s", qUtf8Printable(account), qUtf8Printable(stored->error().description));
    return std::move(*stored);
}

Result<void> remove(const QString& account)
{
    auto removed = callBounded<Result<void>>(keyringQueue(), kTimeout,
                                             [account = account.toUtf8()](GCancellable* cancellable) {
                                                 return deleteItems(account, cancellable);
                                             });
    if (!removed)
        removed = Error{timedOut()};
    if (!removed->ok())
        qCDebug(lcKeychain, "delete of %s: %s", qUtf8Printable(account), qUtf8Printable(removed->error().description));
    return std::move(*removed);
}

}  // namespace tovari::KeychainStore
