#pragma once

#include "tovari/Pasteboard.h"

#include <QMetaObject>
#include <QTimer>

namespace tovari {

// The CLIPBOARD selection through QClipboard. X11 has no change counter: ours counts every
// dataChanged, which Qt emits for other applications' copies and for our own writes. Needs a
// QGuiApplication on a platform with a shared clipboard (xcb); "offscreen" keeps a private one.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t changeCount() const override { return changeCount_; }
    std::optional<QString> string() const override;
    // Written at once; when X refused us the selection, written again shortly (see the source).
    void setString(const QString& text) override;

private:
    void write();

    std::int64_t changeCount_ = 0;
    QMetaObject::Connection changed_;
    QString pending_;
    int attempts_ = 0;
    QTimer retry_;
};

}  // namespace tovari
