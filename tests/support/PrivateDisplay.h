#pragma once

#include <QProcess>
#include <QString>

#include <vector>

namespace tovari::test {

// An Xvfb of the test's own, for tests that must own the whole display: pictures nobody else
// draws over, a pointer nobody else moves, monitors that may be removed, a server that may be
// killed. It becomes this process's DISPLAY while it lives (the previous one comes back after).
class PrivateDisplay {
public:
    struct MonitorSpec {
        QString name;  // a leading "*" makes it the primary monitor
        int x, y, width, height;
    };

    PrivateDisplay(int width, int height, const std::vector<MonitorSpec>& monitors);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // False when Xvfb did not come up; `error()` says why.
    bool started() const { return !name_.isEmpty(); }
    QString error() const { return error_; }
    QString name() const { return name_; }  // e.g. ":7"

    // Ends the server (SIGKILL by its process id), as a crash of the display server would.
    void kill();

private:
    QProcess process_;
    QString name_;
    QString error_;
    QByteArray previousDisplay_;
    bool hadDisplay_ = false;
};

// Runs `xrandr` with `arguments` against the current DISPLAY; a failure fails the test.
void xrandr(const QStringList& arguments);

}  // namespace tovari::test
