#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace tovari {

// SIGINT and SIGTERM as a Qt signal on the main thread, read from a signalfd: nothing runs
// in signal-handler context, so the shutdown can use the event loop and the sockets.
// Callbacks (docs/engine.md): `received` is emitted on the thread that made the object.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    // Blocks SIGINT and SIGTERM for the calling thread and every thread it starts later; call
    // first thing in main(), before anything can start a thread. A signal that arrives before
    // a ShutdownSignals exists stays pending and is delivered when it does.
    static void block();

    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // False when the signalfd could not be made; `errorString()` says why.
    bool isValid() const { return notifier_ != nullptr; }
    QString errorString() const { return error_; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void read();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QString error_;
};

}  // namespace tovari
