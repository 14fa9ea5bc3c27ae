/*
 * Serializes tests that drive the display's shared input by holding an exclusive flock on a lock
 * file named after DISPLAY, kept in XDG_RUNTIME_DIR or else the temporary folder. acquire polls
 * for the lock until a deadline, and the destructor's close releases it.
 */
#include "DisplayInputLock.h"

#include <QDir>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace tovari::test {

DisplayInputLock::~DisplayInputLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // also releases the lock
}

::testing::AssertionResult DisplayInputLock::acquire(std::chrono::seconds timeout)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QString display = qEnvironmentVariable("DISPLAY");
    // A slash in the display name would otherwise become a path separator inside the file name.
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QByteArray path = QDir(folder).filePath(QStringLiteral("tovari-input%1.lock").arg(display)).toLocal8Bit();
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return ::testing::AssertionFailure() << "cannot open " << path.constData();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The lock is tried without blocking so the deadline can be checked between tries, which come
    // every 20 ms.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "another input test kept " << path.constData() << " for "
                                                 << timeout.count() << " s";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tovari::test
