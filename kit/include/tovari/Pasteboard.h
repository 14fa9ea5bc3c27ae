#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tovari {

// The system clipboard as the watcher sees it: plain text and a counter that moves with every
// change of the contents, by any application or by us. Main thread only. The platform entry
// point (tovari/Platform.h) hands out the real one.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual std::int64_t changeCount() const = 0;
    // The plain text, or nothing when the clipboard holds no text (an image, files, nothing).
    virtual std::optional<QString> string() const = 0;
    // Replaces the whole contents with `text` as plain text.
    virtual void setString(const QString& text) = 0;
};

}  // namespace tovari
