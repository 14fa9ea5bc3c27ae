#include "ClipboardWatcher.h"

#include <QTimer>

namespace tovari {
namespace {

// Canonical equivalence: a precomposed and a decomposed spelling are the same text.
bool sameText(const std::optional<QString>& known, const QString& text)
{
    return known && known->normalized(QString::NormalizationForm_C) == text.normalized(QString::NormalizationForm_C);
}

}  // namespace

ClipboardWatcher::ClipboardWatcher(std::shared_ptr<Pasteboard> pasteboard) : pasteboard_(std::move(pasteboard))
{
    snapshot();
}

ClipboardWatcher::~ClipboardWatcher() = default;

void ClipboardWatcher::snapshot()
{
    lastChangeCount_ = pasteboard_->changeCount();
    lastText_ = pasteboard_->string();
}

void ClipboardWatcher::start()
{
    discardTimer();
    snapshot();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(pollIntervalMs);
    // The timer is ours: it and its connection end with the watcher, so a tick never outlives it.
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { poll(); });
    timer_->start();
}

void ClipboardWatcher::stop()
{
    discardTimer();
    onLocalChange = nullptr;
}

void ClipboardWatcher::discardTimer()
{
    if (!timer_)
        return;
    // stop() may come from inside a tick (through onLocalChange): the timer is deleted later,
    // not under its own signal, and is silent from now on.
    timer_->stop();
    QObject::disconnect(timer_.get(), nullptr, nullptr, nullptr);
    timer_.release()->deleteLater();
}

void ClipboardWatcher::poll()
{
    const std::int64_t count = pasteboard_->changeCount();
    if (count == lastChangeCount_)
        return;
    lastChangeCount_ = count;
    const std::optional<QString> text = pasteboard_->string();
    if (!text || sameText(lastText_, *text))
        return;
    lastText_ = text;
    // A copy: the callback may stop() the watcher, which drops onLocalChange.
    if (const auto report = onLocalChange)
        report(*text);
}

void ClipboardWatcher::apply(const QString& text)
{
    if (sameText(lastText_, text))
        return;
    pasteboard_->setString(text);
    lastText_ = text;
    lastChangeCount_ = pasteboard_->changeCount();
}

}  // namespace tovari
