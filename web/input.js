// The page's pointer (free or locked), touches, wheel and keyboard, turned into the host's
// input records and sent on its input channel while a picture is shown.

import { CHANNEL, ClickCounter, encode, hidUsage, keyDecision, modifierNames, pictureFraction, wheelPixels } from './wire.js';
import { TouchGestures } from './touch.js';

const isModifierUsage = (usage) => usage >= 224 && usage <= 231;

// Fingers land less precisely than a mouse: a second tap this near counts as a double tap.
const TAP_DISTANCE = 24;

// An invisible text field inside the surface holds the keyboard focus, so that the browser has
// somewhere to compose: IME input, dead keys, emoji pickers and on-screen keyboards deliver
// their text to it as composition and input events. A tablet shows its on-screen keyboard for
// it only when asked (`inputmode`), not at every tap on the picture.
function makeTextSink(surface) {
  const sink = document.createElement('textarea');
  sink.id = 'text-sink';
  sink.inputMode = 'none';
  sink.setAttribute('aria-label', 'Keyboard input for the remote computer');
  sink.autocomplete = 'off';
  sink.spellcheck = false;
  sink.setAttribute('autocapitalize', 'off');
  sink.setAttribute('autocorrect', 'off');
  Object.assign(sink.style, {
    position: 'absolute', left: '0', top: '0', width: '1px', height: '1px', padding: '0', border: '0',
    opacity: '0', resize: 'none', overflow: 'hidden', pointerEvents: 'none',
  });
  surface.append(sink);
  return sink;
}

