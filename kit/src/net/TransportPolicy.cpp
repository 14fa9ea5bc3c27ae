#include "tovari/TransportPolicy.h"

#include <QHostAddress>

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

}  // namespace tovari
