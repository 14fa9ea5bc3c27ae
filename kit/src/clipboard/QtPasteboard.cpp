#include "clipboard/QtPasteboard.h"

#include "platform/x11/SelectionOwner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tovari {
namespace {

// A refused write is retried this often, this far apart: enough for the event loop to take
// in the X events that were pending when it was refused.
constexpr int kMaxAttempts = 5;
constexpr int kRetryIntervalMs = 20;

}  // namespace

QtPasteboard::QtPasteboard()
{
    changed_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changeCount_; });
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryIntervalMs);
    QObject::connect(&retry_, &QTimer::timeout, &retry_, [this] { write(); });
}

QtPasteboard::~QtPasteboard()
{
    QObject::disconnect(changed_);
}

std::optional<QString> QtPasteboard::string() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    // Empty when the owner went away between offering text and handing it over: nothing to
    // send, as with no text at all.
    QString text = data->text();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void QtPasteboard::setString(const QString& text)
{
    pending_ = text;
    attempts_ = 0;
    retry_.stop();
    write();
}

void QtPasteboard::write()
{
    // setText replaces everything the clipboard held, as one change. X grants the selection
    // only for a timestamp not older than its last change, and Qt stamps the request with the
    // last event time it has processed: when another application took the selection and that
    // event is still queued, the request is silently refused. Once the loop has taken the
    // event in, the same request succeeds.
    QGuiApplication::clipboard()->setText(pending_, QClipboard::Clipboard);
    if (x11::ownsClipboardSelection() || ++attempts_ >= kMaxAttempts)
        return;
    retry_.start();
}

}  // namespace tovari
