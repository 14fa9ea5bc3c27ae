#pragma once

#include "tovari/SerialQueue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace tovari {

// Cuts one outgoing file at a time into chunks and paces them against the channel's send
// buffer. All its work, and every call of the channel operations and callbacks, runs on its
// own serial queue; `send`, `resume` and `isSending` only enqueue and never wait. Callbacks
// (docs/engine.md): they run on that queue; set them before the first send. A destroyed
// sender calls nothing more.
class FileSender {
public:
    // Puts one message on the channel; false when it was not queued.
    using SendData = std::function<bool(const QByteArray& data, bool isBinary)>;
    // Bytes currently queued on the channel.
    using BufferedAmount = std::function<std::uint64_t()>;

    FileSender(SendData sendData, BufferedAmount bufferedAmount);
    // Waits for a running task; a transfer in progress is abandoned, and pending answers dropped.
    ~FileSender() = default;
    FileSender(const FileSender&) = delete;
    FileSender& operator=(const FileSender&) = delete;

    std::function<void(std::int64_t sent, std::int64_t total)> onProgress;
    std::function<void()> onComplete;

    // Ignored while another file is being sent.
    void send(QByteArray data, const QString& name);
    // Continues a paused transfer; harmless when nothing is being sent.
    void resume();
    // Ends the transfer in progress where it is, without an end message or a completion: the
    // peer it was meant for has gone. A file sent afterwards starts afresh.
    void cancel();
    // Whether a file is being sent, answered on the sender's queue once everything asked of
    // the sender before has run.
    void isSending(std::function<void(bool sending)> answer);

private:
    void start(QByteArray data, const QString& name);
    void pump();

    const SendData sendData_;
    const BufferedAmount bufferedAmount_;
    // Touched on the queue only.
    QByteArray data_;
    std::int64_t offset_ = 0;
    bool active_ = false;
    // Last: destroyed first, so no task outlives the fields above.
    SerialQueue queue_;
};

}  // namespace tovari
