/*
 * Runs the tovari-server binary as a child process on port 0 and learns its address from the
 * "listening on" line in its merged output. The constructors choose the arguments: a bare
 * signaling server, one given an ICE servers file, or one with accounts whose data folder and
 * optional PostgreSQL database are also passed to every administration command(). Failures are
 * recorded in error_ instead of thrown, and they leave url_ invalid, so started() is false. The
 * destructor asks the process to stop and kills it if it does not exit cleanly.
 */
#include "ServerProcess.h"

#include "ProcessStatus.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

namespace tovari::test {

namespace {

QString writeIceServers(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("ice.json"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"([{"urls":["stun:127.0.0.1:3478"]}])");
    // The path is returned even when the file could not be written; files_ keeps the folder for as
    // long as this object lives.
    return path;
}

}  // namespace

ServerProcess::ServerProcess(ConfirmingJoins)
{
    start({QStringLiteral("--no-accounts"), QStringLiteral("--ice-servers"), writeIceServers(files_)});
}

ServerProcess::ServerProcess(const QStringList& extraArguments)
{
    start(QStringList{QStringLiteral("--no-accounts")} + extraArguments);
}

ServerProcess::ServerProcess(const WithAccounts& accounts)
{
    // databaseArguments_ must be set before command() below, which prepends them to the key
    // command.
    dataFolder_ = files_.filePath(QStringLiteral("data"));
    databaseArguments_ = {QStringLiteral("--data-dir"), dataFolder_};
    if (accounts.postgres) {
        const QString database = qEnvironmentVariable("TOVARI_TEST_DATABASE_URL");
        if (database.isEmpty()) {
            error_ = QStringLiteral("missing service: PostgreSQL (TOVARI_TEST_DATABASE_URL is not set) — run the tests "
                                    "through scripts/with-test-services");
            return;
        }
        // A database of its own: tests run side by side on the one cluster.
        QUrl url(database);
        // Id128 gives 32 hex digits with no braces or dashes, and the t_ prefix makes the name
        // start with a letter whatever the first digit is.
        const QString name = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128);
        // A host query item names a Unix socket folder and, when present, is used instead of the
        // URL's host.
        const QString socketFolder = QUrlQuery(url).queryItemValue(QStringLiteral("host"));
        QProcess createdb;
        createdb.setProcessChannelMode(QProcess::MergedChannels);
        createdb.start(QStringLiteral("createdb"),
                       {QStringLiteral("-h"), socketFolder.isEmpty() ? url.host() : socketFolder, QStringLiteral("-U"),
                        url.userName(), name});
        if (!createdb.waitForFinished(30000) || createdb.exitStatus() != QProcess::NormalExit || createdb.exitCode() != 0) {
            error_ = QStringLiteral("createdb failed: ") + QString::fromUtf8(createdb.readAll()) + createdb.errorString();
            return;
        }
        // Only the path changes, so the server gets the same credentials and host but its own
        // database.
        url.setPath(QLatin1Char('/') + name);
        databaseArguments_ << QStringLiteral("--database") << url.toString();
    }
    // The key is made on the same data folder and database before the server starts; its output is
    // trimmed of the trailing newline.
    const CommandRun key = command({QStringLiteral("key")});
    if (key.exitCode != 0) {
        error_ = QStringLiteral("tovari-server key failed: ") + key.output;
        return;
    }
    apiKey_ = key.output.trimmed();
    start(databaseArguments_ + accounts.extraArguments);
}

double ServerProcess::peakResidentMiB() const
{
    return statusMiB(pid(), "VmHWM");
}

QUrl ServerProcess::httpUrl() const
{
    QUrl http = url_;
    // Host, port and path are kept; only wss maps to https, and anything else maps to http.
    http.setScheme(url_.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    return http;
}

ServerProcess::CommandRun ServerProcess::command(const QStringList& arguments, const QByteArray& input) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TOVARI_SERVER_BINARY), databaseArguments_ + arguments);
    if (!process.waitForStarted(10000))
        return {-1, process.errorString()};
    process.write(input);
    // Closing standard input gives the command end of file, so one that reads its input does not
    // wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {-1, QStringLiteral("did not finish")};
    }
    // A crash counts as exit code -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

void ServerProcess::start(const QStringList& arguments)
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system pick a free port, and the address actually used is read back from the
    // output.
    process_.start(QStringLiteral(TOVARI_SERVER_BINARY), QStringList{QStringLiteral("--port"), QStringLiteral("0")}
                                                             + arguments);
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
        // A process that has exited will print nothing more, so the loop stops early and reports
        // what it did print.
        if (process_.state() == QProcess::NotRunning)
            break;
        process_.waitForReadyRead(100);
    }
    error_ = QStringLiteral("tovari-server printed no \"listening on\" line; output: ") + output();
}

ServerProcess::~ServerProcess()
{
    // A server that has already exited needs nothing more; one that does not exit cleanly after
    // SIGTERM is killed.
    if (process_.state() != QProcess::NotRunning && !terminate()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString ServerProcess::output()
{
    // readAll drains QProcess's buffer, so output_ keeps everything that earlier calls have read.
    output_ += QString::fromUtf8(process_.readAll());
    return output_;
}

bool ServerProcess::terminate()
{
    process_.terminate();
    const bool exited = process_.waitForFinished(10000);
    // Collects whatever the process wrote before it exited.
    output();
    return exited && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

}  // namespace tovari::test
