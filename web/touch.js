// Touches on the picture turned into what a mouse would have done, as a tablet user expects:
// a tap clicks, a press held without moving clicks the secondary button, two fingers dragged
// scroll by the distance they moved, and one finger that moves takes the pointer along. Pure:
// the page feeds it pointer events and the time, and a timer calls `expire` for long presses.
//
// Actions, in the element's coordinates:
//   { type: 'move', x, y }                  the pointer goes there
//   { type: 'click', button, x, y, time }   button 0 = primary, 2 = secondary
//   { type: 'scroll', dx, dy }              in the host's direction: positive dy shows what
//                                           is above, as fingers dragged downwards do
export class TouchGestures {
  constructor({ slop = 10, longPressMs = 500 } = {}) {
    this.slop = slop;
    this.longPressMs = longPressMs;
    this.touches = new Map();  // id → { x, y }
    this.mode = 'idle';        // idle, pending, moving, scrolling, finished
    this.start = null;         // the first finger's press: { x, y, time }
    this.centre = null;        // while scrolling: where the two fingers' midpoint was
  }

  // When `expire` should be called to recognise a long press; null when none is pending.
  get longPressAt() {
    return this.mode === 'pending' ? this.start.time + this.longPressMs : null;
  }

  down(id, x, y, time) {
    this.touches.set(id, { x, y });
    if (this.touches.size === 1 && this.mode === 'idle') {
      this.mode = 'pending';
      this.start = { x, y, time };
    } else if (this.touches.size === 2 && (this.mode === 'pending' || this.mode === 'moving')) {
      // The wheel turns what is under the pointer: it goes between the fingers first.
      this.mode = 'scrolling';
      this.centre = this.midpoint();
      return [{ type: 'move', x: this.centre.x, y: this.centre.y }];
    }
    return [];
  }

  move(id, x, y) {
    const touch = this.touches.get(id);
    if (!touch) return [];
    touch.x = x;
    touch.y = y;
    if (this.mode === 'pending' && Math.hypot(x - this.start.x, y - this.start.y) > this.slop) this.mode = 'moving';
    if (this.mode === 'moving') return [{ type: 'move', x, y }];
    if (this.mode === 'scrolling') {
      const centre = this.midpoint();
      const dx = centre.x - this.centre.x;
      const dy = centre.y - this.centre.y;
      this.centre = centre;
      return dx !== 0 || dy !== 0 ? [{ type: 'scroll', dx, dy }] : [];
    }
    return [];
  }

  up(id, time) {
    if (!this.touches.delete(id)) return [];
    // A long press whose timer came late is still a long press.
    const button = time - this.start?.time < this.longPressMs ? 0 : 2;
    const actions = this.mode === 'pending' ? [{ type: 'click', button, x: this.start.x, y: this.start.y, time }] : [];
    this.settle();
    return actions;
  }

  // A touch the browser took back (a system gesture): nothing of it is acted on.
  cancel(id) {
    this.touches.delete(id);
    this.mode = 'finished';
    this.settle();
    return [];
  }

  expire(time) {
    if (this.mode !== 'pending' || time < this.start.time + this.longPressMs) return [];
    this.mode = 'finished';
    return [{ type: 'click', button: 2, x: this.start.x, y: this.start.y, time }];
  }

  // Once every finger is up the next touch starts afresh; until then a gesture that has
  // ended (or turned into another) stays ended.
  settle() {
    if (this.touches.size === 0) {
      this.mode = 'idle';
      this.start = null;
      this.centre = null;
    } else if (this.mode !== 'scrolling' || this.touches.size < 2) {
      this.mode = 'finished';
    }
  }

  midpoint() {
    const [a, b] = this.touches.values();
    return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  }
}
