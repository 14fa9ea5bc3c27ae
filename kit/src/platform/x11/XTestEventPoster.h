#pragma once

#include "platform/x11/XTestClickSeries.h"
#include "platform/x11/XTestSpareKeycodes.h"
#include "platform/x11/XTestWheel.h"
#include "platform/x11/XcbConnection.h"
#include "tovari/EventPoster.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tovari::x11 {

// Posts the injector's events into an X server through XTest, as a second keyboard and
// mouse would:
// - locations are root-window coordinates (the display frames are given in them);
// - buttons 0/1/2 are X buttons 1/3/2; a press with click state n is preceded by the presses
//   clients still need to count it as the n-th (XTestClickSeries);
// - scroll pixels become wheel clicks, buttons 4/5 (up/down) and 6/7 (left/right), XTestWheel;
// - keys are physical positions (KeyboardPositions); text is typed through spare keycodes
//   (XTestSpareKeycodes);
// - flags are real modifier key presses around the event, leaving alone the modifiers the
//   remote user holds through key events.
// Every event is flushed to the server when posted. One thread at a time.
class XTestEventPoster final : public EventPoster {
public:
    explicit XTestEventPoster(std::unique_ptr<XcbConnection> connection);
    // Lets go of every button and key still pressed through it (the server would keep them
    // down after we are gone) and restores the keycodes lent for text.
    ~XTestEventPoster() override;

    void post(const MouseEvent& event) override;
    void post(const ScrollWheelEvent& event) override;
    void post(const KeyboardEvent& event) override;
    bool isTrusted() const override { return trusted_; }

private:
    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x = 0, std::int16_t y = 0);
    void moveTo(std::int16_t x, std::int16_t y);
    void pressButton(std::uint8_t button);
    void releaseButton(std::uint8_t button);
    void clickButton(std::uint8_t button);
    void pressKey(std::uint8_t keycode);
    void releaseKey(std::uint8_t keycode);
    // Presses the modifiers `flags` ask for that are not down already; returns them for release.
    std::vector<std::uint8_t> pressModifiers(EventFlags flags, std::optional<std::uint8_t> eventKey);
    void releaseModifiers(const std::vector<std::uint8_t>& keycodes);
    void typeText(const std::u16string& text);
    void flush();
    // Reads what the server sent (keymap changes, errors of our requests), so it never piles up.
    void drainEvents();
    // False when nothing may be posted (no usable XTest); otherwise drains first.
    bool readyToPost();

    std::unique_ptr<XcbConnection> x_;
    const bool trusted_;
    XTestClickSeries clickSeries_;
    XTestWheel verticalWheel_;
    XTestWheel horizontalWheel_;
    XTestSpareKeycodes spareKeycodes_;
    std::set<std::uint8_t> heldButtons_;
    std::set<std::uint8_t> heldKeys_;  // through key-down events and not yet released
};

// The event poster of an X11 display (DISPLAY when `display` is empty), injecting through the
// XTest extension; why not when the display cannot be reached. A poster on a display without a
// usable XTest exists but reports isTrusted() false.
Result<std::unique_ptr<EventPoster>> openEventPoster(const QString& display = {});

}  // namespace tovari::x11
