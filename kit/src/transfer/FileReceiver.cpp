#include "tovari/FileReceiver.h"

#include "tovari/FileTransfer.h"

#include <utility>

namespace tovari {

void FileReceiver::handle(const QString& text)
{
    const auto control = FileTransfer::Control::decode(text);
    if (!control)
        return;
    if (control->kind == QLatin1String(FileTransfer::Kind::begin)) {
        begin(control->size, control->name.value_or(QStringLiteral("file")));
    } else if (control->kind == QLatin1String(FileTransfer::Kind::end)) {
        if (!isReceiving_)
            return;
        isReceiving_ = false;
        // Moved out first: the callback may start the next file through this receiver.
        const QByteArray data = std::exchange(buffer_, QByteArray());
        // A file shorter than its "begin" said lost its end on the way: it is not handed over
        // as if it were whole.
        if (sizeAnnounced_ && data.size() != expected_) {
            if (onError)
                onError(QStringLiteral("incomplete (%1 of %2 bytes)").arg(data.size()).arg(expected_));
            return;
        }
        if (onComplete)
            onComplete(name_, data);
    }
}

void FileReceiver::begin(std::optional<std::int64_t> announced, const QString& name)
{
    const std::int64_t size = announced.value_or(0);
    if (size < 0 || size > FileTransfer::maxBytes) {
        if (onError)
            onError(QStringLiteral("file too large (%1 bytes)").arg(size));
        return;
    }
    name_ = name;
    expected_ = size;
    sizeAnnounced_ = announced.has_value();
    buffer_ = QByteArray();  // a partial file from an earlier "begin" is dropped
    buffer_.reserve(static_cast<qsizetype>(size));
    isReceiving_ = true;
}

void FileReceiver::cancel()
{
    isReceiving_ = false;
    buffer_ = QByteArray();
}

void FileReceiver::handle(const QByteArray& binary)
{
    if (!isReceiving_)
        return;
    // Checked before appending, so the buffer never grows past the limit plus nothing.
    if (buffer_.size() + binary.size() > FileTransfer::maxBytes) {
        isReceiving_ = false;
        buffer_ = QByteArray();
        if (onError)
            onError(QStringLiteral("incoming file exceeded size limit"));
        return;
    }
    buffer_.append(binary);
    if (onProgress)
        onProgress(buffer_.size(), expected_, name_);
}

}  // namespace tovari
