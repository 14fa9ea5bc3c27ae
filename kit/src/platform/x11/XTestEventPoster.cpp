#include "platform/x11/XTestEventPoster.h"

#include "platform/x11/KeyboardPositions.h"
#include "platform/x11/XTestKeysyms.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovari::x11 {
namespace {

constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelLeft = 6;
constexpr std::uint8_t kWheelRight = 7;

// Each modifier flag with the macOS virtual keys of its left and right key; the left one is
// pressed for the flag, either one held counts as the flag being down already.
struct Modifier {
    EventFlags mask;
    std::uint16_t leftKey;
    std::uint16_t rightKey;
};
constexpr Modifier kModifiers[] = {
    {EventFlagMask::control, 59, 62},
    {EventFlagMask::alternate, 58, 61},
    {EventFlagMask::shift, 56, 60},
    {EventFlagMask::command, 55, 54},  // Super
};

std::uint8_t xButton(MouseButton button)
{
    switch (button) {
    case MouseButton::right:
        return 3;
    case MouseButton::center:
        return 2;
    case MouseButton::left:
        break;
    }
    return 1;
}

enum class ButtonAction { none, press, release };

ButtonAction buttonAction(EventType type)
{
    switch (type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
        return ButtonAction::press;
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
    case EventType::otherMouseUp:
        return ButtonAction::release;
    default:
        return ButtonAction::none;
    }
}

// The root pixel holding a location; nothing when it is not a number.
std::optional<std::pair<std::int16_t, std::int16_t>> rootPixel(QPointF location)
{
    if (!std::isfinite(location.x()) || !std::isfinite(location.y()))
        return std::nullopt;
    const auto coordinate = [](double value) {
        constexpr double low = std::numeric_limits<std::int16_t>::min();
        constexpr double high = std::numeric_limits<std::int16_t>::max();
        return static_cast<std::int16_t>(std::clamp(std::floor(value), low, high));
    };
    return std::pair{coordinate(location.x()), coordinate(location.y())};
}

bool xtestUsable(XcbConnection& x)
{
    if (!x.hasExtension(&xcb_test_id))
        return false;
    const auto version = take(xcb_test_get_version_reply(x.get(), xcb_test_get_version(x.get(), 2, 2), nullptr));
    return version != nullptr;
}

}  // namespace

XTestEventPoster::XTestEventPoster(std::unique_ptr<XcbConnection> connection)
    : x_(std::move(connection)), trusted_(xtestUsable(*x_)), spareKeycodes_(*x_)
{
}

XTestEventPoster::~XTestEventPoster()
{
    for (const std::uint8_t button : std::set(heldButtons_))
        releaseButton(button);
    for (const std::uint8_t keycode : std::set(heldKeys_))
        releaseKey(keycode);
    flush();
    spareKeycodes_.restore();
    // Wait until the server has handled everything before the connection goes.
    if (!x_->broken())
        std::free(xcb_get_input_focus_reply(x_->get(), xcb_get_input_focus(x_->get()), nullptr));
}

void XTestEventPoster::fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y)
{
    xcb_test_fake_input(x_->get(), type, detail, XCB_CURRENT_TIME, x_->root(), x, y, XCB_NONE);
}

void XTestEventPoster::moveTo(std::int16_t x, std::int16_t y)
{
    fake(XCB_MOTION_NOTIFY, 0 /* absolute */, x, y);
}

void XTestEventPoster::pressButton(std::uint8_t button)
{
    fake(XCB_BUTTON_PRESS, button);
    heldButtons_.insert(button);
}

void XTestEventPoster::releaseButton(std::uint8_t button)
{
    fake(XCB_BUTTON_RELEASE, button);
    heldButtons_.erase(button);
}

void XTestEventPoster::clickButton(std::uint8_t button)
{
    fake(XCB_BUTTON_PRESS, button);
    fake(XCB_BUTTON_RELEASE, button);
}

void XTestEventPoster::pressKey(std::uint8_t keycode)
{
    fake(XCB_KEY_PRESS, keycode);
}

void XTestEventPoster::releaseKey(std::uint8_t keycode)
{
    fake(XCB_KEY_RELEASE, keycode);
    heldKeys_.erase(keycode);
}

