#include "platform/gst/GstIceServers.h"

#include <QUrl>

namespace tovari::gst {
namespace {

// "stun:host:port" / "turn:host:port?transport=udp" are opaque URLs: split by hand.
struct Parsed {
    QString scheme;
    QString hostPort;
    QString query;  // including the leading '?', or empty
};

std::optional<Parsed> parse(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    Parsed parsed;
    parsed.scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parsed.query = rest.mid(question);
        rest = rest.left(question);
    }
    if (rest.isEmpty() || rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('/')))
        return std::nullopt;
    parsed.hostPort = rest;
    return parsed;
}

QString encoded(const std::optional<QString>& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text.value_or(QString())));
}

}  // namespace

GstIceServers toGstIceServers(const ICEConfiguration& configuration)
{
    GstIceServers result;
    result.relayOnly = configuration.forceRelay;
    for (const ICEConfiguration::Server& server : configuration.servers) {
        for (const QString& url : server.urls) {
            const auto parsed = parse(url);
            if (!parsed)
                continue;
            if (parsed->scheme == QLatin1String("stun") || parsed->scheme == QLatin1String("stuns")) {
                if (result.stunServer.isEmpty())
                    result.stunServer = QStringLiteral("stun://") + parsed->hostPort;
            } else if (parsed->scheme == QLatin1String("turn") || parsed->scheme == QLatin1String("turns")) {
                result.turnServers.append(parsed->scheme + QStringLiteral("://") + encoded(server.username)
                                          + QLatin1Char(':') + encoded(server.credential) + QLatin1Char('@')
                                          + parsed->hostPort + parsed->query);
            }
        }
    }
    return result;
}

}  // namespace tovari::gst
