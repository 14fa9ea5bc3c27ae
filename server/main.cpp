// tovari-server: the reference signaling server. Prints "listening on ws://ADDR:PORT" (wss://
// with TLS) on standard output once it accepts connections, one line per join and leave on
// standard error, and exits with status 0 on SIGINT or SIGTERM.
#include "ServerOptions.h"
#include "tovari/ShutdownSignals.h"
#include "SignalingRooms.h"
#include "SignalingServer.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tovari;
using namespace tovari::server;

namespace {

void printLine(std::FILE* stream, const QString& line)
{
    std::fprintf(stream, "%s\n", line.toUtf8().constData());
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv)
{
    ShutdownSignals::block();  // before Qt can start any thread, which would inherit the mask
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovari-server"));

    auto parsed = ServerOptions::parse(QCoreApplication::arguments());
    if (const auto* exit = std::get_if<ServerOptions::Exit>(&parsed)) {
        if (exit->exitCode == 0)
            printLine(stdout, exit->text.trimmed());
        else
            printLine(stderr, QStringLiteral("tovari-server: ") + exit->text);
        return exit->exitCode;
    }
    const ServerOptions& options = std::get<ServerOptions>(parsed);

    ShutdownSignals shutdownSignals;
    if (!shutdownSignals.isValid()) {
        printLine(stderr, QStringLiteral("tovari-server: cannot watch for SIGINT and SIGTERM: ")
                              + shutdownSignals.errorString());
        return 1;
    }

    SignalingRooms rooms(options.iceServers, [](const QString& line) { printLine(stderr, line); });
    SignalingServer server(rooms, options.tls, options.pingInterval);
    if (!server.listen(options.listen, options.port)) {
        printLine(stderr, QStringLiteral("tovari-server: cannot listen on %1 port %2: %3")
                              .arg(options.listen.toString(), QString::number(options.port), server.errorString()));
        return 1;
    }

    bool stopping = false;
    QObject::connect(&shutdownSignals, &ShutdownSignals::received, &server, [&](int) {
        // A second signal while the sockets are closing means "now".
        if (stopping) {
            QCoreApplication::quit();
            return;
        }
        stopping = true;
        printLine(stderr, QStringLiteral("shutting down"));
        server.shutDown();
    });
    QObject::connect(&server, &SignalingServer::finished, &application, &QCoreApplication::quit);

    printLine(stdout, QStringLiteral("listening on ") + server.url().toString());
    return QCoreApplication::exec();
}
