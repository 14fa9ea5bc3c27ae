/*
 * Runs a browser journey against a live server and host. WebJourney's constructor starts the
 * server with accounts, adds the test account through a server command, then starts the host with
 * an environment pointing at that server. It stores the first failure in error_, and leaves host_
 * empty when the server or the account step fails. WebDriver runs the driver under node with the
 * page, credentials, time-out and steps as arguments. It gathers the driver's stderr into a log
 * and reads its result from the last line of stdout. approveWaitingBrowser watches the host's
 * output for the approval prompt and answers it with the host's approve command.
 */
#include "WebJourney.h"

#include "EventLoop.h"

#include <QRegularExpression>

namespace tovari::test {
namespace {

// A fixed device secret, so every host startHost launches, including after restartHost, gets the
// same one.
const QString kSecret = QStringLiteral("0f1ea523e31d01c0254141b42fe3715125d047544f0ceb58c39d1500dff5a33a");

}  // namespace

const QString WebJourney::kEmail = QStringLiteral("newcomer@example.org");
const QString WebJourney::kPassword = QStringLiteral("a first journey");

WebDriver::WebDriver(const QUrl& page, const QStringList& steps, std::chrono::seconds timeout)
{
    // The driver script path is node's first argument, and the time-out is passed as a whole
    // number of seconds.
    QStringList arguments{QStringLiteral(TOVARI_WEB_DRIVER), QStringLiteral("--url"), page.toString(),
                          QStringLiteral("--email"), WebJourney::kEmail, QStringLiteral("--password"),
                          WebJourney::kPassword, QStringLiteral("--timeout"), QString::number(timeout.count())};
    // Each step becomes its own --step pair, in the order given.
    for (const QString& step : steps)
        arguments << QStringLiteral("--step") << step;
    process_.start(QStringLiteral("node"), arguments);
}

WebDriver::~WebDriver()
{
    // An exited driver needs no stopping; otherwise it gets 20 s to end after terminate, is killed
    // if still running, and is then given up to 5 s more.
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(20000))
        process_.kill();
    process_.waitForFinished(5000);
}

bool WebDriver::waitForExit(std::chrono::milliseconds timeout)
{
    return waitUntil([&] { return !running(); }, timeout);
}

const QString& WebDriver::log()
{
    // Reading drains the stderr buffer, so the text is appended to log_ to keep earlier output
    // visible on later calls.
    log_ += QString::fromUtf8(process_.readAllStandardError());
    return log_;
}

bool WebDriver::waitForLog(const QString& text, std::chrono::milliseconds timeout)
{
    // waitUntil also succeeds when the driver exits, so the final check tells a real match from an
    // early exit.
    return waitUntil([&] { return log().contains(text) || !running(); }, timeout) && log().contains(text);
}

nlohmann::json WebDriver::result()
{
    // Stdout is trimmed and only its last line is parsed; with no newline, lastIndexOf gives -1,
    // so mid(0) takes the whole output. Unreadable JSON yields a discarded value instead of
    // throwing.
    const QByteArray output = process_.readAllStandardOutput().trimmed();
    // Collects stderr too, so the log is complete once the result has been read.
    log();
    const QByteArray line = output.mid(output.lastIndexOf('\n') + 1);
    return nlohmann::json::parse(line.toStdString(), nullptr, false);
}

void WebDriver::resume(const char* name)
{
    // Sends the step name and a newline to the driver's stdin.
    process_.write(QByteArray(name) + '\n');
}

WebJourney::WebJourney(const QStringList& serverArguments, const QMap<QString, QString>& hostEnvironment)
    : server_(ServerProcess::WithAccounts{serverArguments}), hostEnvironment_(hostEnvironment)
{
    if (!server_.started()) {
        error_ = server_.error();
        return;
    }
    // The password goes to the command on stdin, ending in a newline.
    const auto added = server_.command({QStringLiteral("user"), QStringLiteral("add"), kEmail}, kPassword.toUtf8() + '\n');
    if (added.exitCode != 0) {
        error_ = QStringLiteral("user add: ") + added.output;
        return;
    }
    error_ = startHost();
}

QString WebJourney::startHost()
{
    QMap<QString, QString> environment{{QStringLiteral("TOVARI_URL"), server_.url().toString()},
                                         {QStringLiteral("TOVARI_SUPABASE_URL"), server_.httpUrl().toString()},
                                         {QStringLiteral("TOVARI_SUPABASE_KEY"), server_.apiKey()},
                                         {QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret},
                                         {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
                                         {QStringLiteral("TOVARI_EMAIL"), kEmail},
                                         {QStringLiteral("TOVARI_PASSWORD"), kPassword},
                                         {QStringLiteral("XDG_CONFIG_HOME"), settings_.path()}};
    // hostEnvironment_ entries replace the defaults that share a key.
    environment.insert(hostEnvironment_);
    host_.emplace(environment);
    // Both lines are awaited in order; the first one missing ends setup with the host's output.
    for (const QString& line : {QStringLiteral("— computer registered"), QStringLiteral("[Host] Signaling connected")}) {
        if (!host_->waitForOutput(line))
            return QStringLiteral("the host did not print \"%1\":\n%2").arg(line, host_->output());
    }
    return {};
}

QString WebJourney::restartHost()
{
    // On an unclean stop host_ is kept, so host() still works for diagnosis.
    if (host_->terminate() != 0)
        return QStringLiteral("the host did not stop cleanly:\n") + host_->output();
    host_.reset();
    return startHost();
}

QString WebJourney::approveWaitingBrowser(WebDriver& driver, QString& why)
{
    // Captures the first run of non-space characters after "approve " as the browser's key.
    const QRegularExpression prompt(QStringLiteral("run: tovari-host approve (\\S+) "));
    QString key;
    // Polls for up to 60 s, stopping early if the driver exits before a prompt appears.
    waitUntil([&] {
        key = prompt.match(host_->output()).captured(1);
        return !key.isEmpty() || !driver.running();
    }, std::chrono::seconds(60));
    if (key.isEmpty()) {
        why = QStringLiteral("no browser waited for approval:\n") + host_->output() + driver.log();
        return {};
    }
    const auto approved = host_->command({QStringLiteral("approve"), key});
    if (approved.exitCode != 0) {
        why = QStringLiteral("approve failed: ") + approved.output;
        return {};
    }
    return key;
}

}  // namespace tovari::test
