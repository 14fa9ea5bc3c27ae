#include "TestCertificates.h"

#include "Commands.h"

#include <gtest/gtest.h>

#include <QFile>

namespace tovari::test {
namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty array; the authority's bytes are checked when they are
    // parsed below.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::unique_ptr<TestCertificates> TestCertificates::make()
{
    auto result = std::make_unique<TestCertificates>();
    if (!result->folder.isValid()) {
        ADD_FAILURE() << "no temporary folder for certificates: " << result->folder.errorString().toStdString();
        return nullptr;
    }
    const auto path = [&](const char* name) { return result->folder.filePath(QString::fromLatin1(name)); };
    const QString openssl = QStringLiteral("openssl");
    // A P-256 elliptic-curve key with -noenc, so the key is written without a passphrase and the
    // server can load it without a prompt.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-noenc")};

    // The authority: self-signed, allowed to sign certificates, valid for a day.
    runCommand(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                            + QStringList{QStringLiteral("-keyout"), path("ca.key"), QStringLiteral("-out"),
                                          path("ca.pem"), QStringLiteral("-days"), QStringLiteral("1"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=Tovari test authority"),
                                          QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                          QStringLiteral("-addext"),
                                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // The server: a request, then the authority's signature with the names a client checks.
    runCommand(openssl, QStringList{QStringLiteral("req")} + ecKey
                            + QStringList{QStringLiteral("-keyout"), path("server.key"), QStringLiteral("-out"),
                                          path("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    // Clients check the subject alternative names, not the common name, so both loopback addresses
    // and localhost are listed.
    if (!writeFile(path("server.ext"), "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n"
                                       "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n")) {
        ADD_FAILURE() << "cannot write the certificate extensions file";
        return nullptr;
    }
    runCommand(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), path("server.csr"),
                         QStringLiteral("-CA"), path("ca.pem"), QStringLiteral("-CAkey"), path("ca.key"),
                         QStringLiteral("-set_serial"), QStringLiteral("1"), QStringLiteral("-days"),
                         QStringLiteral("1"), QStringLiteral("-extfile"), path("server.ext"), QStringLiteral("-out"),
                         path("server.pem")});
    // HasFailure covers the whole current test, so a failure recorded earlier in the test also
    // makes this return nullptr.
    if (::testing::Test::HasFailure())
        return nullptr;

    result->certificateFile = path("chain.pem");
    result->keyFile = path("server.key");
    const QByteArray authorityPem = readFile(path("ca.pem"));
    // The server certificate comes first and the authority after it, the order a chain file is
    // read in.
    if (!writeFile(result->certificateFile, readFile(path("server.pem")) + authorityPem)) {
        ADD_FAILURE() << "cannot write the certificate chain";
        return nullptr;
    }
    const auto authorities = QSslCertificate::fromData(authorityPem, QSsl::Pem);
    // The authority file must hold exactly one certificate.
    if (authorities.size() != 1) {
        ADD_FAILURE() << "openssl made no readable authority certificate";
        return nullptr;
    }
    result->authority = authorities.first();
    return result;
}

}  // namespace tovari::test
