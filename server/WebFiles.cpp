#include "WebFiles.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace tovari::server {
namespace {

// The page's files are small; a bigger one is nothing the client ships.
constexpr qint64 kMaxFileBytes = 8 << 20;

QByteArray contentType(const QString& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [suffix, type] : kTypes)
        if (path.endsWith(QLatin1String(suffix)))
            return type;
    return "application/octet-stream";
}

// A request path safe to join to the root: absolute, no empty, "." or ".." segment, no
// backslash or NUL. Anything else is not a file of the folder, whatever the disk says.
bool plainPath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString& segment : segments)
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    return true;
}

HttpReply fileReply(QByteArray body, QByteArray type)
{
    HttpReply reply{200, std::move(body), {}};
    reply.contentType = std::move(type);
    // Pages change with the server; never run yesterday's client against today's server.
    reply.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    reply.headers.append({QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")});
    return reply;
}

}  // namespace

void WebFiles::add(const QString& path, QByteArray body, QByteArray contentType)
{
    made_.insert(path, fileReply(std::move(body), std::move(contentType)));
}

WebFiles::WebFiles(const QString& root)
{
    const QFileInfo info(root);
    if (!root.isEmpty() && info.isDir())
        root_ = info.canonicalFilePath();
}

std::optional<HttpReply> WebFiles::answer(const HttpRequest& request) const
{
    if (root_.isEmpty() || (request.method != "GET" && request.method != "HEAD"))
        return std::nullopt;
    const QString path = request.path == QLatin1String("/") ? QStringLiteral("/index.html") : request.path;
    if (!plainPath(path))
        return std::nullopt;
    if (const auto made = made_.constFind(path); made != made_.cend())
        return *made;
    // Links are followed, but what they lead to must still lie inside the folder.
    const QFileInfo info(root_ + path);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(root_ + QLatin1Char('/')) || !QFileInfo(canonical).isFile())
        return std::nullopt;
    QFile file(canonical);
    if (file.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fileReply(file.readAll(), contentType(canonical));
}

}  // namespace tovari::server
