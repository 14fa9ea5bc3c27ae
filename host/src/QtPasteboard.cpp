#include "QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tovari {
namespace {

// A refused write is retried this often, this far apart: enough for the event loop to take
// in the X events that were pending when it was refused.
constexpr int kMaxAttempts = 5;
constexpr int kRetryIntervalMs = 20;

// False only when the X server gave the CLIPBOARD selection to someone else than us: the
// owner's id is not one of our connection's. Platforms other than X11 always succeed.
bool ownsClipboardSelection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    static constexpr char kName[] = "CLIPBOARD";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr), &std::free);
    if (!atom)
        return true;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
    if (!owner)
        return true;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    return (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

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
    if (ownsClipboardSelection() || ++attempts_ >= kMaxAttempts)
        return;
    retry_.start();
}

}  // namespace tovari
