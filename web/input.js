// The page's pointer, wheel and keyboard, turned into the host's input records and sent on
// its input channel while a picture is shown.

import { CHANNEL, ClickCounter, encode, hidUsage, modifierNames, pictureFraction, wheelPixels } from './wire.js';

export function attachInput({ surface, video, connection, keyTable }) {
  const clicks = new ClickCounter();
  const held = new Map();          // pointer button → its click count, until released
  const heldKeys = new Set();       // usages pressed and not yet released
  let pendingMove = null;           // the latest position, sent once per animation frame

  const send = (text) => text !== null && connection.send(CHANNEL.input, text);
  const point = (event) =>
    pictureFraction(event.clientX, event.clientY, video.getBoundingClientRect(), video.videoWidth, video.videoHeight);

  const flushMove = () => {
    if (pendingMove) send(encode.move(pendingMove.point, pendingMove.mods));
    pendingMove = null;
  };

  const onPointerMove = (event) => {
    const at = point(event);
    if (!at) return;
    if (!pendingMove) requestAnimationFrame(flushMove);
    pendingMove = { point: at, mods: modifierNames(event) };
  };

  const onPointerDown = (event) => {
    const at = point(event);
    if (!at) return;
    event.preventDefault();
    surface.focus({ preventScroll: true });
    surface.setPointerCapture?.(event.pointerId);
    flushMove();
    const count = clicks.press(event.button, event.clientX, event.clientY, event.timeStamp);
    held.set(event.button, count);
    send(encode.button('down', at, event.button, count, modifierNames(event)));
  };

  const onPointerUp = (event) => {
    const at = point(event);
    if (!at || !held.has(event.button)) return;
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

  const onKey = (down) => (event) => {
    if (event.isComposing) return;
    const usage = hidUsage(event.code);
    const record = usage === null ? null : encode.key(usage, down, modifierNames(event), keyTable);
    if (record !== null) {
      // Keys the browser would act on itself (find, reload…) go to the desktop instead; the
      // few a window cannot keep (Ctrl+W, Ctrl+T) stay the browser's outside full screen.
      event.preventDefault();
      if (down) heldKeys.add(usage);
      else heldKeys.delete(usage);
      send(record);
      return;
    }
    // No physical key the host knows: what it typed goes as text.
    if (down && event.key.length > 0 && [...event.key].length === 1 && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      send(encode.text(event.key));
    }
  };

  // Leaving the page with keys down must not leave them down on the desktop.
  const releaseKeys = () => {
    for (const usage of heldKeys) send(encode.key(usage, false, [], keyTable));
    heldKeys.clear();
  };

  const listeners = [
    [surface, 'pointermove', onPointerMove],
    [surface, 'pointerdown', onPointerDown],
    [surface, 'pointerup', onPointerUp],
    [surface, 'wheel', onWheel, { passive: false }],
    [surface, 'contextmenu', (event) => event.preventDefault()],
    [surface, 'keydown', onKey(true)],
    [surface, 'keyup', onKey(false)],
    [surface, 'blur', releaseKeys],
  ];
  for (const [target, type, handler, options] of listeners) target.addEventListener(type, handler, options);
  return () => {
    releaseKeys();
    for (const [target, type, handler, options] of listeners) target.removeEventListener(type, handler, options);
  };
}
