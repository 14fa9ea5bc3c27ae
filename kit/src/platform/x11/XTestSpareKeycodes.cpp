#include "platform/x11/XTestSpareKeycodes.h"

#include "platform/x11/KeyboardPositions.h"

#include <algorithm>
#include <thread>

namespace tovari::x11 {

XTestSpareKeycodes::XTestSpareKeycodes(XcbConnection& connection) : x_(connection) {}

XTestSpareKeycodes::~XTestSpareKeycodes()
{
    restore();
}

void XTestSpareKeycodes::scan()
{
    stale_ = false;
    const xcb_setup_t* setup = xcb_get_setup(x_.get());
    const xcb_keycode_t first = setup->min_keycode;
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto reply = take(xcb_get_keyboard_mapping_reply(x_.get(), xcb_get_keyboard_mapping(x_.get(), first, count), nullptr));
    std::vector<Slot> found;
    if (!reply) {
        slots_.clear();
        return;
    }
    const int perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    for (int index = 0; index < count && (index + 1) * perKeycode <= length; ++index) {
        const auto keycode = static_cast<xcb_keycode_t>(first + index);
        if (isMacKeyPosition(keycode))
            continue;
        const xcb_keysym_t* symbols = keysyms + index * perKeycode;
        const auto previous = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keycode == keycode; });
        Slot slot{.keycode = keycode};
        if (previous != slots_.end())
            slot.lastUse = previous->lastUse;
        if (std::all_of(symbols, symbols + perKeycode, [](xcb_keysym_t s) { return s == 0; })) {
            found.push_back(slot);
            continue;
        }
        // Still lent out by us: the keymap holds only what we put there (the server may repeat
        // it in the columns of further groups).
        const auto ours = [&](xcb_keysym_t s) { return s == 0 || s == previous->keysym; };
        if (previous != slots_.end() && previous->keysym != 0 && symbols[0] == previous->keysym
            && std::all_of(symbols, symbols + perKeycode, ours)) {
            slot.keysym = previous->keysym;
            found.push_back(slot);
        }
    }
    slots_ = std::move(found);
}

void XTestSpareKeycodes::remap(Slot& slot, xcb_keysym_t keysym)
{
    const xcb_keysym_t levels[2] = {keysym, keysym};
    xcb_change_keyboard_mapping(x_.get(), 1, slot.keycode, 2, levels);
    ownChanges_.push_back(slot.keycode);
    slot.keysym = keysym;
}

std::optional<xcb_keycode_t> XTestSpareKeycodes::bind(xcb_keysym_t keysym)
{
    if (stale_)
        scan();
    const auto now = Clock::now();
    const auto same = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.keysym == keysym; });
    if (same != slots_.end()) {
        same->lastUse = now;
        return same->keycode;
    }
    const auto oldest = std::min_element(slots_.begin(), slots_.end(),
                                         [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
    if (oldest == slots_.end())
        return std::nullopt;
    // Typing faster than clients can follow: wait until the oldest keycode has surely been read.
    if (const auto ready = oldest->lastUse + kReuseDelay; ready > now)
        std::this_thread::sleep_until(ready);
    remap(*oldest, keysym);
    oldest->lastUse = Clock::now();
    return oldest->keycode;
}

void XTestSpareKeycodes::mappingChanged(xcb_keycode_t first, std::uint8_t count)
{
    if (count == 1) {
        const auto own = std::find(ownChanges_.begin(), ownChanges_.end(), first);
        if (own != ownChanges_.end()) {
            ownChanges_.erase(own);
            return;
        }
    }
    stale_ = true;
}

void XTestSpareKeycodes::restore()
{
    if (x_.broken())
        return;
    const auto lent = [](const Slot& s) { return s.keysym != 0; };
    if (std::none_of(slots_.begin(), slots_.end(), lent))
        return;
    Clock::time_point lastUse{};
    for (const Slot& slot : slots_)
        lastUse = std::max(lastUse, slot.lastUse);
    std::this_thread::sleep_until(lastUse + kReuseDelay);
    // Only what still holds our keysyms goes back; a keymap another client rewrote stays.
    if (stale_)
        scan();
    for (Slot& slot : slots_) {
        if (lent(slot))
            remap(slot, 0);
    }
    xcb_flush(x_.get());
}

}  // namespace tovari::x11
