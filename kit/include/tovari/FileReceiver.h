#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tovari {

// Reassembles one incoming file at a time in memory and hands it over complete. Main thread
// only. Callbacks (docs/engine.md): they run on the main thread inside `handle`; set them
// before the first message. The received name is passed on unchanged: whoever stores the file
// makes it safe. A file whose "begin" announced a size and whose bytes at "end" differ from it
// is not handed over: `onError` says "incomplete (N of M bytes)".
class FileReceiver {
public:
    std::function<void(std::int64_t received, std::int64_t expected, const QString& name)> onProgress;
    std::function<void(const QString& name, const QByteArray& data)> onComplete;
    std::function<void(const QString& message)> onError;

    // A text message of the file channel: a control record.
    void handle(const QString& text);
    // A binary message of the file channel: the next bytes of the current file.
    void handle(const QByteArray& binary);

    bool isReceiving() const { return isReceiving_; }

    // Drops the file being received, silently: its sender has gone.
    void cancel();

private:
    void begin(std::optional<std::int64_t> size, const QString& name);

    bool isReceiving_ = false;
    QString name_;
    std::int64_t expected_ = 0;
    bool sizeAnnounced_ = false;
    QByteArray buffer_;
};

}  // namespace tovari
