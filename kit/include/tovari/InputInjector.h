#pragma once

#include "tovari/EventPoster.h"
#include "tovari/InputEvent.h"

#include <QPointF>
#include <QRectF>

#include <memory>
#include <set>
#include <utility>

namespace tovari {

// Turns decoded remote input events into window-server events for one captured display:
// pointer moves, presses, drags, scrolling, keys and typed text. Keeps where the pointer
// last was, which buttons it pressed and the scroll fractions not yet emitted.
// Main thread only; isTrusted() from any thread.
class InputInjector {
public:
    // `displayFrame`: the captured display in global display coordinates. The pointer
    // starts at its centre.
    InputInjector(const QRectF& displayFrame, std::shared_ptr<EventPoster> poster);
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    const QRectF& displayFrame() const { return displayFrame_; }
    // Changes where normalised points land; the last pointer position stays where it is.
    void setDisplayFrame(const QRectF& frame) { displayFrame_ = frame; }

    // Posts what the event asks for; unknown kinds and events lacking what their kind
    // needs post nothing.
    void handle(const InputEvent& event);

    // Releases every button and key this injector holds down and forgets the scroll fractions.
    void releaseAll();

    // The most characters one "text" event types; the rest of a longer text is dropped, so
    // that one event cannot keep the injector busy for minutes.
    static constexpr int kMaxTypedCharacters = 10000;

    // Whether the platform lets posted events take effect.
    bool isTrusted() const;

private:
    struct ButtonTypes;
    enum class Button { left, right, middle };

    std::optional<QPointF> normalisedPoint(const InputEvent& event) const;
    QPointF pointOrLast(const InputEvent& event) const;
    bool& isDown(Button button);
    void postMouse(EventType type, MouseButton button, QPointF location, std::int64_t clickState, EventFlags flags,
                   std::optional<MouseDeltas> deltas = std::nullopt);
    // The drag type and button of the first held button, or a plain move.
    std::pair<EventType, MouseButton> motionType() const;

    void move(const InputEvent& event, EventFlags flags);
    void moveRel(const InputEvent& event, EventFlags flags);
    void drag(const InputEvent& event, EventFlags flags);
    void press(const InputEvent& event, EventFlags flags, bool down);
    void click(const InputEvent& event, EventFlags flags);
    void scroll(const InputEvent& event);
    void key(const InputEvent& event, EventFlags flags);
    void text(const InputEvent& event);

    std::shared_ptr<EventPoster> poster_;
    QRectF displayFrame_;
    QPointF lastPoint_;
    bool leftButtonDown_ = false;
    bool rightButtonDown_ = false;
    bool middleButtonDown_ = false;
    std::set<std::uint16_t> heldKeys_;  // pressed by key-down events, not yet released
    double scrollRemainderX_ = 0;
    double scrollRemainderY_ = 0;
};

}  // namespace tovari
