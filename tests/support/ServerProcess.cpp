#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace tovari::test {

namespace {

QString writeIceServers(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("ice.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"([{"urls":["stun:127.0.0.1:3478"]}])");
    return path;
}

}  // namespace

ServerProcess::ServerProcess(ConfirmingJoins)
{
    start({QStringLiteral("--ice-servers"), writeIceServers(files_)});
}

ServerProcess::ServerProcess(const QStringList& extraArguments)
{
    start(extraArguments);
}

void ServerProcess::start(const QStringList& extraArguments)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(TOVARI_SERVER_BINARY), QStringList{QStringLiteral("--port"), QStringLiteral("0")}
                                                             + extraArguments);
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("tovari-server did not start: ") + process_.errorString();
        return;
    }
    static const QRegularExpression listening(QStringLiteral(R"(^listening on (wss?://\S+)$)"),
                                              QRegularExpression::MultilineOption);
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const auto match = listening.match(output());
        if (match.hasMatch()) {
            url_ = QUrl(match.captured(1));
            return;
        }
        if (process_.state() == QProcess::NotRunning)
            break;
        process_.waitForReadyRead(100);
    }
    error_ = QStringLiteral("tovari-server printed no \"listening on\" line; output: ") + output();
}

ServerProcess::~ServerProcess()
{
    if (process_.state() != QProcess::NotRunning && !terminate()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString ServerProcess::output()
{
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

bool ServerProcess::terminate()
{
    process_.terminate();
    const bool exited = process_.waitForFinished(10000);
    output();
    return exited && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

}  // namespace tovari::test
