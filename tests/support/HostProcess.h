#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace tovari::test {

// A tovari-host process started for one test, with the test's environment on top of this
// process's (the test services' display and keyring), and stopped by its process id when this
// object goes. It gets a runtime folder of its own (one host runs per runtime folder, and tests
// run side by side), unless the test names one with XDG_RUNTIME_DIR, and a settings folder of
// its own (what an earlier host approved or chose must not carry over), unless the test names
// one with XDG_CONFIG_HOME.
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

    // The process id, as ServerProcess gives it; 0 once it has ended.
    qint64 pid() const { return process_.processId(); }

    // The runtime folder the host uses: where its control socket is.
    const QString& runtimeFolder() const { return runtimeFolder_; }

    // One run of `tovari-host ARGS…`: exit code and output.
    struct Run {
        int exitCode = -1;
        QString output;
    };
    static Run run(const QStringList& arguments, const QMap<QString, QString>& environment = {});
    // A command to this host (status, approve…).
    Run command(const QStringList& arguments) const;

private:
    QTemporaryDir runtime_;
    QString runtimeFolder_;
    QTemporaryDir settings_;
    QProcess process_;
    QString output_;
};

}  // namespace tovari::test
