/*
 * Keeps the signed-in state of one backend account (its email and whether a session exists) and
 * runs account and device operations through a BackendClient it owns. The constructor takes
 * address, key and session storage from the environment, then starts following auth changes: one
 * refresh reads the current session, and only after it does is authStateChanged connected to
 * apply. Sign-in, sign-up and sign-out each end with a refresh, so both change signals follow
 * them. Device calls go to backend functions or the devices table; the list is decoded strictly
 * and revoked devices are dropped.
 */
#include "tovari/AccountStore.h"

#include "backend/BackendClient.h"
#include "json/StrictJson.h"
#include "tovari/AuthStorage.h"
#include "tovari/BuildConfig.h"

#include <QPointer>

namespace tovari {
namespace {

const QString kDevicesTable = QStringLiteral("devices");

}  // namespace

AccountStore::AccountStore(const Environment& environment, QObject* parent) : QObject(parent)
{
    const QString address = environment.value(QString::fromLatin1(EnvVar::kSupabaseURL))
                                .value_or(QString::fromUtf8(BuildConfig::kDefaultBackendURL));
    QString key = environment.value(QString::fromLatin1(EnvVar::kSupabaseKey))
                      .value_or(QString::fromUtf8(BuildConfig::kDefaultBackendKey));
    std::shared_ptr<AuthStorage> storage;
    // The session is kept in memory when the flag is set; otherwise it goes to the keychain.
    if (environment.flag(QString::fromLatin1(EnvVar::kMemSession)))
        storage = std::make_shared<InMemoryAuthStorage>();
    else
        storage = std::make_shared<KeychainAuthStorage>();
    // An address that does not parse leaves the client unusable, and every call says why.
    client_ = new BackendClient(QUrl(address, QUrl::StrictMode), std::move(key), std::move(storage), this);
    // Not awaited: the constructor returns at the coroutine's first suspension, and the rest runs
    // later on the event loop.
    followAuthChanges();
}

AccountStore::~AccountStore() = default;

AccountStore& AccountStore::shared()
{
    // Lives until the process ends; never destroyed after the application object.
    static AccountStore* const instance = new AccountStore(Environment::current());
    return *instance;
}

QCoro::Task<void> AccountStore::followAuthChanges()
{
    // The store may be destroyed while the coroutine waits; the connection is made only if it
    // still exists.
    QPointer<AccountStore> self(this);
    co_await refresh();
    if (self)
        connect(client_, &BackendClient::authStateChanged, this, &AccountStore::apply);
}

void AccountStore::apply(const std::optional<BackendSession>& session)
{
    // Both are set, and announced, on every application, even when unchanged.
    email_ = session ? session->user.email : std::nullopt;
    Q_EMIT emailChanged();
    isSignedIn_ = session.has_value();
    Q_EMIT isSignedInChanged();
}

QCoro::Task<void> AccountStore::refresh()
{
    QPointer<AccountStore> self(this);
    std::optional<BackendSession> session;
    try {
        // A BackendError leaves the session empty, so apply below reports signed out.
        session = co_await client_->session();
    } catch (const BackendError&) {
        // No session, or one that could not be read: signed out.
    }
    if (self)
        apply(session);
}

QCoro::Task<void> AccountStore::signIn(QString email, QString password)
{
    // A failed sign-in throws to the awaiting caller and skips the refresh.
    co_await client_->signIn(std::move(email), std::move(password));
    co_await refresh();
}

QCoro::Task<bool> AccountStore::signUp(QString email, QString password)
{
    std::optional<BackendSession> session;
    // True only when the backend returned a session at once; the refresh runs either way, unless
    // signUp throws.
    session = co_await client_->signUp(std::move(email), std::move(password));
    co_await refresh();
    co_return session.has_value();
}

QCoro::Task<void> AccountStore::signOut()
{
    try {
        // Errors here are swallowed so the refresh below still runs.
        co_await client_->signOut();
    } catch (const BackendError&) {
        // Signed out here all the same; the backend's tokens run out on their own.
    }
    co_await refresh();
}

QCoro::Task<void> AccountStore::registerDevice(QString deviceID, QString secret, QString name, QString platform)
{
    // The device secret travels as the function's p_host_proof argument.
    json::Json parameters = json::Json::object();
    parameters["p_device_id"] = json::toStd(deviceID);
    parameters["p_host_proof"] = json::toStd(secret);
    parameters["p_name"] = json::toStd(name);
    parameters["p_platform"] = json::toStd(platform);
    co_await client_->callFunction(QStringLiteral("register_device"), std::move(parameters));
}

QCoro::Task<void> AccountStore::unregisterDevice(QString deviceID, QString secret)
{
    json::Json parameters = json::Json::object();
    parameters["p_device_id"] = json::toStd(deviceID);
    parameters["p_host_proof"] = json::toStd(secret);
    co_await client_->callFunction(QStringLiteral("unregister_device"), std::move(parameters));
}

QCoro::Task<void> AccountStore::renameDevice(QString deviceID, QString to)
{
    json::Json values = json::Json::object();
    values["name"] = json::toStd(to);
    // Rows are matched on the device_id column, not on the row's own id.
    co_await client_->update(kDevicesTable, std::move(values), QStringLiteral("device_id"), std::move(deviceID));
}

QCoro::Task<std::vector<AccountStore::RegisteredDevice>> AccountStore::myDevices()
{
    QByteArray rows;
    // Newest linked first; devices never linked come last.
    rows = co_await client_->select(kDevicesTable, QStringLiteral("id, device_id, name, platform, revoked_at"),
                                    QStringLiteral("linked_at.desc.nullslast"));
    auto decoded = decodeDevices(rows);
    // A decoding failure reaches the awaiting caller as a BackendError, like any other backend
    // failure.
    if (!decoded)
        throw BackendError(decoded.error());
    std::vector<RegisteredDevice> devices = std::move(decoded).value();
    // Revoked devices are dropped; the remaining ones keep the backend's order.
    std::erase_if(devices, [](const RegisteredDevice& device) { return device.revokedAt.has_value(); });
    co_return devices;
}

QCoro::Task<std::optional<QString>> AccountStore::currentAccessToken()
{
    try {
        // No session, or a failure reading it, yields nothing instead of throwing.
        const BackendSession session = co_await client_->session();
        co_return session.accessToken;
    } catch (const BackendError&) {
        co_return std::nullopt;
    }
}

Result<std::vector<AccountStore::RegisteredDevice>> AccountStore::decodeDevices(const QByteArray& json)
{
    const auto rows = json::parse(json);
    if (!rows || !rows->is_array())
        return Error{QStringLiteral("The backend's device list could not be read")};
    std::vector<RegisteredDevice> devices;
    devices.reserve(rows->size());
    for (const json::Value& row : *rows) {
        // Rows are counted from 1: a bad third row, after two good ones, reads "row 3".
        const auto unreadable = [&] {
            return Error{QStringLiteral("The backend's device list could not be read: row %1 is not a device")
                             .arg(devices.size() + 1)};
        };
        if (!row.is_object())
            return unreadable();
        json::FieldReader fields(row);
        RegisteredDevice device;
        device.id = QUuid::fromString(fields.requiredString("id"));
        device.deviceID = fields.requiredString("device_id");
        device.name = fields.requiredString("name");
        device.platform = fields.requiredString("platform");
        device.revokedAt = fields.string("revoked_at");
        // One missing or mistyped field, or an id that is not a UUID, rejects the whole list.
        if (!fields.ok() || device.id.isNull())
            return unreadable();
        devices.push_back(std::move(device));
    }
    return devices;
}

}  // namespace tovari
