#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

namespace tovari::test {

// A tovari-server process on a free loopback port, started for one test and stopped (by its
// process id) when this object goes. Extra arguments are passed through (--ice-servers, TLS).
class ServerProcess {
public:
    explicit ServerProcess(const QStringList& extraArguments = {});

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

    // Everything the server wrote to standard output and standard error so far.
    QString output();

    // Sends SIGTERM and waits (bounded); returns whether it exited by itself with status 0.
    bool terminate();

private:
    void start(const QStringList& extraArguments);

    QTemporaryDir files_;
    QProcess process_;
    QUrl url_;
    QString error_;
    QString output_;
};

}  // namespace tovari::test
