// tovari-server: accounts, devices and signaling rooms on one port. Prints "listening on
// ws://ADDR:PORT" (wss:// with TLS) on standard output once it accepts connections, one line
// per join and leave on standard error, and exits with status 0 on SIGINT or SIGTERM. With a
// command (`tovari-server key`, `user add EMAIL`, …) it runs that on its data folder instead.
#include "Backend.h"
#include "ClientSettings.h"
#include "HttpFront.h"
#include "RestApi.h"
#include "ServerOptions.h"
#include "SignalingRooms.h"
#include "SignalingServer.h"
#include "WebFiles.h"
#include "tovari/ShutdownSignals.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>

using namespace tovari;
using namespace tovari::server;

namespace {

void printLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toUtf8().constData());
    std::fflush(stream);
}

QMap<QString, QString> processEnvironment()
{
    QMap<QString, QString> variables;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        variables.insert(name, environment.value(name));
    return variables;
}

}  // namespace

int main(int argc, char** argv)
{
    ShutdownSignals::block();  // before Qt can start any thread, which would inherit the mask
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovari-server"));

    auto parsed = ServerOptions::parse(QCoreApplication::arguments(), processEnvironment());
    if (const auto* exit = std::get_if<ServerOptions::Exit>(&parsed)) {
        if (exit->exitCode == 0)
            printLine(stdout, exit->text.trimmed());
        else
            printLine(stderr, QStringLiteral("tovari-server: ") + exit->text);
        return exit->exitCode;
    }
    const ServerOptions& options = std::get<ServerOptions>(parsed);

    std::optional<Backend> backend;
    if (options.accounts) {
        auto opened = Backend::open(options);
        if (!opened) {
            printLine(stderr, QStringLiteral("tovari-server: ") + opened.error().description);
            return 1;
        }
        backend.emplace(std::move(*opened));
    }
    if (!options.command.isEmpty())
        return runCommand(options.command, *backend, stdin, stdout, stderr);

    ShutdownSignals shutdownSignals;
    if (!shutdownSignals.isValid()) {
        printLine(stderr, QStringLiteral("tovari-server: cannot watch for SIGINT and SIGTERM: ")
                              + shutdownSignals.errorString());
        return 1;
    }

    SignalingRooms rooms(options.iceServers, [](const QString& line) { printLine(stderr, line); });
    const ServerOptions::Limits& limits = options.limits;
    SignalingServer signaling(rooms, options.pingInterval,
                              {limits.joinDeadline, limits.maxUnsentBytes, limits.maxUnfinishedBytes});
    // Bare signaling keeps its open rooms open to any page; with accounts, pages of other sites
    // must not act for a signed-in user's browser.
    HttpFront front(options.tls, {limits.maxConnections, limits.maxConnectionsPerAddress, limits.maxRequestBytes,
                                  limits.idleTimeout, options.accounts, limits.allowedOrigins});
    front.onWebSocket([&](std::unique_ptr<QWebSocket> webSocket) { signaling.adopt(std::move(webSocket)); });
    std::unique_ptr<RestApi> api;
    if (backend) {
        rooms.setAuthority(backend->accounts.get());
        api = std::make_unique<RestApi>(*backend->accounts, backend->apiKey, limits.authAttempts, limits.authWindow);
        api->onDeviceUnregistered([&rooms](const QString& deviceID) { rooms.evictHost(deviceID); });
        QByteArray servers = "[";
        for (const ICEConfiguration::Server& server : options.iceServers)
            servers += (servers.size() > 1 ? "," : "") + server.encoded();
        api->setICEServers(servers + "]");
    }
    // The browser client on the same port: it needs accounts, so bare signaling serves none.
    WebFiles webFiles(backend ? options.webRoot : QString());
    if (backend) {
        webFiles.add(QStringLiteral("/config.json"), clientSettings::config(backend->apiKey), "application/json");
        webFiles.add(QStringLiteral("/keys.json"), clientSettings::keyTable(), "application/json");
        front.onRequest([&](const HttpRequest& request, HttpFront::Answer answer) {
            if (auto file = webFiles.answer(request))
                return answer(std::move(*file));
            api->handle(request, answer);
        });
    }
    // A device revoked by `tovari-server device revoke` (another process) loses its room within
    // one ping interval.
    QTimer revocationSweep;
    if (backend && options.pingInterval.count() > 0) {
        QObject::connect(&revocationSweep, &QTimer::timeout, [&rooms, &backend] {
            for (const QString& room : rooms.hostedRooms())
                if (!backend->accounts->admitsHost(room))
                    rooms.evictHost(room);
        });
        revocationSweep.start(options.pingInterval);
    }
    // Rotated refresh tokens are kept a week to catch a stolen copy, then forgotten.
    QTimer tokenSweep;
    if (backend) {
        const auto sweep = [&backend] { (void)backend->accounts->forgetRotatedTokens(std::chrono::days(7)); };
        sweep();
        QObject::connect(&tokenSweep, &QTimer::timeout, sweep);
        tokenSweep.start(std::chrono::hours(1));
    }
    if (!front.listen(options.listen, options.port)) {
        printLine(stderr, QStringLiteral("tovari-server: cannot listen on %1 port %2: %3")
                              .arg(options.listen.toString(), QString::number(options.port), front.errorString()));
        return 1;
    }

    bool stopping = false;
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &signaling, [&](int) {
        // A second signal while the sockets are closing means "now".
        if (stopping) {
            QCoreApplication::quit();
            return;
        }
        stopping = true;
        printLine(stderr, QStringLiteral("shutting down"));
        front.stopListening();
        signaling.shutDown();
    });
    QObject::connect(&signaling, &SignalingServer::finished, &application, &QCoreApplication::quit);

    printLine(stdout, QStringLiteral("listening on ") + front.url().toString());
    return QCoreApplication::exec();
}
