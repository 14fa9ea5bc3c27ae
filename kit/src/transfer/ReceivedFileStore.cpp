#include "tovari/ReceivedFileStore.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

namespace tovari {
namespace {

// NAME_MAX of Linux file systems, in bytes.
constexpr qsizetype kMaxNameBytes = 255;
// A longer "extension" is not one worth keeping: it would eat the name it belongs to.
constexpr qsizetype kMaxExtensionBytes = 32;
// Bounded, so a folder full of look-alikes cannot keep a store busy forever.
constexpr int kMaxCandidates = 10000;

// Control characters (C0, DEL and C1, NUL included), and invisible format characters: the
// bidirectional overrides and isolates, zero-width characters, the soft hyphen. Those draw
// nothing, yet can make "gpj.exe" show as "exe.jpg".
bool isUnwanted(QChar c)
{
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
}

bool onlyDotsAndSpaces(const QString& name)
{
    for (const QChar c : name) {
        if (c != QLatin1Char('.') && c != QLatin1Char(' '))
            return false;
    }
    return true;
}

// The longest prefix of `utf8` within `maxBytes` that ends on a character boundary.
QByteArray cutUtf8(const QByteArray& utf8, qsizetype maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    qsizetype end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}

// Stem and extension (with its dot) as UTF-8. A leading dot starts a hidden name, not an
// extension; an over-long extension counts as part of the stem.
std::pair<QByteArray, QByteArray> splitExtension(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    const qsizetype dot = utf8.lastIndexOf('.');
    if (dot <= 0 || utf8.size() - dot > kMaxExtensionBytes)
        return {utf8, {}};
    return {utf8.left(dot), utf8.mid(dot)};
}

// stem + suffix + extension, the stem shortened so the whole fits a file name.
QString fitted(const QByteArray& stem, const QByteArray& suffix, const QByteArray& extension)
{
    const QByteArray kept = cutUtf8(stem, kMaxNameBytes - suffix.size() - extension.size());
    return QString::fromUtf8(kept + suffix + extension);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool writeAll(int fd, const QByteArray& data)
{
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return ::fsync(fd) == 0;  // complete on disk before it gets its name
}

// The file's bytes under no name yet: an unnamed file where the file system allows it,
// otherwise a hidden one created exclusively (and never through a symlink).
struct TemporaryFile {
    FileDescriptor fd;
    QByteArray name;  // empty for an unnamed file
};

bool createTemporary(int folder, mode_t mode, TemporaryFile& temporary)
{
    temporary.fd.reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (temporary.fd.get() >= 0)
        return true;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary.name = ".tovari-" + QByteArray::number(random(), 16) + QByteArray::number(random(), 16) + ".part";
        temporary.fd.reset(
            ::openat(folder, temporary.name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode));
        if (temporary.fd.get() >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    temporary.name.clear();
    return false;
}

// A new directory entry for the temporary file. Linking never replaces an existing entry, so
// EEXIST tells that the name is taken, whatever sits there.
int linkInto(int folder, const TemporaryFile& temporary, const QByteArray& name)
{
    if (temporary.name.isEmpty()) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(temporary.fd.get());
        return ::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW);
    }
    return ::linkat(folder, temporary.name.constData(), folder, name.constData(), 0);
}

}  // namespace

QString safeFileName(const QString& received)
{
    QString name;
    name.reserve(received.size());
    for (const QChar c : received) {
        if (!isUnwanted(c))
            name.append(c);
    }
    // Both separators: a name from another system may use either.
    const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(separator + 1);
    if (onlyDotsAndSpaces(name))
        return QStringLiteral("file");
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const auto [stem, extension] = splitExtension(name);
    return fitted(stem, {}, extension);
}

QString candidateFileName(const QString& name, int n)
{
    if (n == 0)
        return name;
    const auto [stem, extension] = splitExtension(name);
    return fitted(stem, "-" + QByteArray::number(n), extension);
}

std::optional<QString> storeReceivedFile(const QString& folder, const QString& name, const QByteArray& data,
                                         Access access)
{
    const mode_t mode = access == Access::ownerOnly ? 0600 : 0666;
    const FileDescriptor directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0)
        return std::nullopt;
    TemporaryFile temporary;
    if (!createTemporary(directory.get(), mode, temporary))
        return std::nullopt;
    std::optional<QString> stored;
    if (writeAll(temporary.fd.get(), data)) {
        const QString safeName = safeFileName(name);
        for (int n = 0; n < kMaxCandidates; ++n) {
            const QString candidate = candidateFileName(safeName, n);
            if (linkInto(directory.get(), temporary, candidate.toUtf8()) == 0) {
                stored = QDir(folder).absoluteFilePath(candidate);
                break;
            }
            if (errno != EEXIST)
                break;
        }
    }
    if (!temporary.name.isEmpty())
        ::unlinkat(directory.get(), temporary.name.constData(), 0);
    return stored;
}

}  // namespace tovari
