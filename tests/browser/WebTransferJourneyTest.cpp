// The browser client's clipboard, files, sound, full screen and sign-out, end to end: the real
// tovari-server and tovari-host --headless, and headless Chromium driving web/. The X clipboard
// is played by xclip (in the driver's steps); the host sends a file as soon as the file channel
// opens and stores what it receives in its Downloads folder. The server's access tokens live a
// few seconds, so the host renews its own session all along: signing out in the browser must
// leave that session alive.
#include "DisplayInputLock.h"
#include "EventLoop.h"
#include "HostProcess.h"
#include "SanitizedBuild.h"
#include "TestServices.h"
#include "WebJourney.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace tovari {
namespace {

// Short enough that the host renews its session several times while the test waits.
constexpr int kTokenLifetimeSeconds = 4;

// Sizes that end in a short chunk, several megabytes each; a few hundred kilobytes under
// ThreadSanitizer, where the uninstrumented SCTP threads crawl at tens of kB/s.
constexpr qsizetype kToComputerBytes = test::kThreadSanitizedBuild ? 384 * 1024 + 4321 : 3 * 1048576 + 4321;
constexpr qsizetype kFromComputerBytes = test::kThreadSanitizedBuild ? 256 * 1024 + 777 : 2 * 1048576 + 777;

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        data[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return data;
}

std::string sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

TEST(WebTransferJourney, ClipboardFilesSoundFullScreenAndSignOut)
{
    ASSERT_TRUE(test::haveDisplay());
    ASSERT_TRUE(test::havePulse());
    // The X clipboard is shared by every test on the display.
    test::DisplayInputLock lock;
    ASSERT_TRUE(lock.acquire());

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString home = files.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray toComputer = randomBytes(kToComputerBytes);
    const QByteArray fromComputer = randomBytes(kFromComputerBytes);
    const QByteArray dropped = randomBytes(48 * 1024 + 5);
    const QString droppedPath = files.filePath(QStringLiteral("dropped.bin"));
    ASSERT_TRUE(writeFile(droppedPath, dropped));
    const QString toComputerPath = files.filePath(QStringLiteral("to-computer.bin"));
    const QString fromComputerPath = files.filePath(QStringLiteral("from-computer.bin"));
    ASSERT_TRUE(writeFile(toComputerPath, toComputer));
    ASSERT_TRUE(writeFile(fromComputerPath, fromComputer));

    // Its Downloads folder in a home of its own; the file to send as soon as the channel opens;
    // the system's sound shared.
    test::WebJourney journey({QStringLiteral("--token-lifetime"), QString::number(kTokenLifetimeSeconds)},
                             {{QStringLiteral("HOME"), home},
                              {QStringLiteral("TOVARI_SENDFILE"), fromComputerPath},
                              {QStringLiteral("TOVARI_AUDIO"), QStringLiteral("1")}});
    ASSERT_TRUE(journey.setUpError().isEmpty()) << journey.setUpError().toStdString();
    test::HostProcess& host = journey.host();

    const QString fromHost = QStringLiteral("Copied on the computer: Grüße, 東京 🎉");
    const QString fromBrowser = QStringLiteral("Copied in the browser: ½ ≠ ⅓ ✓");
    const QString fromBox = QStringLiteral("Pasted into the box: ça va?");
    test::WebDriver driver(journey.server().httpUrl(),
                           {QStringLiteral("host-copy=") + fromHost, QStringLiteral("browser-copy=") + fromBrowser,
                            QStringLiteral("clipboard-fallback=") + fromBox,
                            QStringLiteral("receive-file"), QStringLiteral("sound"), QStringLiteral("full-screen"),
                            // Signing out right after the files show as sent must not cut them short.
                            QStringLiteral("send-file=") + toComputerPath, QStringLiteral("drop-file=") + droppedPath,
                            QStringLiteral("sign-out")},
                           std::chrono::seconds(150));
    QString why;
    ASSERT_FALSE(journey.approveWaitingBrowser(driver, why).isEmpty()) << why.toStdString() << driver.result().dump();

    ASSERT_TRUE(test::waitUntil([&] { return !driver.running(); }, std::chrono::seconds(160)));
    QElapsedTimer sinceSignOut;
    sinceSignOut.start();
    const nlohmann::json seen = driver.result();
    SCOPED_TRACE(seen.dump() + "\n" + driver.log().toStdString() + "\n" + host.output().toStdString());
    ASSERT_TRUE(seen.is_object());
    EXPECT_TRUE(seen.at("driver").at("met").get<bool>());
    EXPECT_EQ(seen.at("driver").at("leftBehind"), 0);

    // Clipboard: the steps saw each text arrive; the host counted it, both ways.
    EXPECT_EQ(seen.at("hostCopy").at("browserClipboard"), fromHost.toStdString());
    EXPECT_EQ(seen.at("hostCopy").at("box"), fromHost.toStdString());
    EXPECT_EQ(seen.at("browserCopy").at("xClipboard"), fromBrowser.toStdString());
    EXPECT_EQ(seen.at("clipboardFallback").at("xClipboard"), fromBox.toStdString());
    // Sent once by the host, and taken twice: nothing the browser sent came back to it.
    EXPECT_EQ(host.output().count(QStringLiteral("\u21e7 clipboard (")), 1);
    EXPECT_EQ(host.output().count(QStringLiteral("\u21e9 clipboard (")), 2);

    // Files: the same bytes at the other end, each way.
    const auto& received = seen.at("receivedFiles");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].at("name"), "from-computer.bin");
    EXPECT_EQ(received[0].at("size"), fromComputer.size());
    EXPECT_EQ(received[0].at("sha256"), sha256(fromComputer));
    // Picked and dropped in the browser: stored by the host in its Downloads folder.
    for (const auto& [name, data] : {std::pair{QStringLiteral("to-computer.bin"), toComputer},
                                     std::pair{QStringLiteral("dropped.bin"), dropped}}) {
        SCOPED_TRACE(name.toStdString());
        const QRegularExpression stored(QStringLiteral("Received %1 → (\\S+)").arg(QRegularExpression::escape(name)));
        QString storedPath;
        ASSERT_TRUE(test::waitUntil([&] {
            storedPath = stored.match(host.output()).captured(1);
            return !storedPath.isEmpty();
        }));
        EXPECT_EQ(storedPath, home + QStringLiteral("/Downloads/") + name);
        QFile storedFile(storedPath);
        ASSERT_TRUE(storedFile.open(QIODevice::ReadOnly));
        const QByteArray storedBytes = storedFile.readAll();
        EXPECT_EQ(storedBytes.size(), data.size());
        EXPECT_EQ(sha256(storedBytes), sha256(data));
    }

    EXPECT_EQ(seen.at("sound").at("track"), "live");
    EXPECT_EQ(seen.at("fullScreen"), "session");

    // Signed out in the browser: its own session ended at the server…
    EXPECT_EQ(seen.at("signedOut").at("forgotten"), true);
    EXPECT_EQ(seen.at("signedOut").at("oldTokenStatus"), 401);
    // …while the host, renewing its session every few seconds, stays signed in.
    QString status;
    bool hostSignedOut = false;
    test::waitUntil([&] {
        const auto asked = host.command({QStringLiteral("status")});
        if (asked.exitCode == 0)
            status = asked.output;
        hostSignedOut = status.contains(QLatin1String("Account: not signed in"));
        return hostSignedOut || sinceSignOut.elapsed() > 3 * kTokenLifetimeSeconds * 1000;
    }, std::chrono::seconds(6 * kTokenLifetimeSeconds));
    EXPECT_FALSE(hostSignedOut) << status.toStdString();
    EXPECT_TRUE(status.contains(QLatin1String("Account: newcomer@example.org"))) << status.toStdString();
    EXPECT_GT(sinceSignOut.elapsed(), 3 * kTokenLifetimeSeconds * 1000);
}

}  // namespace
}  // namespace tovari
