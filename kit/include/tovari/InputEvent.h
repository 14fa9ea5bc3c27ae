#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tovari {

// One remote input event as it arrives on the input data channel, one JSON object per
// message. The JSON key of each field is its name. Aggregate: build with designated
// initializers; every optional field defaults to absent.
struct InputEvent {
    // The kinds the injector acts on. `kind` holds the text itself, so a record with any
    // other kind still decodes (and is then ignored).
    struct Kind {
        static constexpr char move[] = "move";
        static constexpr char moveRel[] = "moveRel";
        static constexpr char down[] = "down";
        static constexpr char up[] = "up";
        static constexpr char click[] = "click";
        static constexpr char drag[] = "drag";
        static constexpr char scroll[] = "scroll";
        static constexpr char key[] = "key";
        static constexpr char text[] = "text";
    };

    // The data channel that carries these records.
    static constexpr char channelLabel[] = "tovari-input";

    QString kind{};
    std::optional<double> x{};  // 0 = left edge of the captured display, 1 = right edge
    std::optional<double> y{};  // 0 = top edge, 1 = bottom edge
    std::optional<QString> button{};  // "right", "middle"; anything else is the left button
    std::optional<std::int64_t> clickCount{};
    std::optional<double> dx{};
    std::optional<double> dy{};
    std::optional<std::uint16_t> keyCode{};  // macOS virtual key code
    std::optional<bool> down{};
    std::optional<QStringList> mods{};  // "cmd", "shift", "alt", "ctrl"
    std::optional<QString> text{};

    bool operator==(const InputEvent&) const = default;

    // One compact JSON object; absent fields are left out, never written as null. Nothing
    // when a number is not finite, which JSON cannot carry.
    std::optional<QByteArray> encoded() const;

    // Strict decoding of a text or binary message's bytes: `kind` must be a string; a
    // missing or null key is absent; unknown keys are ignored; a value of the wrong type
    // (a string for a number, a `keyCode` outside 0…65535, a non-integral `keyCode` or
    // `clickCount`, `mods` that is not an array of strings, a non-boolean `down`, a number
    // too large for a double) rejects the whole record.
    static std::optional<InputEvent> decode(const QByteArray& json);
};

}  // namespace tovari
