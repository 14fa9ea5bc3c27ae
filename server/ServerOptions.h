#pragma once

#include "tovari/ICEConfiguration.h"

#include <QHostAddress>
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

    // Either the options, or the text to print before exiting: help (`exitCode` 0) or what
    // is wrong (`exitCode` non-zero).
    struct Exit {
        QString text;
        int exitCode = 1;
    };
    static std::variant<ServerOptions, Exit> parse(const QStringList& arguments);
};

// A JSON array of server objects {"urls":[…],"username"?,"credential"?}, each with at least
// one URL; or what is wrong with the file.
std::variant<std::vector<ICEConfiguration::Server>, QString> loadICEServers(const QString& path);

// A TLS server configuration from a PEM certificate chain (the server's certificate first)
// and its unencrypted PEM private key; or what is wrong with them.
std::variant<QSslConfiguration, QString> loadTLS(const QString& certificatePath, const QString& keyPath);

}  // namespace tovari::server
