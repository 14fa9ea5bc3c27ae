#pragma once

#include "tovari/Pasteboard.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tovari {

// Polls the clipboard for local text changes and reports each new text; writes remote text
// without reporting it back. Echo suppression needs no identifiers: a written text is both
// remembered as the last text and covered by the recorded change count. Main thread only.
// Callbacks (docs/engine.md): `onLocalChange` runs on the main thread, from the poll timer;
// set it before start(); stop() drops it.
class ClipboardWatcher {
public:
    static constexpr int pollIntervalMs = 700;

    // Takes its first snapshot of the clipboard.
    explicit ClipboardWatcher(std::shared_ptr<Pasteboard> pasteboard);
    ~ClipboardWatcher();
    ClipboardWatcher(const ClipboardWatcher&) = delete;
    ClipboardWatcher& operator=(const ClipboardWatcher&) = delete;

    std::function<void(const QString& text)> onLocalChange;

    // (Re)starts polling from a fresh snapshot: what is on the clipboard now is not reported.
    void start();
    // Stops polling and drops onLocalChange.
    void stop();
    // One local-change check; the timer's tick.
    void poll();
    // Puts remote text on the clipboard unless it equals the last text.
    void apply(const QString& text);

    const std::optional<QString>& lastText() const { return lastText_; }

private:
    void snapshot();
    void discardTimer();

    std::shared_ptr<Pasteboard> pasteboard_;
    std::unique_ptr<QTimer> timer_;
    std::int64_t lastChangeCount_ = 0;
    std::optional<QString> lastText_;
};

}  // namespace tovari
