#include "tovari/InputInjector.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tovari {
namespace {

constexpr double kMaxDelta = 1000;
constexpr std::int64_t kMaxClickState = 3;

EventFlags flagsFrom(const std::optional<QStringList>& mods)
{
    EventFlags flags = 0;
    if (!mods)
        return flags;
    for (const QString& name : *mods) {
        if (name == QLatin1String("cmd"))
            flags |= EventFlagMask::command;
        else if (name == QLatin1String("shift"))
            flags |= EventFlagMask::shift;
        else if (name == QLatin1String("alt"))
            flags |= EventFlagMask::alternate;
        else if (name == QLatin1String("ctrl"))
            flags |= EventFlagMask::control;
    }
    return flags;
}

// A relative amount limited per event; absent or not finite counts as no movement.
double limitedDelta(const std::optional<double>& value)
{
    if (!value || !std::isfinite(*value))
        return 0;
    return std::clamp(*value, -kMaxDelta, kMaxDelta);
}

double unitInterval(double value)
{
    if (value <= 0)
        return 0;
    return value > 1 ? 1 : value;
}

std::int64_t clickState(const InputEvent& event)
{
    return std::clamp<std::int64_t>(event.clickCount.value_or(1), 1, kMaxClickState);
}

}  // namespace

struct InputInjector::ButtonTypes {
    EventType down;
    EventType up;
    EventType dragged;
    MouseButton number;

    static ButtonTypes of(Button button)
    {
        switch (button) {
        case Button::right:
            return {EventType::rightMouseDown, EventType::rightMouseUp, EventType::rightMouseDragged, MouseButton::right};
        case Button::middle:
            return {EventType::otherMouseDown, EventType::otherMouseUp, EventType::otherMouseDragged, MouseButton::center};
        case Button::left:
            break;
        }
        return {EventType::leftMouseDown, EventType::leftMouseUp, EventType::leftMouseDragged, MouseButton::left};
    }

    static Button chosen(const InputEvent& event)
    {
        if (event.button == QLatin1String("right"))
            return Button::right;
        if (event.button == QLatin1String("middle"))
            return Button::middle;
        return Button::left;
    }
};

InputInjector::InputInjector(const QRectF& displayFrame, std::shared_ptr<EventPoster> poster)
    : poster_(std::move(poster)), displayFrame_(displayFrame), lastPoint_(displayFrame.center())
{
}

bool InputInjector::isTrusted() const
{
    return poster_->isTrusted();
}

void InputInjector::handle(const InputEvent& event)
{
    const EventFlags flags = flagsFrom(event.mods);
    const QString& kind = event.kind;
    if (kind == QLatin1String(InputEvent::Kind::move))
        move(event, flags);
    else if (kind == QLatin1String(InputEvent::Kind::moveRel))
        moveRel(event, flags);
    else if (kind == QLatin1String(InputEvent::Kind::drag))
        drag(event, flags);
    else if (kind == QLatin1String(InputEvent::Kind::down))
        press(event, flags, true);
    else if (kind == QLatin1String(InputEvent::Kind::up))
        press(event, flags, false);
    else if (kind == QLatin1String(InputEvent::Kind::click))
        click(event, flags);
    else if (kind == QLatin1String(InputEvent::Kind::scroll))
        scroll(event);
    else if (kind == QLatin1String(InputEvent::Kind::key))
        key(event, flags);
    else if (kind == QLatin1String(InputEvent::Kind::text))
        text(event);
}

void InputInjector::releaseAll()
{
    for (const Button button : {Button::left, Button::right, Button::middle}) {
        bool& down = isDown(button);
        if (!down)
            continue;
        down = false;
        const ButtonTypes types = ButtonTypes::of(button);
        postMouse(types.up, types.number, lastPoint_, 1, 0);
    }
    // A key held by a client that has gone would stay down on the desktop, a modifier
    // changing every key the user presses next.
    for (const std::uint16_t key : std::exchange(heldKeys_, {}))
        poster_->post(KeyboardEvent{.virtualKey = key, .keyDown = false, .flags = EventFlags{0}});
    scrollRemainderX_ = 0;
    scrollRemainderY_ = 0;
}

std::optional<QPointF> InputInjector::normalisedPoint(const InputEvent& event) const
{
    if (!event.x || !event.y || !std::isfinite(*event.x) || !std::isfinite(*event.y))
        return std::nullopt;
    // x = 1 lands on the frame's right edge, one past its last column.
    return QPointF(displayFrame_.x() + displayFrame_.width() * unitInterval(*event.x),
                   displayFrame_.y() + displayFrame_.height() * unitInterval(*event.y));
}

QPointF InputInjector::pointOrLast(const InputEvent& event) const
{
    return normalisedPoint(event).value_or(lastPoint_);
}

bool& InputInjector::isDown(Button button)
{
    switch (button) {
    case Button::right:
        return rightButtonDown_;
    case Button::middle:
        return middleButtonDown_;
    case Button::left:
        break;
    }
    return leftButtonDown_;
}

