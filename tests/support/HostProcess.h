#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tovari::test {

// A tovari-host process started for one test, with the test's environment on top of this
// process's (the test services' display, keyring and runtime folder), and stopped by its
// process id when this object goes.
class HostProcess {
public:
    explicit HostProcess(const QMap<QString, QString>& environment, const QStringList& arguments = {QStringLiteral("--headless")});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Standard output and standard error so far.
    QString output();
    // Waits (bounded, running the event loop) until the output holds `text`.
    bool waitForOutput(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the process to end by itself; its exit code, or -1 when it did not end.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // SIGTERM, then the exit code (-1 when it did not end in time).
    int terminate();

    // One run of `tovari-host ARGS…` (a command to the running host): exit code and output.
    struct Run {
        int exitCode = -1;
        QString output;
    };
    static Run run(const QStringList& arguments, const QMap<QString, QString>& environment = {});

private:
    QProcess process_;
    QString output_;
};

}  // namespace tovari::test
