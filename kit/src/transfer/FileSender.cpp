/*
 * Sends one buffer at a time as a "begin" control message, then binary chunks, then an "end"
 * control message over a caller-supplied channel. Every public call only enqueues work on queue_,
 * where start, pump and cancel update active_, data_ and offset_. pump stops when the channel's
 * buffered amount reaches the high-water mark or a send fails, and resume() continues from the
 * same offset.
 */
#include "tovari/FileSender.h"

#include "tovari/AppInfo.h"
#include "tovari/FileTransfer.h"

#include <algorithm>

namespace tovari {

FileSender::FileSender(SendData sendData, BufferedAmount bufferedAmount)
    : sendData_(std::move(sendData)),
      bufferedAmount_(std::move(bufferedAmount)),
      queue_(std::string(AppInfo::kIdentifier) + ".file-sender")
{
}

void FileSender::send(QByteArray data, const QString& name)
{
    queue_.async([this, data = std::move(data), name]() mutable { start(std::move(data), name); });
}

void FileSender::resume()
{
    queue_.async([this] { pump(); });
}

void FileSender::cancel()
{
    queue_.async([this] {
        // Cancelling sends no end message, so the receiver is left in the middle of a file.
        active_ = false;
        data_ = QByteArray();
        offset_ = 0;
    });
}

void FileSender::isSending(std::function<void(bool sending)> answer)
{
    // The answer runs on the queue, after any work already enqueued.
    queue_.async([this, answer = std::move(answer)] { answer(active_); });
}

void FileSender::start(QByteArray data, const QString& name)
{
    // A send made while another file is active is dropped without any callback.
    if (active_)
        return;
    const auto total = static_cast<std::int64_t>(data.size());
    data_ = std::move(data);
    offset_ = 0;
    active_ = true;
    const FileTransfer::Control begin{.kind = QLatin1String(FileTransfer::Kind::begin), .name = name, .size = total};
    // If the begin message cannot be encoded, the chunks are still sent.
    if (const auto message = begin.encoded())
        sendData_(*message, false);
    pump();
}

void FileSender::pump()
{
    if (!active_)
        return;
    const auto total = static_cast<std::int64_t>(data_.size());
    while (offset_ < total) {
        if (bufferedAmount_() >= FileTransfer::highWaterMark)
            return;  // the channel's buffered-amount change brings a resume()
        // The last chunk takes only the remainder; with a total of two and a half chunks, it sends
        // two full chunks and then a half.
        const std::int64_t length = std::min(FileTransfer::chunkSize, total - offset_);
        if (!sendData_(data_.mid(static_cast<qsizetype>(offset_), static_cast<qsizetype>(length)), true))
            return;  // retried from the same chunk on resume()
        offset_ += length;
        if (onProgress)
            onProgress(offset_, total);
    }
    // The end message, the state reset and then onComplete follow only once every byte has been
    // accepted.
    const FileTransfer::Control end{.kind = QLatin1String(FileTransfer::Kind::end)};
    if (const auto message = end.encoded())
        sendData_(*message, false);
    active_ = false;
    data_ = QByteArray();
    offset_ = 0;
    if (onComplete)
        onComplete();
}

}  // namespace tovari
