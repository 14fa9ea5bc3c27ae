// What flows over the data channels: input, clipboard text, files, and the control channel's
// echo; and where received files go.
#include "HostViewModel.h"

#include "ClipboardWatcher.h"
#include "InputQueue.h"
#include "PeerEvents.h"
#include "ReceivedFiles.h"

#include "tovari/Analytics.h"
#include "tovari/ClipboardSync.h"
#include "tovari/FileReceiver.h"
#include "tovari/FileSender.h"
#include "tovari/FileTransfer.h"
#include "tovari/HandOver.h"
#include "tovari/InputEvent.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace tovari {
namespace {

// Whole percent, truncated; 0 when there is nothing to count.
qint64 percent(std::int64_t done, std::int64_t total)
{
    return total < 1 ? 0 : static_cast<qint64>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

// Characters as a reader counts them: a letter with its accents, or an emoji, is one.
qsizetype characterCount(const QString& text)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (graphemes.toNextBoundary() > 0)
        ++count;
    return count;
}

bool is(const QString& label, const char* name)
{
    return label == QLatin1String(name);
}

}  // namespace

// --- File transfer, wired once at creation

void HostViewModel::wireFileTransfer()
{
    peerLink_ = std::make_shared<PeerLink>();
    const QString fileLabel = QString::fromLatin1(FileTransfer::channelLabel);
    // Called on the sender's own queue: only the link to the current peer client is touched.
    fileSender_ = std::make_unique<FileSender>(
        [link = peerLink_, fileLabel](const QByteArray& data, bool isBinary) {
            const auto rtc = link->get();
            return rtc && rtc->send(data, isBinary, fileLabel);
        },
        [link = peerLink_, fileLabel]() -> std::uint64_t {
            const auto rtc = link->get();
            return rtc ? rtc->bufferedAmount(fileLabel) : 0;
        });
    QPointer<HostViewModel> self(this);
    fileSender_->onProgress = [self](std::int64_t sent, std::int64_t total) {
        hop(self, [self, sent, total] { self->setFileStatus(QStringLiteral("Sending… %1%").arg(percent(sent, total))); });
    };
    fileSender_->onComplete = [self] {
        hop(self, [self] {
            self->setFileStatus(QStringLiteral("File sent"));
            self->appendLog(QStringLiteral("File sent"));
            self->analytics_->track(QStringLiteral("host_file_transfer"),
                                    QVariantMap{{QStringLiteral("direction"), QStringLiteral("send")}});
        });
    };
    // The receiver reports on the main thread already, inside handle(); progress and errors are
    // still posted, so that they land after the message that caused them is done with.
    fileReceiver_->onProgress = [self](std::int64_t received, std::int64_t expected, const QString& name) {
        hop(self, [self, received, expected, name] {
            self->setFileStatus(QStringLiteral("Receiving %1… %2%").arg(name).arg(percent(received, expected)));
        });
    };
    fileReceiver_->onComplete = [self](const QString& name, const QByteArray& data) { self->saveReceivedFile(name, data); };
    fileReceiver_->onError = [self](const QString& message) {
        hop(self, [self, message] { self->setFileStatus(QStringLiteral("File error: ") + message); });
    };
}

// A transfer belongs to the client it began with: the next client gets nothing of it.
void HostViewModel::endTransfers()
{
    fileSender_->cancel();
    fileReceiver_->cancel();
}

void HostViewModel::sendFile(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // Checked before reading: a file far over the limit is never read into memory.
    if (info.exists() && info.size() > FileTransfer::maxBytes) {
        setFileStatus(QStringLiteral("File too large (max 100 MB)"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setFileStatus(QStringLiteral("Could not read ") + name);
        return;
    }
    QByteArray data = file.read(FileTransfer::maxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        setFileStatus(QStringLiteral("Could not read ") + name);
        return;
    }
    if (data.size() > FileTransfer::maxBytes) {
        setFileStatus(QStringLiteral("File too large (max 100 MB)"));
        return;
    }
    appendLog(QStringLiteral("Sending %1 (%2 bytes)").arg(name).arg(data.size()));
    fileSender_->send(std::move(data), name);
}

void HostViewModel::saveReceivedFile(const QString& name, const QByteArray& data)
{
    QPointer<HostViewModel> self(this);
    receivedFiles_->store(name, data, this, [self, name](std::optional<QString> stored) {
        const QString text = stored ? QStringLiteral("Received %1 → %2").arg(name, *stored) : QStringLiteral("Save failed");
        self->setFileStatus(text);
        self->appendLog(text);
    });
}

// --- Channel events

void HostViewModel::channelOpened(std::uint64_t peer, const QString& label)
{
    if (peer != currentPeer())
        return;
    appendLog(QStringLiteral("Data channel open: ") + label);
    if (is(label, FileTransfer::channelLabel) && sentFileForPeer_ != peer) {
        if (const auto path = collaborators_.environment.value(QString::fromLatin1(EnvVar::kSendFile))) {
            sentFileForPeer_ = peer;  // once per session, even if the channel opens again
            sendFile(*path);
        }
    }
    if (is(label, ClipboardSync::channelLabel)) {
        QPointer<HostViewModel> self(this);
        clipboard_->onLocalChange = [self](const QString& text) {
            if (self)
                self->sendClipboard(text);
        };
        clipboard_->start();
    }
}

void HostViewModel::channelMessage(std::uint64_t peer, const QByteArray& data, const std::optional<QString>& text,
                                   const QString& label)
{
    if (peer != currentPeer())
        return;
    if (is(label, InputEvent::channelLabel)) {
        if (auto event = InputEvent::decode(data); event && hasInjector_)
            input_->handle(std::move(*event));
        return;
    }
    if (is(label, ClipboardSync::channelLabel)) {
        if (!text)
            return;
        clipboard_->apply(*text);
        appendLog(QStringLiteral("\u21e9 clipboard (%1 chars)").arg(characterCount(*text)));
        return;
    }
    if (is(label, FileTransfer::channelLabel)) {
        if (text)
            fileReceiver_->handle(*text);
        else
            fileReceiver_->handle(data);
        return;
    }
    // The control channel, and any other: echoed.
    const QString received = text ? *text : QStringLiteral("<%1 bytes>").arg(data.size());
    appendLog(QStringLiteral("\u2b05\ufe0e ") + received);
    const QString reply = QStringLiteral("echo: ") + received;
    if (rtc_)
        rtc_->send(reply.toUtf8(), false, QString::fromLatin1(WebRTCClient::controlChannelLabel));
    appendLog(QStringLiteral("\u27a1\ufe0e ") + reply);
}

void HostViewModel::channelBufferedAmountChanged(const QString& label)
{
    if (is(label, FileTransfer::channelLabel))
        fileSender_->resume();
}

void HostViewModel::sendClipboard(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > ClipboardSync::maxBytes)
        return;
    if (rtc_)
        rtc_->send(utf8, false, QString::fromLatin1(ClipboardSync::channelLabel));
    appendLog(QStringLiteral("\u21e7 clipboard (%1 chars)").arg(characterCount(text)));
}

}  // namespace tovari
