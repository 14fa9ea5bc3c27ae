#pragma once

#include "tovari/Result.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

namespace tovari::server {

// The server's one database connection: SQLite in a file (WAL journal) or PostgreSQL from a
// URL, the same schema and the same statements on both, migrated to the newest schema version
// when opened. Main thread only (Qt's connections belong to the thread that opened them).
class Database {
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&&) = delete;

    // The SQLite file at `path`, created when missing.
    static Result<std::unique_ptr<Database>> openSqlite(const QString& path);
    // postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME, or ?host=SOCKET_FOLDER instead of HOST.
    static Result<std::unique_ptr<Database>> openPostgres(const QString& url);

    bool isPostgres() const { return postgres_; }

    // One statement with positional (?) values; the executed query, or what went wrong.
    Result<QSqlQuery> run(const QString& statement, const QVariantList& values = {});
    // One statement without values, not prepared (PostgreSQL prepares no schema changes nor SET).
    Result<void> execute(const QString& statement);
    // Whether the last failed statement broke a uniqueness rule.
    bool lastFailureWasDuplicate() const { return duplicate_; }

    Result<void> begin();
    Result<void> commit();
    void rollback();

    // The schema version the database is at.
    int schemaVersion();

private:
    Database(QString connectionName, bool postgres);
    Result<void> migrate();

    QString connectionName_;
    bool postgres_ = false;
    bool duplicate_ = false;
};

}  // namespace tovari::server
