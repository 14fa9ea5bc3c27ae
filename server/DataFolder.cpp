#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovari::server {
namespace {

constexpr qsizetype kMinimumSecretLength = 32;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

QByteArray randomToken(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        return {};
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Result<DataFolder> DataFolder::open(const QString& path)
{
    if (path.isEmpty())
        return Error{QStringLiteral("no data folder is set (--data-dir)")};
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!QFileInfo(absolute).isDir()) {
        if (!QDir().mkpath(absolute))
            return Error{QStringLiteral("cannot create the data folder %1").arg(absolute)};
        // Only the server's user may look inside: it holds the database and the secrets.
        if (::chmod(QFile::encodeName(absolute).constData(), 0700) != 0)
            return Error{QStringLiteral("cannot restrict the data folder %1: %2").arg(absolute, systemError())};
    }
    return DataFolder(absolute);
}

QString DataFolder::filePath(const QString& name) const
{
    return QDir(path_).filePath(name);
}

Result<QByteArray> DataFolder::secret(const QString& name) const
{
    const QString path = filePath(name);
    const QByteArray encodedPath = QFile::encodeName(path);
    // Made exclusively, so that two servers starting at once never hold different secrets.
    const int made = ::open(encodedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0) {
        const QByteArray fresh = randomToken();
        const QByteArray line = fresh + '\n';
        const bool written = !fresh.isEmpty() && ::write(made, line.constData(), static_cast<size_t>(line.size())) == line.size();
        ::close(made);
        if (!written) {
            ::unlink(encodedPath.constData());
            return Error{QStringLiteral("cannot write %1").arg(path)};
        }
        return fresh;
    }
    if (errno != EEXIST)
        return Error{QStringLiteral("cannot create %1: %2").arg(path, systemError())};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    const QByteArray kept = file.readAll().trimmed();
    if (kept.size() < kMinimumSecretLength)
        return Error{QStringLiteral("%1 holds no secret of at least %2 characters")
                         .arg(path, QString::number(kMinimumSecretLength))};
    return kept;
}

}  // namespace tovari::server
