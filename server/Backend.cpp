#include "Backend.h"

#include "Passwords.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace tovari::server {
namespace {

void print(FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toUtf8().constData());
    std::fflush(stream);
}

// A new account's password: the first line of `input`, or, when that is a terminal or gives
// nothing, a made-up one (then `madeUp` is set so the caller shows it once).
QString passwordFrom(FILE* input, bool& madeUp)
{
    madeUp = false;
    if (!isatty(fileno(input))) {
        QFile file;
        if (file.open(input, QIODevice::ReadOnly)) {
            const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
            if (!line.isEmpty())
                return line;
        }
    }
    madeUp = true;
    return QString::fromLatin1(randomToken(12));
}

QString isoTime(std::int64_t milliseconds)
{
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).toString(Qt::ISODate);
}

}  // namespace

Result<Backend> Backend::open(const ServerOptions& options)
{
    Backend backend;
    auto folder = DataFolder::open(options.dataFolder);
    if (!folder)
        return folder.error();
    backend.folder = std::make_unique<DataFolder>(std::move(*folder));
    auto apiKey = backend.folder->secret(QString::fromLatin1(kApiKeyFile));
    if (!apiKey)
        return apiKey.error();
    backend.apiKey = *apiKey;
    QByteArray signingKey = options.signingKey;
    if (signingKey.isEmpty()) {
        auto kept = backend.folder->secret(QString::fromLatin1(kSigningKeyFile));
        if (!kept)
            return kept.error();
        signingKey = *kept;
    }
    auto database = options.databaseURL.isEmpty()
                        ? Database::openSqlite(backend.folder->filePath(QString::fromLatin1(kDatabaseFile)))
                        : Database::openPostgres(options.databaseURL);
    if (!database)
        return database.error();
    backend.database = std::move(*database);
    backend.accounts = std::make_unique<Accounts>(*backend.database, AccessTokens(signingKey), options.tokenLifetime,
                                                  options.refreshReuseWindow);
    return backend;
}

int runCommand(const QStringList& command, Backend& backend, FILE* input, FILE* output, FILE* errors)
{
    Accounts& accounts = *backend.accounts;
    const QString verb = command.mid(0, 2).join(QLatin1Char(' '));
    const auto fail = [&](const QString& what) {
        print(errors, QStringLiteral("tovari-server: ") + what);
        return 1;
    };
    if (command.first() == QLatin1String("key")) {
        print(output, QString::fromLatin1(backend.apiKey));
        return 0;
    }
    if (verb == QLatin1String("user add")) {
        bool madeUp = false;
        const QString password = passwordFrom(input, madeUp);
        if (password.size() < 6)
            return fail(QStringLiteral("the password must have at least 6 characters"));
        const auto hash = passwords::hash(password);
        if (!hash)
            return fail(QStringLiteral("the password could not be hashed"));
        auto added = accounts.addAccount(command.at(2), *hash);
        if (!added)
            return fail(added.error().description);
        if (!*added)
            return fail(QStringLiteral("an account with that address exists already"));
        print(output, QStringLiteral("added %1").arg((*added)->email));
        if (madeUp)
            print(output, QStringLiteral("password: ") + password);
        return 0;
    }
    if (verb == QLatin1String("user list")) {
        auto all = accounts.allAccounts();
        if (!all)
            return fail(all.error().description);
        for (const Account& account : *all)
            print(output, QStringLiteral("%1\t%2\t%3").arg(account.email, account.id, isoTime(account.createdAt * 1000)));
        return 0;
    }
    if (verb == QLatin1String("user remove")) {
        auto removed = accounts.removeAccount(command.at(2));
        if (!removed)
            return fail(removed.error().description);
        if (!*removed)
            return fail(QStringLiteral("no account has that address"));
        print(output, QStringLiteral("removed %1").arg(command.at(2).toLower()));
        return 0;
    }
    if (verb == QLatin1String("device list")) {
        auto all = accounts.allDevices();
        if (!all)
            return fail(all.error().description);
        for (const DeviceRow& device : *all)
            print(output, QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6")
                              .arg(device.id, device.deviceID, device.ownerEmail, device.name, device.platform,
                                   device.revokedAt ? QStringLiteral("revoked ") + isoTime(*device.revokedAt)
                                                    : QStringLiteral("active")));
        return 0;
    }
    if (verb == QLatin1String("device revoke")) {
        auto revoked = accounts.revokeDevice(command.at(2));
        if (!revoked)
            return fail(revoked.error().description);
        if (!*revoked)
            return fail(QStringLiteral("no active device has that id"));
        print(output, QStringLiteral("revoked %1").arg(command.at(2)));
        return 0;
    }
    return fail(QStringLiteral("unknown command"));
}

}  // namespace tovari::server