std::vector<std::uint8_t> XTestEventPoster::pressModifiers(EventFlags flags, std::optional<std::uint8_t> eventKey)
{
    std::vector<std::uint8_t> pressed;
    for (const Modifier& modifier : kModifiers) {
        if ((flags & modifier.mask) == 0)
            continue;
        const auto left = keycodeForMacVirtualKey(modifier.leftKey);
        const auto right = keycodeForMacVirtualKey(modifier.rightKey);
        // Down already, or the very key this event presses or releases: nothing to add.
        const auto down = [&](std::optional<std::uint8_t> keycode) {
            return keycode && (heldKeys_.contains(*keycode) || keycode == eventKey);
        };
        if (!left || down(left) || down(right))
            continue;
        pressKey(*left);
        pressed.push_back(*left);
    }
    return pressed;
}

void XTestEventPoster::releaseModifiers(const std::vector<std::uint8_t>& keycodes)
{
    for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it)
        fake(XCB_KEY_RELEASE, *it);
}

void XTestEventPoster::post(const MouseEvent& event)
{
    const auto pixel = readyToPost() ? rootPixel(event.location) : std::nullopt;
    if (!pixel)
        return;
    const auto [x, y] = *pixel;
    const std::uint8_t button = xButton(event.button);
    const auto modifiers = pressModifiers(event.flags.value_or(0), std::nullopt);
    moveTo(x, y);
    switch (buttonAction(event.type)) {
    case ButtonAction::press: {
        const int missing = clickSeries_.pressesBefore(button, x, y, event.clickState.value_or(1),
                                                       XTestClickSeries::Clock::now());
        for (int i = 0; i < missing; ++i)
            clickButton(button);
        pressButton(button);
        break;
    }
    case ButtonAction::release:
        releaseButton(button);
        break;
    case ButtonAction::none:
        break;  // a move; a drag moves with whatever button is down
    }
    releaseModifiers(modifiers);
    flush();
}

void XTestEventPoster::post(const ScrollWheelEvent& event)
{
    const auto pixel = readyToPost() ? rootPixel(event.location) : std::nullopt;
    if (!pixel)
        return;
    // Wheel clicks reach the window under the pointer: bring it to the event's location.
    moveTo(pixel->first, pixel->second);
    const bool lines = event.units == ScrollEventUnit::line;
    const std::int32_t vertical = lines ? event.wheel1 : verticalWheel_.clicks(event.wheel1);
    const std::int32_t horizontal = lines ? event.wheel2 : horizontalWheel_.clicks(event.wheel2);
    for (std::int32_t i = 0; i < std::abs(vertical); ++i)
        clickButton(vertical > 0 ? kWheelUp : kWheelDown);
    for (std::int32_t i = 0; i < std::abs(horizontal); ++i)
        clickButton(horizontal > 0 ? kWheelLeft : kWheelRight);
    flush();
}

void XTestEventPoster::post(const KeyboardEvent& event)
{
    if (!readyToPost())
        return;
    if (!event.unicodeString.empty()) {
        // The text goes in with the key-down; the key-up has nothing left to do.
        if (event.keyDown)
            typeText(event.unicodeString);
        flush();
        return;
    }
    const auto keycode = keycodeForMacVirtualKey(event.virtualKey);
    if (!keycode)
        return;
    const auto modifiers = pressModifiers(event.flags.value_or(0), keycode);
    if (event.keyDown) {
        pressKey(*keycode);
        heldKeys_.insert(*keycode);
    } else {
        releaseKey(*keycode);
    }
    releaseModifiers(modifiers);
    flush();
}

void XTestEventPoster::typeText(const std::u16string& text)
{
    for (const std::uint32_t keysym : keysymsForText(text)) {
        const auto keycode = spareKeycodes_.bind(keysym);
        if (!keycode)
            return;
        pressKey(*keycode);
        fake(XCB_KEY_RELEASE, *keycode);
    }
}

void XTestEventPoster::flush()
{
    xcb_flush(x_->get());
}

bool XTestEventPoster::readyToPost()
{
    if (!trusted_)
        return false;  // requests of a missing extension would break the connection
    drainEvents();
    return true;
}

void XTestEventPoster::drainEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_->get())) {
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
            const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_KEYBOARD)
                spareKeycodes_.mappingChanged(mapping->first_keycode, mapping->count);
        }
        std::free(event);
    }
}

Result<std::unique_ptr<EventPoster>> openEventPoster(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    auto connection = XcbConnection::open(display.isEmpty() ? nullptr : name.constData());
    if (!connection)
        return connection.error();
    return std::unique_ptr<EventPoster>(std::make_unique<XTestEventPoster>(std::move(connection).value()));
}

}  // namespace tovari::x11
