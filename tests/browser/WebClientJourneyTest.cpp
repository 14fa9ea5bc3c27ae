// The browser client as a newcomer uses it, end to end on one machine: the real tovari-server
// serving web/, tovari-host --headless signed in to it, and headless Chromium driving the page
// (tests/e2e/run-web-client.mjs). The person at the computer approves the browser with
// `tovari-host approve`; the click made on the picture must land in the X display.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "HostProcess.h"
#include "ServerProcess.h"
#include "TestServices.h"
#include "XInputRecorder.h"

#include "tovari/Platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xproto.h>

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

namespace tovari {
namespace {

const QString kSecret = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
const QString kEmail = QStringLiteral("newcomer@example.org");
const QString kPassword = QStringLiteral("a first journey");

// The driver, stopped by its process id if it outlives its own time-out.
class WebDriver {
public:
    WebDriver(const QUrl& page, std::pair<double, double> click)
    {
        process_.start(QStringLiteral("node"),
                       {QStringLiteral(TOVARI_WEB_DRIVER), QStringLiteral("--url"), page.toString(),
                        QStringLiteral("--email"), kEmail, QStringLiteral("--password"), kPassword,
                        QStringLiteral("--step"), QStringLiteral("click=%1,%2").arg(click.first).arg(click.second),
                        QStringLiteral("--step"), QStringLiteral("echo"),
                        QStringLiteral("--timeout"), QStringLiteral("90")});
    }
    ~WebDriver()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(20000))
            process_.kill();
        process_.waitForFinished(5000);
    }

    bool running() const { return process_.state() != QProcess::NotRunning; }

    // What the driver printed: its one JSON line, and its diagnostics.
    nlohmann::json result()
    {
        const QByteArray output = process_.readAllStandardOutput().trimmed();
        log_ += QString::fromUtf8(process_.readAllStandardError());
        const QByteArray line = output.mid(output.lastIndexOf('\n') + 1);
        return nlohmann::json::parse(line.toStdString(), nullptr, false);
    }
    const QString& log() const { return log_; }

private:
    QProcess process_;
    QString log_;
};

TEST(WebClientJourney, SignInConnectApproveSeeAndClick)
{
    ASSERT_TRUE(test::haveDisplay());
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());
    test::XInputRecorder recorder;
    ASSERT_TRUE(recorder.ready());
    auto opened = platform::openEventPoster();
    ASSERT_TRUE(opened.ok()) << opened.error().description.toStdString();
    std::shared_ptr<EventPoster> poster = std::move(opened).value();

    test::ServerProcess server(test::ServerProcess::WithAccounts{});
    ASSERT_TRUE(server.started()) << server.error().toStdString();
    ASSERT_EQ(server.command({QStringLiteral("user"), QStringLiteral("add"), kEmail}, kPassword.toUtf8() + '\n').exitCode,
              0);
    test::HostProcess host({{QStringLiteral("TOVARI_URL"), server.url().toString()},
                            {QStringLiteral("TOVARI_SUPABASE_URL"), server.httpUrl().toString()},
                            {QStringLiteral("TOVARI_SUPABASE_KEY"), server.apiKey()},
                            {QStringLiteral("TOVARI_DEVICE_SECRET"), kSecret},
                            {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
                            {QStringLiteral("TOVARI_EMAIL"), kEmail},
                            {QStringLiteral("TOVARI_PASSWORD"), kPassword}});
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("— computer registered"))) << host.output().toStdString();
    ASSERT_TRUE(host.waitForOutput(QStringLiteral("[Host] Signaling connected"))) << host.output().toStdString();

    // The left monitor's quarter across, half down.
    WebDriver driver(server.httpUrl(), {0.25, 0.5});
    // As the person at the computer: the host names the browser waiting, and is told yes.
    const QRegularExpression prompt(QStringLiteral("run: tovari-host approve (\\S+) "));
    QString key;
    ASSERT_TRUE(test::waitUntil([&] {
        key = prompt.match(host.output()).captured(1);
        return !key.isEmpty() || !driver.running();
    }, std::chrono::seconds(60))) << host.output().toStdString();
    ASSERT_FALSE(key.isEmpty()) << driver.log().toStdString() << driver.result().dump();
    EXPECT_TRUE(key.startsWith(QLatin1String("browser-")));
    const auto approved = host.command({QStringLiteral("approve"), key});
    EXPECT_EQ(approved.exitCode, 0) << approved.output.toStdString();

    ASSERT_TRUE(test::waitUntil([&] { return !driver.running(); }, std::chrono::seconds(100)));
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + host.output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    // Waiting for approval was shown before the picture.
    const auto& states = seen.at("states");
    const auto waiting = std::find(states.begin(), states.end(), "waiting");
    EXPECT_NE(waiting, states.end());
    EXPECT_NE(std::find(waiting, states.end(), "connected"), states.end());
    EXPECT_EQ(seen.at("driver").at("leftBehind"), 0);

    // The display has two monitors; the host captures the left one, 1920×1080 at the origin.
    const auto records = recorder.collect(*poster);
    const auto press = std::find_if(records.begin(), records.end(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_PRESS && r.detail == 1;
    });
    ASSERT_NE(press, records.end());
    EXPECT_NEAR(press->rootX, 480, 2);
    EXPECT_NEAR(press->rootY, 540, 2);
    EXPECT_NE(std::find_if(press, records.end(), [](const test::XInputRecord& r) {
        return r.type == XCB_BUTTON_RELEASE && r.detail == 1;
    }), records.end());
}

}  // namespace
}  // namespace tovari
