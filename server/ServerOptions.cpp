#include "ServerOptions.h"

#include "json/StrictJson.h"
#include "signaling/ICEJson.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace tovari::server {
namespace {

std::optional<QByteArray> readFile(const QString& path, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

template <typename T, void (*Free)(T*)>
struct OpenSSLDeleter {
    void operator()(T* pointer) const { Free(pointer); }
};
using BioPointer = std::unique_ptr<BIO, OpenSSLDeleter<BIO, BIO_free_all>>;
using X509Pointer = std::unique_ptr<X509, OpenSSLDeleter<X509, X509_free>>;
using KeyPointer = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY, EVP_PKEY_free>>;

BioPointer memoryBio(const QByteArray& bytes)
{
    return BioPointer(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// An encrypted key would otherwise make OpenSSL ask for a pass phrase on the terminal.
int refusePassPhrase(char*, int, int, void*)
{
    return 0;
}

QString commandProblem(const QStringList& command)
{
    if (command.isEmpty())
        return {};
    const QString usage = QStringLiteral(
        "unknown command \"%1\"; the commands are key, user add EMAIL, user list, user remove EMAIL, device list, "
        "device revoke ID");
    const QString verb = command.mid(0, 2).join(QLatin1Char(' '));
    const bool known = (command == QStringList{QStringLiteral("key")}) ||
                       (command.size() == 2 && (verb == QLatin1String("user list") || verb == QLatin1String("device list"))) ||
                       (command.size() == 3 && (verb == QLatin1String("user add") || verb == QLatin1String("user remove") ||
                                                verb == QLatin1String("device revoke")));
    return known ? QString() : usage.arg(command.join(QLatin1Char(' ')));
}

QString defaultDataFolder(const QMap<QString, QString>& environment)
{
    QString base = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (base.isEmpty())
        base = environment.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share");
    return base + QStringLiteral("/tovari-server");
}

}  // namespace

std::variant<ServerOptions, ServerOptions::Exit> ServerOptions::parse(const QStringList& arguments,
                                                                     const QMap<QString, QString>& environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Server for Tovari hosts and clients: accounts and devices (REST), and signaling rooms with message relay "
        "and presence (WebSocket), on one port.\n\n"
        "Commands instead of serving:\n"
        "  key                   print the API key hosts are configured with (TOVARI_SUPABASE_KEY)\n"
        "  user add EMAIL        add an account; the password is read from standard input, or made up and printed\n"
        "                        once when standard input is a terminal or empty\n"
        "  user list             list the accounts\n"
        "  user remove EMAIL     remove an account with its sessions and devices\n"
        "  device list           list the devices of every account\n"
        "  device revoke ID      revoke a device (its host can no longer join)\n\n"
        "Variables: TOVARI_SERVER_DATABASE stands in for --database, TOVARI_SERVER_SIGNING_KEY (at least 32 "
        "characters) for the signing key kept in the data folder."));
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("An administration command (see above)."),
                                 QStringLiteral("[command]"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("IP address to listen on (default 127.0.0.1; 0.0.0.0 or :: for all)."),
                                    QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port (default 8080; 0 picks a free one)."), QStringLiteral("N"),
                                  QStringLiteral("8080"));
    const QCommandLineOption iceServers(
        QStringLiteral("ice-servers"),
        QStringLiteral("JSON file with an array of ICE servers {\"urls\":[…],\"username\"?,\"credential\"?} "
                       "sent to every host that joins."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("PEM certificate chain, server certificate first (wss)."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("Unencrypted PEM private key of that certificate (wss)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption pingInterval(
        QStringLiteral("ping-interval"),
        QStringLiteral("Seconds between pings; a socket that has not answered by the next one is dropped "
                       "(default 30; 0 turns pinging off)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption noAccounts(
        QStringLiteral("no-accounts"),
        QStringLiteral("Bare signaling: no accounts, no REST API; any host with a matching proof and any client may "
                       "join any room."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder of the database and the secrets made at first start "
                                                    "(default: $XDG_DATA_HOME/tovari-server)."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption webRoot(QStringLiteral("web-root"),
                                     QStringLiteral("Folder of the browser client served on the same port (default: "
                                                    "the one this server was built with); empty serves none."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("PostgreSQL database, postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME, "
                                                     "or ?host=SOCKET_FOLDER for a Unix socket; default: SQLite in the "
                                                     "data folder."),
                                      QStringLiteral("URL"));
    const QCommandLineOption signingKeyFile(
        QStringLiteral("signing-key-file"),
        QStringLiteral("File holding the access tokens' signing key (at least 32 characters); default: made at "
                       "first start in the data folder."),
        QStringLiteral("FILE"));
    const QCommandLineOption tokenLifetime(QStringLiteral("token-lifetime"),
                                           QStringLiteral("Lifetime of access tokens in seconds (default 3600)."),
                                           QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption reuseWindow(
        QStringLiteral("refresh-reuse-window"),
        QStringLiteral("Seconds a rotated refresh token still answers with its session (default 10); any later "
                       "reuse ends the session."),
        QStringLiteral("SECONDS"), QStringLiteral("10"));
    const ServerOptions::Limits defaults;
    const auto limit = [](const char* name, const char* description, const QString& valueName, auto fallback) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description) +
                                      QStringLiteral(" (default %1).").arg(fallback), valueName, QString::number(fallback));
    };
    const QString n = QStringLiteral("N");
    const QString secondsName = QStringLiteral("SECONDS");
    const QCommandLineOption maxConnections =
        limit("max-connections", "Open connections in total", n, defaults.maxConnections);
    const QCommandLineOption maxPerAddress =
        limit("max-connections-per-address", "Open connections from one address", n, defaults.maxConnectionsPerAddress);
    const QCommandLineOption maxRequest =
        limit("max-request-bytes", "Bytes of one HTTP request, headers and body", n, defaults.maxRequestBytes);
    const QCommandLineOption idleTimeout =
        limit("idle-timeout", "Seconds an HTTP connection may stay without a request", secondsName,
              static_cast<long long>(defaults.idleTimeout.count()));
    const QCommandLineOption joinDeadline =
        limit("join-deadline", "Seconds a WebSocket has to send its \"join\" or \"presence\"", secondsName,
              static_cast<long long>(defaults.joinDeadline.count()));
    const QCommandLineOption maxUnsent =
        limit("max-unsent-bytes", "Bytes of replies a socket may leave unread before it is closed", n,
              defaults.maxUnsentBytes);
    const QCommandLineOption maxUnfinished =
        limit("max-unfinished-bytes", "Bytes of unfinished fragmented messages of all sockets together", n,
              defaults.maxUnfinishedBytes);
    const QCommandLineOption authAttempts =
        limit("auth-attempts", "Sign-ins and sign-ups per address and per account within the window", n,
              defaults.authAttempts);
    const QCommandLineOption authWindow = limit("auth-window", "Seconds of that window", secondsName,
                                                static_cast<long long>(defaults.authWindow.count()));
    const QCommandLineOption allowOrigin(
        QStringLiteral("allow-origin"),
        QStringLiteral("A browser origin (https://example.org) whose pages may use the server besides its own; "
                       "may be given several times."),
        QStringLiteral("ORIGIN"));
    parser.addOptions({listen, port, iceServers, tlsCert, tlsKey, pingInterval, noAccounts, dataDir, webRoot, database,
                       signingKeyFile, tokenLifetime, reuseWindow, maxConnections, maxPerAddress, maxRequest,
                       idleTimeout, joinDeadline, maxUnsent, maxUnfinished, authAttempts, authWindow, allowOrigin});

    if (!parser.parse(arguments))
        return Exit{parser.errorText(), 2};
    if (parser.isSet(help))
        return Exit{parser.helpText(), 0};
    ServerOptions options;
    options.command = parser.positionalArguments();
    if (const QString problem = commandProblem(options.command); !problem.isEmpty())
        return Exit{problem, 2};
    if (!options.listen.setAddress(parser.value(listen)))
        return Exit{QStringLiteral("--listen needs an IP address, not \"%1\"").arg(parser.value(listen)), 2};
    bool ok = false;
    const uint portNumber = parser.value(port).toUInt(&ok);
    if (!ok || portNumber > 65535)
        return Exit{QStringLiteral("--port needs a number from 0 to 65535, not \"%1\"").arg(parser.value(port)), 2};
    options.port = static_cast<quint16>(portNumber);
    const uint seconds = parser.value(pingInterval).toUInt(&ok);
    if (!ok || seconds > 24 * 3600)
        return Exit{QStringLiteral("--ping-interval needs a number of seconds from 0 to 86400, not \"%1\"")
                        .arg(parser.value(pingInterval)),
                    2};
    options.pingInterval = std::chrono::seconds(seconds);

    options.accounts = !parser.isSet(noAccounts);
    if (!options.accounts && !options.command.isEmpty())
        return Exit{QStringLiteral("--no-accounts has no accounts to administer"), 2};
    options.dataFolder = parser.isSet(dataDir) ? parser.value(dataDir) : defaultDataFolder(environment);
    options.webRoot = parser.isSet(webRoot) ? parser.value(webRoot) : QStringLiteral(TOVARI_WEB_ROOT);
    options.databaseURL = parser.isSet(database) ? parser.value(database)
                                                 : environment.value(QStringLiteral("TOVARI_SERVER_DATABASE"));
    if (!options.databaseURL.isEmpty()) {
        const QUrl url(options.databaseURL);
        if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")) ||
            url.path().size() < 2)
            return Exit{QStringLiteral("--database needs postgresql://USER@HOST[:PORT]/NAME"), 2};
    }
    if (parser.isSet(signingKeyFile)) {
        QString error;
        const auto key = readFile(parser.value(signingKeyFile), error);
        if (!key)
            return Exit{QStringLiteral("--signing-key-file: ") + error, 1};
        options.signingKey = key->trimmed();
    } else {
        options.signingKey = environment.value(QStringLiteral("TOVARI_SERVER_SIGNING_KEY")).toUtf8();
    }
    // A short key can be found by trying; a forged token would open any room.
    if ((parser.isSet(signingKeyFile) || !options.signingKey.isEmpty()) && options.signingKey.size() < 32)
        return Exit{QStringLiteral("the signing key must have at least 32 characters"), 1};
    const uint lifetime = parser.value(tokenLifetime).toUInt(&ok);
    if (!ok || lifetime < 1 || lifetime > 7 * 24 * 3600)
        return Exit{QStringLiteral("--token-lifetime needs a number of seconds from 1 to 604800, not \"%1\"")
                        .arg(parser.value(tokenLifetime)),
                    2};
    options.tokenLifetime = std::chrono::seconds(lifetime);
    const uint window = parser.value(reuseWindow).toUInt(&ok);
    if (!ok || window > 3600)
        return Exit{QStringLiteral("--refresh-reuse-window needs a number of seconds from 0 to 3600, not \"%1\"")
                        .arg(parser.value(reuseWindow)),
                    2};
    options.refreshReuseWindow = std::chrono::seconds(window);

    // Every limit is a whole number from 1 up.
    const auto positive = [&](const QCommandLineOption& option, qint64 maximum, qint64& into) {
        bool valid = false;
        const qint64 value = parser.value(option).toLongLong(&valid);
        if (!valid || value < 1 || value > maximum)
            return false;
        into = value;
        return true;
    };
    struct Bound {
        const QCommandLineOption* option;
        qint64 maximum;
        qint64 value = 0;
    };
    Bound bounds[] = {{&maxConnections, 1 << 20},   {&maxPerAddress, 1 << 20},   {&maxRequest, 1LL << 30},
                      {&idleTimeout, 24 * 3600},     {&joinDeadline, 24 * 3600},  {&maxUnsent, 1LL << 32},
                      {&maxUnfinished, 1LL << 34},   {&authAttempts, 1 << 20},    {&authWindow, 24 * 3600}};
    for (Bound& bound : bounds) {
        if (!positive(*bound.option, bound.maximum, bound.value))
            return Exit{QStringLiteral("--%1 needs a whole number from 1 to %2, not \"%3\"")
                            .arg(bound.option->names().first(), QString::number(bound.maximum),
                                 parser.value(*bound.option)),
                        2};
    }
    options.limits.maxConnections = static_cast<int>(bounds[0].value);
    options.limits.maxConnectionsPerAddress = static_cast<int>(bounds[1].value);
    options.limits.maxRequestBytes = bounds[2].value;
    options.limits.idleTimeout = std::chrono::seconds(bounds[3].value);
    options.limits.joinDeadline = std::chrono::seconds(bounds[4].value);
    options.limits.maxUnsentBytes = bounds[5].value;
    options.limits.maxUnfinishedBytes = bounds[6].value;
    options.limits.authAttempts = static_cast<int>(bounds[7].value);
    options.limits.authWindow = std::chrono::seconds(bounds[8].value);
    for (const QString& origin : parser.values(allowOrigin)) {
        const QUrl url(origin);
        if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return Exit{QStringLiteral("--allow-origin needs an origin such as https://example.org, not \"%1\"")
                            .arg(origin),
                        2};
        options.limits.allowedOrigins << origin;
    }

    if (parser.isSet(iceServers)) {
        auto loaded = loadICEServers(parser.value(iceServers));
        if (auto* error = std::get_if<QString>(&loaded))
            return Exit{*error, 1};
        options.iceServers = std::move(std::get<std::vector<ICEConfiguration::Server>>(loaded));
    }
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey))
        return Exit{QStringLiteral("--tls-cert and --tls-key go together: give both for wss, or neither"), 2};
    if (parser.isSet(tlsCert)) {
        auto loaded = loadTLS(parser.value(tlsCert), parser.value(tlsKey));
        if (auto* error = std::get_if<QString>(&loaded))
            return Exit{*error, 1};
        options.tls = std::get<QSslConfiguration>(std::move(loaded));
    }
    return options;
}

std::variant<std::vector<ICEConfiguration::Server>, QString> loadICEServers(const QString& path)
{
    QString error;
    const auto bytes = readFile(path, error);
    if (!bytes)
        return QStringLiteral("--ice-servers: ") + error;
    const QString shape = QStringLiteral("{\"urls\":[…],\"username\"?,\"credential\"?}");
    const auto document = json::parse(*bytes);
    if (!document || !document->is_array())
        return QStringLiteral("--ice-servers: %1 must hold a JSON array of server objects %2").arg(path, shape);
    std::vector<ICEConfiguration::Server> servers;
    for (std::size_t i = 0; i < document->size(); ++i) {
        // The kit's own reader, so the file follows exactly the rules of the wire record.
        auto server = iceJson::serverFromJson((*document)[i]);
        if (!server)
            return QStringLiteral("--ice-servers: entry %1 of %2 is not a server object %3")
                .arg(QString::number(i + 1), path, shape);
        if (server->urls.isEmpty())
            return QStringLiteral("--ice-servers: entry %1 of %2 has no urls").arg(QString::number(i + 1), path);
        servers.push_back(std::move(*server));
    }
    return servers;
}

std::variant<QSslConfiguration, QString> loadTLS(const QString& certificatePath, const QString& keyPath)
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("TLS is not available: no TLS backend could be loaded");
    QString error;
    const auto certificateBytes = readFile(certificatePath, error);
    if (!certificateBytes)
        return QStringLiteral("--tls-cert: ") + error;
    const auto keyBytes = readFile(keyPath, error);
    if (!keyBytes)
        return QStringLiteral("--tls-key: ") + error;

    const QList<QSslCertificate> chain = QSslCertificate::fromData(*certificateBytes, QSsl::Pem);
    const BioPointer certificateBio = memoryBio(*certificateBytes);
    const X509Pointer leaf(PEM_read_bio_X509(certificateBio.get(), nullptr, refusePassPhrase, nullptr));
    if (chain.isEmpty() || !leaf)
        return QStringLiteral("--tls-cert: %1 holds no PEM certificate").arg(certificatePath);

    const BioPointer keyBio = memoryBio(*keyBytes);
    const KeyPointer key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, refusePassPhrase, nullptr));
    if (!key)
        return QStringLiteral("--tls-key: %1 holds no unencrypted PEM private key").arg(keyPath);
    // A mismatch would otherwise only show as every TLS handshake failing.
    if (X509_check_private_key(leaf.get(), key.get()) != 1)
        return QStringLiteral("--tls-key: %1 is not the private key of the first certificate in %2")
            .arg(keyPath, certificatePath);
    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA:
        algorithm = QSsl::Rsa;
        break;
    case EVP_PKEY_EC:
        algorithm = QSsl::Ec;
        break;
    default:
        return QStringLiteral("--tls-key: %1 is neither an RSA nor an EC key").arg(keyPath);
    }
    const QSslKey sslKey(*keyBytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (sslKey.isNull())
        return QStringLiteral("--tls-key: %1 could not be loaded").arg(keyPath);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(sslKey);
    // Clients are not asked for certificates: who may do what is decided by the protocol.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

}  // namespace tovari::server
