#include "ServerOptions.h"

#include "json/StrictJson.h"
#include "signaling/ICEJson.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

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

}  // namespace

std::variant<ServerOptions, ServerOptions::Exit> ServerOptions::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Signaling server for Tovari hosts and clients: rooms, message relay and presence."));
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
    parser.addOptions({listen, port, iceServers, tlsCert, tlsKey, pingInterval});

    if (!parser.parse(arguments))
        return Exit{parser.errorText(), 2};
    if (parser.isSet(help))
        return Exit{parser.helpText(), 0};
    if (!parser.positionalArguments().isEmpty())
        return Exit{QStringLiteral("unexpected argument: ") + parser.positionalArguments().first(), 2};

    ServerOptions options;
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
