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
        begin(control->size.value_or(0), control->name.value_or(QStringLiteral("file")));
    } else if (control->kind == QLatin1String(FileTransfer::Kind::end)) {
        if (!isReceiving_)
            return;
        isReceiving_ = false;
        // Moved out first: the callback may start the next file through this receiver.
        const QByteArray data = std::exchange(buffer_, QByteArray());
        if (onComplete)
            onComplete(name_, data);
    }
}

void FileReceiver::begin(std::int64_t size, const QString& name)
{
    if (size < 0 || size > FileTransfer::maxBytes) {
        if (onError)
            onError(QStringLiteral("file too large (%1 bytes)").arg(size));
        return;
    }
    name_ = name;
    expected_ = size;
    buffer_ = QByteArray();  // a partial file from an earlier "begin" is dropped
    buffer_.reserve(static_cast<qsizetype>(size));
    isReceiving_ = true;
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
