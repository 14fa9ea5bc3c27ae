#include "tovari/TransportPolicy.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace tovari {

bool isSafeForSecrets(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss") || scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("http"))
        return false;
    QString host = url.host().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

Result<void> trustAuthoritiesFrom(const Environment& environment)
{
    const auto path = environment.value(QString::fromLatin1(EnvVar::kCAFile));
    if (!path || path->isEmpty())
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("TOVARI_CA_FILE: cannot read %1: %2").arg(*path, file.errorString())};
    const QList<QSslCertificate> authorities = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (authorities.isEmpty())
        return Error{QStringLiteral("TOVARI_CA_FILE: %1 holds no PEM certificate").arg(*path)};
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return {};
}

}  // namespace tovari
