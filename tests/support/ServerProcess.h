#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace tovari::test {

// A tovari-server process on a free loopback port, started for one test and stopped (by its
// process id) when this object goes. Extra arguments are passed through (--ice-servers, TLS).
// By default it is a bare signaling server (--no-accounts); `WithAccounts` starts the whole
// backend on a data folder of its own.
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& extraArguments = {});

    // Accounts on, SQLite in a fresh data folder, or the PostgreSQL database named by
    // TOVARI_TEST_DATABASE_URL when `postgres` is set.
    struct WithAccounts {
        QStringList extraArguments;
        bool postgres = false;
    };
    explicit ServerProcess(const WithAccounts& accounts);

    // A server that hands every host a STUN server on loopback, and so confirms a host's join
    // with "ice-servers" (the test hosts ignore the servers themselves).
    struct ConfirmingJoins {};
    explicit ServerProcess(ConfirmingJoins);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // False when the server did not print its "listening on" line in time; `error()` says why.
    bool started() const { return url_.isValid(); }
    QString error() const { return error_; }

    // The address it printed, e.g. ws://127.0.0.1:40123 (wss:// with TLS).
    QUrl url() const { return url_; }

    // The process, for measuring what it holds.
    qint64 pid() const { return process_.processId(); }
    // The most memory it has held resident so far, in MiB (from /proc); negative when unknown.
    double peakResidentMiB() const;

    // The same address as http:// or https://, for the REST API.
    QUrl httpUrl() const;
    // The API key from the data folder (accounts only).
    QString apiKey() const { return apiKey_; }
    const QString& dataFolder() const { return dataFolder_; }
    // Runs `tovari-server --data-dir … ARGUMENTS` (an administration command) on this server's
    // data folder and database, with `input` on its standard input; its exit code and output.
    struct CommandRun {
        int exitCode = -1;
        QString output;
    };
    CommandRun command(const QStringList& arguments, const QByteArray& input = {}) const;

    // Everything the server wrote to standard output and standard error so far.
    QString output();

    // Sends SIGTERM and waits (bounded); returns whether it exited by itself with status 0.
    bool terminate();

private:
    void start(const QStringList& arguments);

    QTemporaryDir files_;
    QString dataFolder_;
    QStringList databaseArguments_;
    QString apiKey_;
    QProcess process_;
    QUrl url_;
    QString error_;
    QString output_;
};

}  // namespace tovari::test
