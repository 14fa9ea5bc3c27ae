#pragma once

#include "tovari/Result.h"

#include <QByteArray>
#include <QString>

namespace tovari::server {

// The server's own folder: the SQLite database and the secrets made at first start. Created
// with mode 0700; every secret file is written with mode 0600 and never rewritten.
class DataFolder {
public:
    // Creates the folder (and its parents) when missing.
    static Result<DataFolder> open(const QString& path);

    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;

    // The secret kept in the file `name`: read when it exists, else 32 random bytes written
    // there first (as base64url text). An error when the file cannot be read or made, or
    // holds fewer than 32 characters.
    Result<QByteArray> secret(const QString& name) const;

private:
    explicit DataFolder(QString path) : path_(std::move(path)) {}

    QString path_;
};

// `count` bytes from the secure random source as base64url without padding; empty when the
// source failed.
QByteArray randomToken(int count = 32);

}  // namespace tovari::server
