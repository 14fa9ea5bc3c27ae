#pragma once

// What the browser-client tests share: tovari-server with an account, tovari-host signed in to
// it on the test display, and the journey driver (tests/e2e/run-web-client.mjs) in headless
// Chromium, with the person at the computer approving the browser through `tovari-host approve`.

#include "HostProcess.h"
#include "ServerProcess.h"

#include <nlohmann/json.hpp>

#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tovari::test {

// The driver, stopped by its process id if it outlives its own time-out.
class WebDriver {
public:
    WebDriver(const QUrl& page, const QStringList& steps, std::chrono::seconds timeout);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Waits (bounded) until the driver has finished.
    bool waitForExit(std::chrono::milliseconds timeout);
    // Its diagnostics so far.
    const QString& log();
    // Waits (bounded) until its diagnostics hold `text`; false when it ended first.
    bool waitForLog(const QString& text, std::chrono::milliseconds timeout);
    // Its one JSON line, once it has finished (discarded when unreadable).
    nlohmann::json result();
    // Lets the journey go on past its step `resume=NAME`, once the test has changed the desktop.
    void resume(const char* name);

private:
    QProcess process_;
    QString log_;
};

class WebJourney {
public:
    static const QString kEmail;
    static const QString kPassword;

    // `hostEnvironment` adds to (or overrides) the host's settings.
    explicit WebJourney(const QStringList& serverArguments = {}, const QMap<QString, QString>& hostEnvironment = {});

    // Empty when the server runs, the account exists and the host has joined its room;
    // otherwise what went wrong.
    QString setUpError() const { return error_; }
    ServerProcess& server() { return server_; }
    HostProcess& host() { return *host_; }

    // Stops the host and starts it again with the same settings (device secret, account, the
    // approvals it keeps); empty when it joined its room again, else what went wrong.
    QString restartHost();

    // As the person at the computer: waits for the host to name the browser waiting and
    // approves it. The key approved, or empty (with the reason in `why`).
    QString approveWaitingBrowser(WebDriver& driver, QString& why);

private:
    QString startHost();

    ServerProcess server_;
    // The host's settings (the browsers it approved), kept across its restarts: a host process
    // otherwise starts with settings of its own.
    QTemporaryDir settings_;
    QMap<QString, QString> hostEnvironment_;
    std::optional<HostProcess> host_;
    QString error_;
};

}  // namespace tovari::test
