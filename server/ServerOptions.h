#pragma once

#include "tovari/ICEConfiguration.h"

#include <QHostAddress>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace tovari::server {

// What the server was asked to do on its command line, with the files it names already read
// and checked, so that a mistake ends the start-up instead of surfacing on the first client.
struct ServerOptions {
    QHostAddress listen{QHostAddress::LocalHost};
    quint16 port = 8080;
    std::vector<ICEConfiguration::Server> iceServers;
    std::optional<QSslConfiguration> tls;                // wss when present
    std::chrono::seconds pingInterval{30};               // 0: never ping

    // Accounts, devices and authorised rooms; off: bare signaling, anyone may use any room.
    bool accounts = true;
    QString dataFolder;                                  // database file and secrets
    QString webRoot;                                     // the browser client's files; empty: none
    QString databaseURL;                                 // postgresql://…; empty: SQLite in the data folder
    QByteArray signingKey;                               // given by option or variable; empty: kept in the data folder
    std::chrono::seconds tokenLifetime{3600};            // access tokens
    std::chrono::seconds refreshReuseWindow{10};         // a rotated refresh token still answers this long

    // Abuse limits: every figure here is an option.
    struct Limits {
        int maxConnections = 4096;                     // in total (kept below the open-file limit)
        int maxConnectionsPerAddress = 64;
        qsizetype maxRequestBytes = (1 << 20) + 16 * 1024;  // one HTTP request, headers and body
        std::chrono::seconds idleTimeout{30};          // an HTTP connection without a request
        std::chrono::seconds joinDeadline{10};         // a WebSocket's first "join" or "presence"
        qsizetype maxUnsentBytes = 4 << 20;            // replies a socket has not read, per socket
        qsizetype maxUnfinishedBytes = 64 << 20;       // unfinished fragmented messages, all sockets
        int authAttempts = 10;                         // sign-ins and sign-ups per address and per account…
        std::chrono::seconds authWindow{60};           // …within this long
        QStringList allowedOrigins;                    // browser pages besides the server's own
    } limits;

    // An administration command instead of serving ("key", "user add EMAIL", …); empty: serve.
    QStringList command;

    // Either the options, or the text to print before exiting: help (`exitCode` 0) or what
    // is wrong (`exitCode` non-zero).
    struct Exit {
        QString text;
        int exitCode = 1;
    };
    // `environment` supplies the variables that may stand in for options.
    static std::variant<ServerOptions, Exit> parse(const QStringList& arguments,
                                                  const QMap<QString, QString>& environment = {});
};

// A JSON array of server objects {"urls":[…],"username"?,"credential"?}, each with at least
// one URL; or what is wrong with the file.
std::variant<std::vector<ICEConfiguration::Server>, QString> loadICEServers(const QString& path);

// A TLS server configuration from a PEM certificate chain (the server's certificate first)
// and its unencrypted PEM private key; or what is wrong with them.
std::variant<QSslConfiguration, QString> loadTLS(const QString& certificatePath, const QString& keyPath);

}  // namespace tovari::server
