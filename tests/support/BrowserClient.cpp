/*
 * Runs the Node browser driver as a child process with arguments built from BrowserClientOptions,
 * then waits for it through the Qt event loop and turns the last line of its standard output into
 * a BrowserClientResult. The constructor either starts the process or, when the driver's npm
 * packages are absent, stores a ready error result. result() waits up to bound_ and caches what it
 * builds in result_, so later calls return the same value. stop() ends a running driver with
 * SIGTERM and then SIGKILL; the destructor calls it.
 */
#include "BrowserClient.h"

#include "EventLoop.h"

#include <QDir>
#include <QFileInfo>

namespace tovari::test {
namespace {

// Beyond the driver's own time-out: launching and closing Chromium, each bounded in the driver.
constexpr std::chrono::seconds kDriverMargin{45};

// The path comes from the TOVARI_E2E_DRIVER macro, fixed when the tests are built.
QString driverPath()
{
    return QStringLiteral(TOVARI_E2E_DRIVER);
}

}  // namespace

// bound_ is the page timeout plus 45 s; with the default 30 s timeout it is 75 s, stored as 75000
// ms.
BrowserClient::BrowserClient(const BrowserClientOptions& options)
    : bound_(options.timeout + kDriverMargin)
{
    const QString driver = driverPath();
    const QString packages = QFileInfo(driver).dir().filePath(QStringLiteral("node_modules/playwright-core/package.json"));
    // When playwright-core is missing, no process is started and result_ is filled, so result()
    // returns at once.
    if (!QFileInfo::exists(packages)) {
        result_ = BrowserClientResult{QStringLiteral("the browser driver's npm packages are missing (") + packages
                                          + QStringLiteral(") — run scripts/install-deps"),
                                      false, nullptr, {}};
        return;
    }

    QStringList arguments{driver,
                          QStringLiteral("--signal"), options.signal.toString(),
                          QStringLiteral("--room"), options.room,
                          QStringLiteral("--client-id"), options.clientID,
                          QStringLiteral("--timeout"), QString::number(options.timeout.count())};
    // Appends a flag with its value only when the optional is set, so unset parts of the condition
    // are left out of the arguments.
    const auto count = [&](const char* name, const std::optional<int>& value) {
        if (value)
            arguments << QLatin1String(name) << QString::number(*value);
    };
    count("--min-frames", options.minFrames);
    count("--channels", options.channels);
    count("--echo", options.echo);
    if (options.audio)
        arguments << QStringLiteral("--audio");
    if (options.audioLevel)
        arguments << QStringLiteral("--audio-level");
    // Each sample point is passed as its own "--sample x,y" pair.
    for (const auto& [x, y] : options.samples)
        arguments << QStringLiteral("--sample") << QStringLiteral("%1,%2").arg(x).arg(y);
    if (!options.expectError.isEmpty())
        arguments << QStringLiteral("--expect-error") << options.expectError;
    if (!options.turnUrl.isEmpty()) {
        arguments << QStringLiteral("--turn") << options.turnUrl << QStringLiteral("--turn-user") << options.turnUser
                  << QStringLiteral("--turn-pass") << options.turnPass;
    }
    if (options.relayOnly)
        arguments << QStringLiteral("--relay-only");

    // node from PATH: the machine's own, as install-deps leaves it.
    process_.start(QStringLiteral("node"), arguments);
}

BrowserClient::~BrowserClient()
{
    stop();
}

BrowserClientResult BrowserClient::result()
{
    // A cached result makes repeated calls return the same value without waiting again.
    if (result_)
        return *result_;

    BrowserClientResult result;
    // waitUntil keeps the event loop running, so servers and peers in this process keep serving
    // the page while the driver runs.
    const bool ended = waitUntil([this] { return process_.state() == QProcess::NotRunning; }, bound_);
    if (!ended)
        stop();
    result.log = QString::fromUtf8(process_.readAllStandardError());
    const QByteArray output = process_.readAllStandardOutput().trimmed();

    // A failed start is checked first, since the process then has no output and no exit code worth
    // reporting.
    if (process_.error() == QProcess::FailedToStart) {
        result.error = QStringLiteral("node did not start: ") + process_.errorString();
    } else if (!ended) {
        result.error = QStringLiteral("the browser driver did not finish within %1 s").arg(bound_.count() / 1000);
    } else {
        // One JSON line is the contract; anything before it would be stray output.
        const QByteArray line = output.mid(output.lastIndexOf('\n') + 1);
        result.page = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
        if (result.page.is_discarded() || !result.page.is_object()) {
            result.page = nullptr;
            result.error = QStringLiteral("the browser driver printed no result (exit code %1)").arg(process_.exitCode());
        } else if (!result.page.contains("signaling")) {
            // Only the driver's own entry: the page never ran (Chromium did not start, the page did not load).
            result.error = QStringLiteral("the test page recorded nothing: ")
                           + QString::fromStdString(result.page.value("driver", nlohmann::json::object()).value("ended", "?"));
            result.page = nullptr;
        } else {
            // met needs a normal exit with code 0; the page record is kept either way.
            result.met = process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
        }
    }
    result_ = result;
    return result;
}

void BrowserClient::stop()
{
    // Returns at once when nothing runs, so calling it from both result() and the destructor is
    // harmless.
    if (process_.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the driver close Chromium and remove its profile; SIGKILL only if it cannot.
    process_.terminate();
    // The driver gets 20 s to exit after SIGTERM, then is killed and given 5 s more.
    if (!waitUntil([this] { return process_.state() == QProcess::NotRunning; }, std::chrono::seconds(20))) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

BrowserClientResult runBrowserClient(const BrowserClientOptions& options)
{
    // The temporary's destructor runs stop() after result() has returned its copy.
    return BrowserClient(options).result();
}

}  // namespace tovari::test
