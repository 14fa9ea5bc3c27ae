/*
 * Runs the host binary as a child, with a per-test environment layered over this process's. It
 * supplies temporary runtime and settings folders unless the test names them, and collects the
 * child's merged standard output and error. Every wait goes through waitUntil, so the test's own
 * event loop keeps running meanwhile. The destructor asks a running child to stop and kills it if
 * it has not ended within the wait.
 */
#include "HostProcess.h"

#include "EventLoop.h"

#include <QProcessEnvironment>

namespace tovari::test {
namespace {

QProcessEnvironment withVariables(const QMap<QString, QString>& variables)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        // A null value removes the variable, hiding one inherited from this process.
        if (it.value().isNull())
            environment.remove(it.key());
        else
            environment.insert(it.key(), it.value());
    }
    return environment;
}

}  // namespace

HostProcess::HostProcess(const QMap<QString, QString>& environment, const QStringList& arguments)
{
    QMap<QString, QString> variables = environment;
    if (!variables.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    // Kept so that command reaches this same host, whether the folder was given or made here.
    runtimeFolder_ = variables.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!variables.contains(QStringLiteral("XDG_CONFIG_HOME")))
        variables.insert(QStringLiteral("XDG_CONFIG_HOME"), settings_.path());
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setProcessEnvironment(withVariables(variables));
    process_.start(QStringLiteral(TOVARI_HOST_BINARY), arguments);
    process_.waitForStarted(10000);
}

HostProcess::~HostProcess()
{
    // terminate waits up to 20 s; a child still running after that is killed.
    if (process_.state() != QProcess::NotRunning && terminate() < 0) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString HostProcess::output()
{
    // readAll drains whatever has arrived, so output_ keeps everything read so far.
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

bool HostProcess::waitForOutput(const QString& text, std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return output().contains(text); }, timeout);
}

int HostProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeout))
        return -1;
    // Collects the last output before the process's status is read.
    output();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

int HostProcess::terminate()
{
    process_.terminate();
    return waitForExit();
}

HostProcess::Run HostProcess::command(const QStringList& arguments) const
{
    // Only the runtime folder is set; everything else comes from this process's environment.
    return run(arguments, {{QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder_}});
}

HostProcess::Run HostProcess::run(const QStringList& arguments, const QMap<QString, QString>& environment)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(withVariables(environment));
    process.start(QStringLiteral(TOVARI_HOST_BINARY), arguments);
    // The event loop runs meanwhile: a host in this process must be able to answer.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
        process.kill();
        process.waitForFinished(5000);
        // A run that does not end within 20 s is killed and reported as exit code -1 with no
        // output.
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

}  // namespace tovari::test
