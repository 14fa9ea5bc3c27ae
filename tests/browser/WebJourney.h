#pragma once

// What the browser client's journeys share: the account, the host's settings for the server,
// the driver (tests/e2e/run-web-client.mjs) with the steps a test asks for, and the approval
// given at the computer as its user would, with `tovari-host approve`.

#include "EventLoop.h"
#include "HostProcess.h"
#include "ServerProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace tovari::test {

inline const QString kJourneySecret =
    QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
inline const QString kJourneyEmail = QStringLiteral("newcomer@example.org");
inline const QString kJourneyPassword = QStringLiteral("a first journey");

// The journey's account on `server`.
inline ::testing::AssertionResult addJourneyUser(const ServerProcess& server)
{
    const auto added =
        server.command({QStringLiteral("user"), QStringLiteral("add"), kJourneyEmail}, kJourneyPassword.toUtf8() + '\n');
    if (added.exitCode != 0)
        return ::testing::AssertionFailure() << "user add: " << added.output.toStdString();
    return ::testing::AssertionSuccess();
}

// The host's environment for `server`, signed in to the journey's account, plus `extra`.
inline QMap<QString, QString> journeyHostEnvironment(const ServerProcess& server, const QMap<QString, QString>& extra = {})
{
    QMap<QString, QString> environment{{QStringLiteral("TOVARI_URL"), server.url().toString()},
                                       {QStringLiteral("TOVARI_SUPABASE_URL"), server.httpUrl().toString()},
                                       {QStringLiteral("TOVARI_SUPABASE_KEY"), server.apiKey()},
                                       {QStringLiteral("TOVARI_DEVICE_SECRET"), kJourneySecret},
                                       {QStringLiteral("TOVARI_MEM_SESSION"), QStringLiteral("1")},
                                       {QStringLiteral("TOVARI_EMAIL"), kJourneyEmail},
                                       {QStringLiteral("TOVARI_PASSWORD"), kJourneyPassword}};
    environment.insert(extra);
    return environment;
}

// The driver, signed in as the journey's account, taking `steps` ("name" or "name=argument")
// after the first frame; stopped by its process id if it outlives its own time-out.
class WebDriver {
public:
    WebDriver(const QUrl& page, const QStringList& steps, int timeoutSeconds = 90)
    {
        QStringList arguments{QStringLiteral(TOVARI_WEB_DRIVER), QStringLiteral("--url"), page.toString(),
                              QStringLiteral("--email"), kJourneyEmail, QStringLiteral("--password"), kJourneyPassword,
                              QStringLiteral("--timeout"), QString::number(timeoutSeconds)};
        for (const QString& step : steps)
            arguments << QStringLiteral("--step") << step;
        process_.start(QStringLiteral("node"), arguments);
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
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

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

// As the person at the computer: the host names the browser waiting, and is told yes. The
// key approved, or an empty one when no browser asked (the driver ended first, or in time).
inline QString approveWhenAsked(HostProcess& host, const WebDriver& driver)
{
    const QRegularExpression prompt(QStringLiteral("run: tovari-host approve (\\S+) "));
    QString key;
    waitUntil([&] {
        key = prompt.match(host.output()).captured(1);
        return !key.isEmpty() || !driver.running();
    }, std::chrono::seconds(60));
    if (key.isEmpty())
        return key;
    const auto approved = host.command({QStringLiteral("approve"), key});
    EXPECT_EQ(approved.exitCode, 0) << approved.output.toStdString();
    return key;
}

}  // namespace tovari::test
