#pragma once

#include "platform/x11/XcbConnection.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovari::x11 {

// Types characters the keyboard layout lacks: keycodes that carry no symbol are lent out,
// each remapped to one keysym (on both shift levels) for as long as it is needed.
//
// X clients read the keymap lazily after a MappingNotify, so a keycode remapped again (or
// restored) right after its press may be read with the wrong keysym. Keycodes are therefore
// lent round-robin, least recently used first; one is remapped only once kReuseDelay has
// passed since its last press, and all are restored only at the end, after the same delay.
class XTestSpareKeycodes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kReuseDelay{50};

    explicit XTestSpareKeycodes(XcbConnection& connection);
    ~XTestSpareKeycodes();
    XTestSpareKeycodes(const XTestSpareKeycodes&) = delete;
    XTestSpareKeycodes& operator=(const XTestSpareKeycodes&) = delete;

    // A keycode that now types `keysym`, or nothing when the keymap has no spare keycode.
    // The mapping request is queued on the connection before whatever is sent next.
    std::optional<xcb_keycode_t> bind(xcb_keysym_t keysym);

    // A keyboard MappingNotify arrived. Our own single-key remaps are expected; anything
    // else means another client rewrote the keymap, so the spare keycodes are found again.
    void mappingChanged(xcb_keycode_t first, std::uint8_t count);

    // Gives every lent keycode back its empty mapping.
    void restore();

private:
    struct Slot {
        xcb_keycode_t keycode = 0;
        xcb_keysym_t keysym = 0;  // 0: empty
        Clock::time_point lastUse{};
    };

    void scan();
    void remap(Slot& slot, xcb_keysym_t keysym);

    XcbConnection& x_;
    std::vector<Slot> slots_;
    std::vector<xcb_keycode_t> ownChanges_;  // remaps whose MappingNotify has not come back yet
    bool stale_ = true;
};

}  // namespace tovari::x11
