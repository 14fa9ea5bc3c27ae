// What the browser client puts on the host's data channels, as pure functions: the records
// of the input channel, the pointer's position on the picture, wheel deltas and click counts.
// Nothing here touches the page, so every rule can be checked on its own.

// The labels of the channels the host opens.
export const CHANNEL = Object.freeze({
  control: 'tovari-control',
  input: 'tovari-input',
});

// KeyboardEvent.code → USB HID usage (keyboard page), the physical key whatever the layout.
// The host turns the usage into its own key code through the kit's table (/keys.json).
export const CODE_TO_USAGE = (() => {
  const table = {};
  'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('').forEach((letter, i) => { table[`Key${letter}`] = 4 + i; });
  '123456789'.split('').forEach((digit, i) => { table[`Digit${digit}`] = 30 + i; });
  table.Digit0 = 39;
  for (let n = 1; n <= 12; n++) table[`F${n}`] = 57 + n;
  for (let n = 13; n <= 24; n++) table[`F${n}`] = 91 + n;
  '123456789'.split('').forEach((digit, i) => { table[`Numpad${digit}`] = 89 + i; });
  Object.assign(table, {
    Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53,
    Comma: 54, Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Pause: 72,
    Insert: 73, Home: 74, PageUp: 75, Delete: 76, End: 77, PageDown: 78,
    ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82, NumLock: 83,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101, NumpadEqual: 103,
    IntlRo: 135, KanaMode: 136, IntlYen: 137, Lang1: 144, Lang2: 145,
    ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227,
    ControlRight: 228, ShiftRight: 229, AltRight: 230, MetaRight: 231,
    OSLeft: 227, OSRight: 231,  // older browsers' names of the Meta keys
  });
  return Object.freeze(table);
})();

export function hidUsage(code) {
  return Object.hasOwn(CODE_TO_USAGE, code) ? CODE_TO_USAGE[code] : null;
}

// What a keyboard event becomes on the wire, given the host's key table:
//   'key'     — the physical key, by position; the host's layout decides the character;
//   'text'    — the character itself, as a "text" record (a dead key's result, or a key the
//               host's table lacks);
//   'browser' — nothing yet: the browser is composing (IME, dead key) and the result comes
//               as composition or input events on the text sink;
//   'none'    — nothing at all (a release with no press sent, a shortcut with no key).
// `afterDeadKey` is true for the first key down after a dead key: the browser then reports the
// composed character on that key, and its position alone would lose the accent.
export function keyDecision(event, down, afterDeadKey, keyTable) {
  if (event.isComposing || event.keyCode === 229) return 'browser';
  if (event.key === 'Dead') return 'browser';
  const printable = typeof event.key === 'string' && [...event.key].length === 1 && !event.ctrlKey && !event.metaKey;
  if (down && afterDeadKey && printable) return 'text';
  const usage = hidUsage(event.code);
  if (usage !== null && keyTable.keys[String(usage)] !== undefined) return 'key';
  return down && printable ? 'text' : 'none';
}

// The modifier names the host reads, from any mouse, wheel or keyboard event.
export function modifierNames(event) {
  const mods = [];
  if (event.ctrlKey) mods.push('ctrl');
  if (event.shiftKey) mods.push('shift');
  if (event.altKey) mods.push('alt');
  if (event.metaKey) mods.push('cmd');
  return mods;
}

const clamp01 = (value) => Math.min(1, Math.max(0, value));

// Where a point of the element lands on the picture, in fractions of the picture (0 = left or
// top edge, 1 = right or bottom), for a video shown with `object-fit: contain`: the bars
// around the picture count as its nearest edge. Null until the picture's size is known.
export function pictureFraction(clientX, clientY, box, videoWidth, videoHeight) {
  if (!(videoWidth > 0 && videoHeight > 0 && box.width > 0 && box.height > 0)) return null;
  const scale = Math.min(box.width / videoWidth, box.height / videoHeight);
  const shownWidth = videoWidth * scale;
  const shownHeight = videoHeight * scale;
  const left = box.left + (box.width - shownWidth) / 2;
  const top = box.top + (box.height - shownHeight) / 2;
  return { x: clamp01((clientX - left) / shownWidth), y: clamp01((clientY - top) / shownHeight) };
}

// The size the picture takes in a box of the given size, its aspect kept.
export function fittedSize(boxWidth, boxHeight, videoWidth, videoHeight) {
  if (!(videoWidth > 0 && videoHeight > 0)) return { width: 0, height: 0 };
  const scale = Math.min(boxWidth / videoWidth, boxHeight / videoHeight);
  return { width: videoWidth * scale, height: videoHeight * scale };
}

// DOM mouse button numbers → the host's button names; the left button goes without a name.
export function buttonName(button) {
  if (button === 1) return 'middle';
  if (button === 2) return 'right';
  return undefined;
}

export const LINE_PIXELS = 16;

// A wheel event's deltas in pixels, in the host's direction: positive dy scrolls the content
// towards its top (the wheel turned away from the user), the opposite of the DOM's deltaY.
export function wheelPixels(event, pageWidth, pageHeight) {
  let factorX = 1;
  let factorY = 1;
  if (event.deltaMode === 1) {
    factorX = LINE_PIXELS;
    factorY = LINE_PIXELS;
  } else if (event.deltaMode === 2) {
    factorX = pageWidth;
    factorY = pageHeight;
  }
  // `0 - x` rather than `-x`: no negative zero on the wire.
  return { dx: 0 - event.deltaX * factorX, dy: 0 - event.deltaY * factorY };
}

// Counts presses of one button close together in time and place into double and triple
// clicks, as a desktop does; a fourth press starts over.
export class ClickCounter {
  constructor({ interval = 500, distance = 5 } = {}) {
    this.interval = interval;
    this.distance = distance;
    this.last = null;
  }

  press(button, x, y, time) {
    const last = this.last;
    const near = last && last.button === button && time - last.time <= this.interval &&
      Math.hypot(x - last.x, y - last.y) <= this.distance;
    const count = near && last.count < 3 ? last.count + 1 : 1;
    this.last = { button, x, y, time, count };
    return count;
  }
}

// --- the input channel's records (one JSON object per message) ---------------------------

const withMods = (record, mods) => (mods && mods.length ? { ...record, mods } : record);

export const encode = Object.freeze({
  move: (point, mods) => JSON.stringify(withMods({ kind: 'move', x: point.x, y: point.y }, mods)),

  // By how far, in the host's pixels, from wherever the host's pointer is.
  moveBy: (dx, dy, mods) => JSON.stringify(withMods({ kind: 'moveRel', dx, dy }, mods)),

  // kind "down" or "up"; the left button is the one without a `button` key. Without a point
  // (the pointer locked) the button goes where the host's pointer is.
  button: (kind, point, button, clickCount, mods) => {
    const record = point ? { kind, x: point.x, y: point.y } : { kind };
    const name = buttonName(button);
    if (name) record.button = name;
    record.clickCount = clickCount;
    return JSON.stringify(withMods(record, mods));
  },

  scroll: (dx, dy) => JSON.stringify({ kind: 'scroll', dx, dy }),

  // A physical key by its usage, through the host's table; null for a key the table lacks.
  key: (usage, down, mods, keyTable) => {
    const keyCode = keyTable.keys[String(usage)];
    if (keyCode === undefined) return null;
    return JSON.stringify(withMods({ kind: 'key', keyCode, down }, mods));
  },

  text: (text) => JSON.stringify({ kind: 'text', text }),
});
