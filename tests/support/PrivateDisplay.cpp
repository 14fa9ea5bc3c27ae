/*
 * Starts a private Xvfb, learns its display number through a pipe given to it as descriptor 3,
 * makes it this process's DISPLAY, and lays out the requested monitors with xrandr. On a failed
 * start, error_ says why and name_ stays empty, which is what started() and the destructor check.
 * The destructor kills the server and restores DISPLAY to its previous state, set or unset.
 */
#include "PrivateDisplay.h"

#include "Commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace tovari::test {

void xrandr(const QStringList& arguments)
{
    runCommand(QStringLiteral("xrandr"), arguments);
}

PrivateDisplay::PrivateDisplay(int width, int height, const std::vector<MonitorSpec>& monitors)
{
    // Xvfb picks a free display number itself and writes it to file descriptor 3.
    int pipeFds[2];
    // O_CLOEXEC keeps both ends out of child processes. Only the dup2 copy on descriptor 3 in
    // Xvfb's child survives exec, because dup2 clears that flag on the copy.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error_ = QStringLiteral("pipe failed");
        return;
    }
    const int writeEnd = pipeFds[1];
    // The server ends with the test even when the test crashes.
    process_.setChildProcessModifier([writeEnd] {
        dup2(writeEnd, 3);
        // The kernel sends SIGKILL to Xvfb when this process dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // Its standard error is kept for the failure message: it probes busy display numbers noisily.
    process_.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("+extension"),
                    QStringLiteral("RANDR"), QStringLiteral("+extension"), QStringLiteral("XTEST"),
                    QStringLiteral("+extension"), QStringLiteral("MIT-SHM"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // The parent's copy of the write end is closed, so the pipe reports end of file once Xvfb
    // closes it or exits, and the read loop ends instead of waiting.
    close(writeEnd);
    QByteArray number;
    if (process_.waitForStarted(5000)) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        char buffer[32];
        // Bounded: Xvfb writes the number once it accepts connections.
        while (!number.endsWith('\n') && poll(&readable, 1, 10000) > 0) {
            const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<int>(got));
        }
    }
    close(pipeFds[0]);
    if (!number.endsWith('\n')) {
        error_ = QStringLiteral("Xvfb did not start: ") + process_.errorString() + QLatin1Char('\n')
                 + QString::fromLocal8Bit(process_.readAllStandardError());
        kill();
        return;
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    // Both the flag and the value are saved, so the destructor can tell an unset DISPLAY from an
    // empty one.
    hadDisplay_ = qEnvironmentVariableIsSet("DISPLAY");
    previousDisplay_ = qgetenv("DISPLAY");
    qputenv("DISPLAY", name_.toLatin1());
    // The geometry is width/mm x height/mm + x + y, with millimetres at 96 DPI: 254/960 mm per
    // pixel, so 1920 pixels give 508 mm. A name starting with "*" is passed with "screen", any
    // other with "none".
    for (const MonitorSpec& monitor : monitors) {
        // Physical sizes only matter for DPI; 96 DPI keeps them plausible.
        xrandr({QStringLiteral("--setmonitor"), monitor.name,
                QStringLiteral("%1/%2x%3/%4+%5+%6")
                    .arg(monitor.width)
                    .arg(monitor.width * 254 / 960)
                    .arg(monitor.height)
                    .arg(monitor.height * 254 / 960)
                    .arg(monitor.x)
                    .arg(monitor.y),
                monitor.name.startsWith(QLatin1Char('*')) ? QStringLiteral("screen") : QStringLiteral("none")});
    }
}

PrivateDisplay::~PrivateDisplay()
{
    kill();
    // name_ is set only after DISPLAY has been changed, so a failed start leaves the environment
    // alone here.
    if (!name_.isEmpty()) {
        if (hadDisplay_)
            qputenv("DISPLAY", previousDisplay_);
        else
            qunsetenv("DISPLAY");
    }
}

void PrivateDisplay::kill()
{
    // Returns early when the server never started or has already gone, so the destructor can call
    // this again after a test's own kill().
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

}  // namespace tovari::test