export function attachInput({ surface, video, connection, keyTable, pointerLockButton, softKeyboardButton }) {
  const clicks = new ClickCounter();
  const taps = new ClickCounter({ distance: TAP_DISTANCE });
  const touches = new TouchGestures();
  const held = new Map();          // pointer button → its click count, until released
  const heldKeys = new Set();       // usages pressed and not yet released
  let pendingMove = null;           // the latest position, sent once per animation frame
  let pendingShift = null;          // with the pointer locked: the movement since the last frame
  let afterDeadKey = false;         // the next key completes a dead key's character
  let longPressTimer = null;
  const sink = makeTextSink(surface);

  const send = (text) => text !== null && connection.send(CHANNEL.input, text);
  const fraction = (clientX, clientY) =>
    pictureFraction(clientX, clientY, video.getBoundingClientRect(), video.videoWidth, video.videoHeight);
  const point = (event) => fraction(event.clientX, event.clientY);
  // Host pixels per page pixel, so content follows a finger as far as it moved.
  const pictureScale = () => {
    const box = video.getBoundingClientRect();
    const shown = Math.min(box.width / video.videoWidth, box.height / video.videoHeight);
    return shown > 0 ? 1 / shown : 1;
  };

  const flushMove = () => {
    if (pendingMove) send(encode.move(pendingMove.point, pendingMove.mods));
    if (pendingShift) send(encode.moveBy(pendingShift.dx, pendingShift.dy, pendingShift.mods));
    pendingMove = null;
    pendingShift = null;
  };
  const queueMove = (update) => {
    if (!pendingMove && !pendingShift) requestAnimationFrame(flushMove);
    update();
  };

  // Locked, the pointer stays put on the page and its movement moves the host's pointer, as far
  // as the picture shows it moving: for games, 3D views, and edges the page cannot reach.
  const locked = () => document.pointerLockElement === surface;
  const lockPointer = () => {
    sink.focus({ preventScroll: true });
    surface.requestPointerLock()?.catch?.(() => {});
  };

  // --- mouse and pen --------------------------------------------------------------------------

  const onPointerMove = (event) => {
    if (event.pointerType === 'touch') return onTouchMove(event);
    if (locked()) {
      const scale = pictureScale();
      queueMove(() => {
        pendingShift = { dx: (pendingShift?.dx ?? 0) + event.movementX * scale,
          dy: (pendingShift?.dy ?? 0) + event.movementY * scale, mods: modifierNames(event) };
      });
      return;
    }
    const at = point(event);
    if (!at) return;
    queueMove(() => { pendingMove = { point: at, mods: modifierNames(event) }; });
  };

  const onPointerDown = (event) => {
    if (event.pointerType === 'touch') return onTouchDown(event);
    const at = locked() ? null : point(event);
    if (!at && !locked()) return;
    event.preventDefault();
    sink.focus({ preventScroll: true });
    if (at) surface.setPointerCapture?.(event.pointerId);
    flushMove();
    const count = clicks.press(event.button, event.clientX, event.clientY, event.timeStamp);
    held.set(event.button, count);
    send(encode.button('down', at, event.button, count, modifierNames(event)));
  };

  const onPointerUp = (event) => {
    if (event.pointerType === 'touch') return onTouchEnd(event, false);
    const at = locked() ? null : point(event);
    if ((!at && !locked()) || !held.has(event.button)) return;
    event.preventDefault();
    flushMove();
    send(encode.button('up', at, event.button, held.get(event.button), modifierNames(event)));
    held.delete(event.button);
  };

  const onWheel = (event) => {
    event.preventDefault();
    const { dx, dy } = wheelPixels(event, surface.clientWidth, surface.clientHeight);
    if (dx !== 0 || dy !== 0) send(encode.scroll(dx, dy));
  };

  // --- touch ----------------------------------------------------------------------------------

  const perform = (actions) => {
    for (const action of actions) {
      if (action.type === 'scroll') {
        const scale = pictureScale();
        send(encode.scroll(action.dx * scale, action.dy * scale));
        continue;
      }
      const at = fraction(action.x, action.y);
      if (!at) continue;
      send(encode.move(at, []));
      if (action.type === 'click') {
        const count = taps.press(action.button, action.x, action.y, action.time);
        send(encode.button('down', at, action.button, count, []));
        send(encode.button('up', at, action.button, count, []));
      }
    }
  };

  const armLongPress = () => {
    clearTimeout(longPressTimer);
    const due = touches.longPressAt;
    if (due !== null) {
      longPressTimer = setTimeout(() => {
        perform(touches.expire(performance.now()));
      }, Math.max(0, due - performance.now()));
    }
  };

  const onTouchDown = (event) => {
    event.preventDefault();
    sink.focus({ preventScroll: true });
    if (softKeyboardButton) softKeyboardButton.hidden = false;  // a touch screen: offer its keyboard
    surface.setPointerCapture?.(event.pointerId);
    perform(touches.down(event.pointerId, event.clientX, event.clientY, event.timeStamp));
    armLongPress();
  };

  const onTouchMove = (event) => perform(touches.move(event.pointerId, event.clientX, event.clientY));

  const onTouchEnd = (event, cancelled) => {
    event.preventDefault();
    perform(cancelled ? touches.cancel(event.pointerId) : touches.up(event.pointerId, event.timeStamp));
    armLongPress();
  };

  // --- keyboard -------------------------------------------------------------------------------

  const onKey = (down) => (event) => {
    const decision = keyDecision(event, down, afterDeadKey, keyTable);
    const usage = hidUsage(event.code);
    // Shift for a capital after the dead key does not complete it; the letter does.
    if (down && decision !== 'browser' && !isModifierUsage(usage)) afterDeadKey = false;
    if (down && event.key === 'Dead') afterDeadKey = true;
    if (decision === 'browser') return;
    if (decision === 'key' && (down || heldKeys.has(usage))) {
      // Keys the browser would act on itself (find, reload…) go to the desktop instead; the
      // few a window cannot keep (Ctrl+W, Ctrl+T) stay the browser's outside full screen.
      event.preventDefault();
      if (down) heldKeys.add(usage);
      else heldKeys.delete(usage);
      send(encode.key(usage, down, modifierNames(event), keyTable));
    } else if (decision === 'text') {
      event.preventDefault();
      send(encode.text(event.key));
    }
  };

  let composing = false;
  const onCompositionStart = () => { composing = true; };
  const onCompositionEnd = (event) => {
    composing = false;
    if (event.data) send(encode.text(event.data));
    sink.value = '';
  };
  // Text put in without a composition: an emoji picker, an on-screen keyboard's word.
  const onTextInput = (event) => {
    if (composing || event.isComposing) return;
    if (event.inputType === 'insertText' && event.data) send(encode.text(event.data));
    sink.value = '';
  };

  // Leaving the page with keys down must not leave them down on the desktop.
  const releaseKeys = () => {
    for (const usage of heldKeys) send(encode.key(usage, false, [], keyTable));
    heldKeys.clear();
    afterDeadKey = false;
  };
  const onFocusOut = (event) => {
    if (event.target === sink) sink.inputMode = 'none';
    if (!surface.contains(event.relatedTarget)) releaseKeys();
  };
  // The on-screen keyboard opens as a text field gains the focus: the sink gains it afresh.
  const showSoftKeyboard = () => {
    sink.blur();
    sink.inputMode = 'text';
    sink.focus({ preventScroll: true });
  };
  // The surface itself is focused by the page; the sink takes the keys.
  const onFocus = (event) => {
    if (event.target === surface) sink.focus({ preventScroll: true });
  };

  // Full screen is for using the desktop: the keys go there at once, and through the keyboard
  // lock, where the browser has one, so do those it would otherwise keep (Escape, Ctrl+W).
  const onFullScreen = () => {
    const full = Boolean(document.fullscreenElement?.contains(surface));
    if (full) sink.focus({ preventScroll: true });
    if (!navigator.keyboard?.lock) return;
    if (full) {
      navigator.keyboard.lock().then(() => { surface.dataset.keyboardLock = 'on'; }, () => {});
    } else {
      navigator.keyboard.unlock();
      delete surface.dataset.keyboardLock;
    }
  };

  const listeners = [
    [surface, 'pointermove', onPointerMove],
    [surface, 'pointerdown', onPointerDown],
    [surface, 'pointerup', onPointerUp],
    [surface, 'pointercancel', (event) => event.pointerType === 'touch' && onTouchEnd(event, true)],
    [surface, 'wheel', onWheel, { passive: false }],
    [surface, 'contextmenu', (event) => event.preventDefault()],
    [surface, 'keydown', onKey(true)],
    [surface, 'keyup', onKey(false)],
    [surface, 'focus', onFocus],
    [surface, 'focusout', onFocusOut],
    [sink, 'compositionstart', onCompositionStart],
    [sink, 'compositionend', onCompositionEnd],
    [sink, 'input', onTextInput],
    [document, 'fullscreenchange', onFullScreen],
  ];
  if (pointerLockButton) listeners.push([pointerLockButton, 'click', lockPointer]);
  if (softKeyboardButton) listeners.push([softKeyboardButton, 'click', showSoftKeyboard]);
  for (const [target, type, handler, options] of listeners) target.addEventListener(type, handler, options);
  if (document.activeElement === surface) sink.focus({ preventScroll: true });
  return () => {
    releaseKeys();
    clearTimeout(longPressTimer);
    for (const [target, type, handler, options] of listeners) target.removeEventListener(type, handler, options);
    if (document.fullscreenElement?.contains(surface)) navigator.keyboard?.unlock?.();
    if (locked()) document.exitPointerLock();
    sink.remove();
    if (softKeyboardButton) softKeyboardButton.hidden = true;
  };
}
