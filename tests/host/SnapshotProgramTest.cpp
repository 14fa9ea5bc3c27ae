// tovari-host's pictures of its interface: the files it writes, that it opens no network socket
// on the way, and that each picture still looks like the one committed in docs/.
#include "SanitizedBuild.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace tovari {
namespace {

const QStringList kPictures = {QStringLiteral("popover-approval.png"), QStringLiteral("popover-idle.png"),
                               QStringLiteral("popover-streaming.png"), QStringLiteral("popover-waiting.png"),
                               QStringLiteral("settings.png")};

// Pixels of `a` and `b` whose channels differ by more than a rounding of the rasteriser.
qint64 differingPixels(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const int most = std::max({std::abs(qRed(p[column]) - qRed(q[column])),
                                       std::abs(qGreen(p[column]) - qGreen(q[column])),
                                       std::abs(qBlue(p[column]) - qBlue(q[column])),
                                       std::abs(qAlpha(p[column]) - qAlpha(q[column]))});
            if (most > 24)
                ++differing;
        }
    }
    return differing;
}

TEST(Snapshots, TheProgramDrawsThePicturesWithoutTouchingTheNetworkAndTheyMatchTheCommittedOnes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString trace = folder.filePath(QStringLiteral("trace"));
    const QString pictures = folder.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(pictures));

    // Every socket the program and its threads open, as the kernel is asked for it.
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARI_SNAPSHOT_DIR"), pictures);
    if (test::kSanitizedBuild) {
        // LeakSanitizer cannot stop the threads of a traced program to look for leaks.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    }
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-e"),
                                             QStringLiteral("trace=socket,connect"), QStringLiteral("-o"), trace,
                                             QStringLiteral(TOVARI_HOST_PROGRAM)});
    ASSERT_TRUE(program.waitForStarted()) << "strace is needed: scripts/install-deps";
    ASSERT_TRUE(program.waitForFinished(60000)) << "ends by itself";
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();

    QFile traced(trace);
    ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(traced.readAll());
    EXPECT_TRUE(calls.contains(QStringLiteral("+++ exited with 0 +++"))) << "the trace followed the program";
    EXPECT_FALSE(calls.contains(QStringLiteral("AF_INET"))) << calls.toStdString();

    EXPECT_EQ(QDir(pictures).entryList(QDir::Files, QDir::Name), kPictures);
    for (const QString& name : kPictures) {
        SCOPED_TRACE(name.toStdString());
        const QImage drawn(QDir(pictures).filePath(name));
        const QImage committed(QDir(QStringLiteral(TOVARI_SNAPSHOT_GOLDENS)).filePath(name));
        ASSERT_FALSE(committed.isNull()) << "make snapshots writes the committed pictures";
        ASSERT_EQ(drawn.size(), committed.size());
        EXPECT_EQ(drawn.width(), 2 * (name.startsWith(QLatin1String("popover")) ? 324 : 420)) << "at scale 2";
        // Text may fall on other pixel edges where the fonts are set up otherwise; a changed
        // layout, colour or text moves far more.
        EXPECT_LE(differingPixels(drawn, committed), drawn.width() * drawn.height() / 500);
    }
}

TEST(Snapshots, AFolderThatCannotBeWrittenStillEnds)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOVARI_SNAPSHOT_DIR"), QStringLiteral("/nonexistent/tovari-pictures"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TOVARI_HOST_PROGRAM), QStringList());
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/nonexistent/tovari-pictures")));
}

}  // namespace
}  // namespace tovari
