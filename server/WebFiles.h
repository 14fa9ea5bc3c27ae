#pragma once

#include "HttpFront.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tovari::server {

// The browser client's files, served read-only from one folder on the server's own port.
// Only GET and HEAD of a path that names a regular file inside the folder (after following
// links) is answered; "/" is the folder's index.html. Everything else is left to the REST API.
class WebFiles {
public:
    // `root` empty or missing: nothing is served.
    explicit WebFiles(const QString& root);

    bool isServing() const { return !root_.isEmpty(); }

    // A file made by the server itself (settings the page needs), answered like the folder's.
    void add(const QString& path, QByteArray body, QByteArray contentType);

    // The file's answer, or nothing when the request is not for a file of the folder.
    std::optional<HttpReply> answer(const HttpRequest& request) const;

private:
    QString root_;  // canonical, without a trailing slash; empty when not serving
    QHash<QString, HttpReply> made_;
};

}  // namespace tovari::server
