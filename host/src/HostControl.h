#pragma once

#include "tovari/Result.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tovari {

class HostViewModel;

// The way a person at the computer answers a host that has no window: `tovari-host status`,
// `approve KEY`, `deny KEY` and `disconnect` reach the running host over a Unix socket in the
// user's runtime folder, which only the user can open. Holding it also makes the host the only
// one of its user. Main thread.
class HostControl : public QObject {
    Q_OBJECT
public:
    // Why not, when another host of this user holds it.
    static Result<std::unique_ptr<HostControl>> listen(HostViewModel& controller);
    ~HostControl() override;

    // The answer of the running host to `command`, and whether it did what was asked.
    struct Answer {
        QString text;
        bool done = false;
    };
    // Asks the running host; an error when none runs or it did not answer within `timeout`.
    // Blocks the calling thread: for the command-line client.
    static Result<Answer> request(const QStringList& command, std::chrono::milliseconds timeout);

    // The answer to one command, as the host gives it.
    static Answer answer(HostViewModel& controller, const QStringList& command);

    static QString socketPath();

private:
    HostControl(HostViewModel& controller, std::unique_ptr<QLockFile> lock);
    void serve();

    HostViewModel& controller_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

}  // namespace tovari