void InputInjector::postMouse(EventType type, MouseButton button, QPointF location, std::int64_t clickState,
                              EventFlags flags, std::optional<MouseDeltas> deltas)
{
    MouseEvent event{.type = type, .button = button, .location = location, .deltas = deltas};
    if (type != EventType::mouseMoved)
        event.clickState = clickState;
    if (flags != 0)
        event.flags = flags;
    poster_->post(event);
}

std::pair<EventType, MouseButton> InputInjector::motionType() const
{
    if (leftButtonDown_)
        return {EventType::leftMouseDragged, MouseButton::left};
    if (rightButtonDown_)
        return {EventType::rightMouseDragged, MouseButton::right};
    if (middleButtonDown_)
        return {EventType::otherMouseDragged, MouseButton::center};
    return {EventType::mouseMoved, MouseButton::left};
}

void InputInjector::move(const InputEvent& event, EventFlags flags)
{
    const auto point = normalisedPoint(event);
    if (!point)
        return;
    const auto [type, button] = motionType();
    lastPoint_ = *point;
    postMouse(type, button, *point, 1, flags);
}

void InputInjector::moveRel(const InputEvent& event, EventFlags flags)
{
    const double dx = limitedDelta(event.dx);
    const double dy = limitedDelta(event.dy);
    if (dx == 0 && dy == 0)
        return;
    // Kept on the display: raised to its minimum, then lowered to its last pixel.
    const QRectF& frame = displayFrame_;
    const QPointF point(std::min(std::max(lastPoint_.x() + dx, frame.left()), frame.right() - 1),
                        std::min(std::max(lastPoint_.y() + dy, frame.top()), frame.bottom() - 1));
    const auto [type, button] = motionType();
    lastPoint_ = point;
    // The deltas are the requested movement, even where the display edge cut it short.
    postMouse(type, button, point, 1, flags, MouseDeltas{dx, dy});
}

void InputInjector::drag(const InputEvent& event, EventFlags flags)
{
    const auto point = normalisedPoint(event);
    if (!point)
        return;
    lastPoint_ = *point;
    postMouse(EventType::leftMouseDragged, MouseButton::left, *point, 1, flags);
}

void InputInjector::press(const InputEvent& event, EventFlags flags, bool down)
{
    const Button button = ButtonTypes::chosen(event);
    const ButtonTypes types = ButtonTypes::of(button);
    const QPointF point = pointOrLast(event);
    isDown(button) = down;
    lastPoint_ = point;
    postMouse(down ? types.down : types.up, types.number, point, clickState(event), flags);
}

void InputInjector::click(const InputEvent& event, EventFlags flags)
{
    const ButtonTypes types = ButtonTypes::of(ButtonTypes::chosen(event));
    const QPointF point = pointOrLast(event);
    const std::int64_t state = clickState(event);
    lastPoint_ = point;
    postMouse(types.down, types.number, point, state, flags);
    postMouse(types.up, types.number, point, state, flags);
}

void InputInjector::scroll(const InputEvent& event)
{
    // Whole pixels go out now; the fraction, with its sign, waits for the next event.
    const double accumulatedY = scrollRemainderY_ + limitedDelta(event.dy);
    const double accumulatedX = scrollRemainderX_ + limitedDelta(event.dx);
    const double wholeY = std::trunc(accumulatedY);
    const double wholeX = std::trunc(accumulatedX);
    scrollRemainderY_ = accumulatedY - wholeY;
    scrollRemainderX_ = accumulatedX - wholeX;
    if (wholeY == 0 && wholeX == 0)
        return;
    poster_->post(ScrollWheelEvent{.units = ScrollEventUnit::pixel,
                                   .wheelCount = 2,
                                   .wheel1 = static_cast<std::int32_t>(wholeY),
                                   .wheel2 = static_cast<std::int32_t>(wholeX),
                                   .wheel3 = 0,
                                   .location = lastPoint_});
}

void InputInjector::key(const InputEvent& event, EventFlags flags)
{
    if (!event.keyCode)
        return;
    // Flags are written even when zero, so no modifier state of the machine leaks in.
    const auto post = [&](bool keyDown) {
        poster_->post(KeyboardEvent{.virtualKey = *event.keyCode, .keyDown = keyDown, .flags = flags});
    };
    if (event.down) {
        if (*event.down)
            heldKeys_.insert(*event.keyCode);
        else
            heldKeys_.erase(*event.keyCode);
        post(*event.down);
        return;
    }
    post(true);
    post(false);
}

void InputInjector::text(const InputEvent& event)
{
    if (!event.text || event.text->isEmpty())
        return;
    const QString& text = *event.text;
    // One key press per user-perceived character: a base with its combining marks, or a
    // whole emoji sequence, travels as one Unicode string.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (int typed = 0; typed < kMaxTypedCharacters; ++typed) {
        const qsizetype end = graphemes.toNextBoundary();
        if (end <= start)
            break;
        const std::u16string units = text.mid(start, end - start).toStdU16String();
        poster_->post(KeyboardEvent{.virtualKey = 0, .keyDown = true, .unicodeString = units});
        poster_->post(KeyboardEvent{.virtualKey = 0, .keyDown = false, .unicodeString = units});
        start = end;
    }
}

}  // namespace tovari
