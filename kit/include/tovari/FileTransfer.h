#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tovari {

// The file wire, one file at a time per direction: a "begin" control text, the bytes as binary
// messages of `chunkSize` (the last may be shorter), an "end" control text.
struct FileTransfer {
    static constexpr char channelLabel[] = "tovari-file";
    static constexpr std::int64_t chunkSize = 16384;
    // The sender pauses while the channel has this many bytes or more queued.
    static constexpr std::uint64_t highWaterMark = 1048576;
    // The largest file accepted or sent (100 MiB).
    static constexpr std::int64_t maxBytes = 104857600;

    struct Kind {
        static constexpr char begin[] = "begin";
        static constexpr char end[] = "end";
    };

    // The JSON body of a control message. The JSON key of each field is its name.
    struct Control {
        QString kind{};
        std::optional<QString> name{};
        std::optional<std::int64_t> size{};

        bool operator==(const Control&) const = default;

        // One compact JSON object; absent fields are left out, never written as null.
        std::optional<QByteArray> encoded() const;

        // Strict decoding of a text message: `kind` must be a string; `name` and `size` may be
        // missing or null; a value of the wrong type (a `size` that is not an integral number
        // within the signed 64-bit range) rejects the whole record.
        static std::optional<Control> decode(const QString& text);
    };
};

}  // namespace tovari
