#pragma once

// The clipboard at the platform edge, faked: text and a counter that moves with every change.
// Main thread.

#include "tovari/Pasteboard.h"

#include <optional>

namespace tovari::test {

class CountingPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return count; }
    std::optional<QString> string() const override { return text; }
    void setString(const QString& value) override
    {
        text = value;
        ++count;
        ++writes;
    }
    // Another application copies (nothing: an image or files).
    void copy(std::optional<QString> value)
    {
        text = std::move(value);
        ++count;
    }

    std::int64_t count = 0;
    std::optional<QString> text;
    int writes = 0;
};

}  // namespace tovari::test
