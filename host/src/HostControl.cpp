/*
 * Lets a command-line invocation question and steer the host already running for this user, over a
 * local socket in the runtime folder. listen() first takes a lock file there, so a second host for
 * the same user fails, then clears a leftover socket file and listens. Each connection sends one
 * line, which answer() turns into a verdict and text from the controller's state; the reply is
 * written and the socket closed. request() is the client side: it connects, writes the joined
 * command, reads until the host closes, and splits the verdict line from the text.
 */
#include "HostControl.h"

#include "HostViewModel.h"

#include "tovari/AccountStore.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

namespace tovari {
namespace {

// One command line in, the answer out: the first line is "ok" or "failed", the rest is text.
constexpr qint64 kMaxRequestBytes = 4096;

QString runtimeFolder()
{
    // $XDG_RUNTIME_DIR, or a private folder Qt makes (mode 0700) when the session has none.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

QString HostControl::socketPath()
{
    return runtimeFolder() + QStringLiteral("/tovari-host.socket");
}

Result<std::unique_ptr<HostControl>> HostControl::listen(HostViewModel& controller)
{
    const QString folder = runtimeFolder();
    // An empty location means Qt found no runtime folder; mkpath also succeeds when the folder
    // already exists.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return Error{QStringLiteral("No runtime folder for the control socket (XDG_RUNTIME_DIR)")};
    auto lock = std::make_unique<QLockFile>(folder + QStringLiteral("/tovari-host.lock"));
    lock->setStaleLockTime(0);  // a lock whose process is gone is stale at once
    // No waiting: a second host fails at once.
    if (!lock->tryLock(0))
        return Error{QStringLiteral("A Tovari host is already running for this user (tovari-host status tells "
                                    "what it is doing)")};
    std::unique_ptr<HostControl> control(new HostControl(controller, std::move(lock)));
    // Ours alone now: a socket file left behind by a host that died is in the way.
    QLocalServer::removeServer(socketPath());
    // Limits the socket file's permissions to the user who owns the process.
    control->server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!control->server_.listen(socketPath()))
        return Error{QStringLiteral("The control socket %1 could not be opened: %2")
                         .arg(socketPath(), control->server_.errorString())};
    return control;
}

HostControl::HostControl(HostViewModel& controller, std::unique_ptr<QLockFile> lock)
    : controller_(controller), lock_(std::move(lock))
{
    connect(&server_, &QLocalServer::newConnection, this, &HostControl::serve);
}

HostControl::~HostControl()
{
    server_.close();
}

// Drains every pending connection, since one newConnection signal may stand for several.
void HostControl::serve()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A request is answered only once a whole line has arrived; a client that sends more
            // than kMaxRequestBytes without a newline is cut off rather than buffered further.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();
                return;
            }
            // Splitting skips empty parts, so "approve  K" gives the two words approve and K.
            const QString line = QString::fromUtf8(socket->readLine(kMaxRequestBytes)).trimmed();
            const Answer reply = answer(controller_, line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            // For example, a successful status writes "ok", then the status lines, then a final
            // newline.
            socket->write((reply.done ? "ok\n" : "failed\n") + reply.text.toUtf8() + '\n');
            // Closing after the write is what tells request() that the answer is complete.
            socket->disconnectFromServer();
        });
    }
}

HostControl::Answer HostControl::answer(HostViewModel& controller, const QStringList& command)
{
    // value() gives an empty string for a missing word, so a bare verb or an empty line needs no
    // size check.
    const QString verb = command.value(0);
    const QString key = command.value(1);
    if (verb == QLatin1String("status")) {
        QStringList lines{
            QStringLiteral("Hosting: %1").arg(controller.isRunning() ? QStringLiteral("on") : QStringLiteral("off")),
            QStringLiteral("Status: %1").arg(controller.status()),
            QStringLiteral("Room: %1").arg(controller.room()),
            QStringLiteral("Account: %1")
                .arg(controller.account().isSignedIn()
                         ? controller.account().email().value_or(QStringLiteral("signed in"))
                         : QStringLiteral("not signed in")),
        };
        if (controller.pendingApproval()) {
            lines.append(QStringLiteral("Waiting for approval: %1 (tovari-host approve %2, or deny %2)")
                             .arg(controller.pendingClientEmail().value_or(QStringLiteral("unknown")),
                                  controller.pendingPromptKey()));
        }
        return {lines.join(QLatin1Char('\n')), true};
    }
    if (verb == QLatin1String("approve") || verb == QLatin1String("deny")) {
        if (key.isEmpty())
            return {QStringLiteral("Name the device: tovari-host %1 KEY (tovari-host status shows it)").arg(verb), false};
        if (!controller.pendingApproval())
            return {QStringLiteral("No device is waiting for approval"), false};
        // A false return from approvePending or denyPending is reported as a key mismatch.
        const bool done = verb == QLatin1String("approve") ? controller.approvePending(key) : controller.denyPending(key);
        if (!done)
            return {QStringLiteral("The device waiting is not %1 (tovari-host status shows it)").arg(key), false};
        return {verb == QLatin1String("approve") ? QStringLiteral("Approved") : QStringLiteral("Denied"), true};
    }
    if (verb == QLatin1String("disconnect")) {
        // A peer that is not authorized counts as no client.
        if (!controller.hasPeer() || !controller.peerAuthorized())
            return {QStringLiteral("No client is connected"), false};
        controller.disconnectClient();
        return {QStringLiteral("Disconnected"), true};
    }
    return {QStringLiteral("Unknown command: %1").arg(command.join(QLatin1Char(' '))), false};
}

Result<HostControl::Answer> HostControl::request(const QStringList& command, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(static_cast<int>(timeout.count())))
        return Error{QStringLiteral("No Tovari host is running for this user")};
    socket.write(command.join(QLatin1Char(' ')).toUtf8() + '\n');
    if (!socket.waitForBytesWritten(static_cast<int>(timeout.count())))
        return Error{QStringLiteral("The host did not take the command")};
    QByteArray reply;
    // Each wait gets the full timeout anew; the read after the loop picks up bytes that arrived
    // with the disconnect.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(static_cast<int>(timeout.count())))
        reply += socket.readAll();
    reply += socket.readAll();
    // For example, "ok\nApproved\n" gives done true and the text "Approved"; a reply with no
    // newline at all is an error.
    const qsizetype newline = reply.indexOf('\n');
    if (newline < 0)
        return Error{QStringLiteral("The host did not answer")};
    return Answer{QString::fromUtf8(reply.mid(newline + 1)).trimmed(), reply.left(newline) == "ok"};
}

}  // namespace tovari
