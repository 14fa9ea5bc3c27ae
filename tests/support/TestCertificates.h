#pragma once

#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tovari::test {

// A throw-away certificate authority and a server certificate it signed for 127.0.0.1, ::1
// and localhost, made with the openssl command-line tool in a temporary folder that goes
// with this object. Tests trust `authority` explicitly; verification stays on.
struct TestCertificates {
    QTemporaryDir folder;
    QString certificateFile;  // PEM: the server certificate, then the authority's
    QString keyFile;          // PEM: the server's unencrypted private key
    QSslCertificate authority;

    // Nothing when a step failed; the failure has been reported to the running test.
    static std::unique_ptr<TestCertificates> make();
};

}  // namespace tovari::test
