#include "Database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace tovari::server {
namespace {

// Each entry brings the schema from the version before it to its own number; applied in one
// transaction each, in order, never changed once released.
const char* const kMigrations[] = {
    // 1: accounts, their sessions with rotating refresh tokens, and devices.
    R"(CREATE TABLE users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        created_at BIGINT NOT NULL);
    CREATE TABLE sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at BIGINT NOT NULL);
    CREATE INDEX sessions_user ON sessions(user_id);
    CREATE TABLE refresh_tokens (
        token_hash TEXT PRIMARY KEY,
        session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        created_at BIGINT NOT NULL,
        rotated_at BIGINT,
        successor_hash TEXT);
    CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
    CREATE TABLE devices (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        device_id TEXT NOT NULL UNIQUE,
        name TEXT NOT NULL,
        platform TEXT NOT NULL,
        linked_at BIGINT NOT NULL,
        revoked_at BIGINT);
    CREATE INDEX devices_user ON devices(user_id))",
};

// SQLite: "constraint failed" (19) and its extended unique/primary-key codes; PostgreSQL:
// unique_violation.
bool isDuplicate(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("23505") || code == QLatin1String("2067") || code == QLatin1String("1555") ||
           code == QLatin1String("19");
}

QString describe(const QSqlError& error)
{
    return error.text().trimmed();
}

}  // namespace

Database::Database(QString connectionName, bool postgres) : connectionName_(std::move(connectionName)), postgres_(postgres)
{
}

Database::~Database()
{
    {
        QSqlDatabase connection = QSqlDatabase::database(connectionName_, false);
        connection.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

Result<std::unique_ptr<Database>> Database::openSqlite(const QString& path)
{
    const QString name = QUuid::createUuid().toString();
    std::unique_ptr<Database> database(new Database(name, false));
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!connection.isValid())
        return Error{QStringLiteral("the SQLite driver of QtSql is not installed")};
    connection.setDatabaseName(path);
    // Another process (an administration command) may hold the write lock for a moment.
    connection.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!connection.open())
        return Error{QStringLiteral("cannot open the database %1: %2").arg(path, describe(connection.lastError()))};
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
        if (auto ran = database->execute(QString::fromLatin1(pragma)); !ran)
            return ran.error();
    }
    if (auto migrated = database->migrate(); !migrated)
        return migrated.error();
    return database;
}

Result<std::unique_ptr<Database>> Database::openPostgres(const QString& address)
{
    const QUrl url(address);
    const QString name = QUuid::createUuid().toString();
    std::unique_ptr<Database> database(new Database(name, true));
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!connection.isValid())
        return Error{QStringLiteral("the PostgreSQL driver of QtSql is not installed")};
    const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    connection.setHostName(socketFolder.isEmpty() ? url.host() : socketFolder);
    if (url.port() > 0)
        connection.setPort(url.port());
    connection.setUserName(url.userName(QUrl::FullyDecoded));
    connection.setPassword(url.password(QUrl::FullyDecoded));
    connection.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    if (!connection.open())
        return Error{QStringLiteral("cannot open the PostgreSQL database %1: %2")
                         .arg(url.toString(QUrl::RemovePassword), describe(connection.lastError()))};
    // Notices (an index that already exists, …) are not the operator's concern.
    if (auto ran = database->execute(QStringLiteral("SET client_min_messages TO WARNING")); !ran)
        return ran.error();
    if (auto migrated = database->migrate(); !migrated)
        return migrated.error();
    return database;
}

Result<QSqlQuery> Database::run(const QString& statement, const QVariantList& values)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    duplicate_ = false;
    if (!query.prepare(statement))
        return Error{QStringLiteral("database statement failed: ") + describe(query.lastError())};
    for (const QVariant& value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        duplicate_ = isDuplicate(query.lastError());
        return Error{QStringLiteral("database statement failed: ") + describe(query.lastError())};
    }
    return query;
}

Result<void> Database::execute(const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database(connectionName_, false));
    if (!query.exec(statement))
        return Error{QStringLiteral("database statement failed: ") + describe(query.lastError())};
    return {};
}

Result<void> Database::begin()
{
    if (!QSqlDatabase::database(connectionName_, false).transaction())
        return Error{QStringLiteral("cannot start a database transaction")};
    return {};
}

Result<void> Database::commit()
{
    if (!QSqlDatabase::database(connectionName_, false).commit())
        return Error{QStringLiteral("cannot commit a database transaction")};
    return {};
}

void Database::rollback()
{
    QSqlDatabase::database(connectionName_, false).rollback();
}

int Database::schemaVersion()
{
    auto query = run(QStringLiteral("SELECT version FROM schema_version"));
    if (!query || !query->next())
        return 0;
    return query->value(0).toInt();
}

Result<void> Database::migrate()
{
    if (auto made = execute(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
        !made)
        return made;
    int version = schemaVersion();
    if (version == 0) {
        if (auto first = run(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)")); !first)
            return first.error();
    }
    const int newest = static_cast<int>(std::size(kMigrations));
    if (version > newest)
        return Error{QStringLiteral("the database is at schema version %1, newer than this server knows (%2)")
                         .arg(QString::number(version), QString::number(newest))};
    for (; version < newest; ++version) {
        if (auto started = begin(); !started)
            return started;
        // One statement per call: neither driver runs several at once.
        for (const QString& statement :
             QString::fromLatin1(kMigrations[version]).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            if (statement.trimmed().isEmpty())
                continue;
            if (auto ran = execute(statement); !ran) {
                rollback();
                return Error{QStringLiteral("migration to schema version %1 failed: %2")
                                 .arg(QString::number(version + 1), ran.error().description)};
            }
        }
        if (auto bumped = run(QStringLiteral("UPDATE schema_version SET version = ?"), {version + 1}); !bumped) {
            rollback();
            return bumped.error();
        }
        if (auto committed = commit(); !committed)
            return committed;
    }
    return {};
}

}  // namespace tovari::server
