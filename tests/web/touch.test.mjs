// Touch gestures on the picture: what a tablet user's fingers become, script by script.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { TouchGestures } from '../../web/touch.js';

const click = (button, x, y, time) => ({ type: 'click', button, x, y, time });

// Each script is a list of [method, ...arguments, the actions it must give].
const scripts = {
  'a tap clicks where the finger went down': [
    ['down', 1, 100, 100, 0, []],
    ['move', 1, 105, 103, []],               // within the slop: still a tap
    ['up', 1, 120, [click(0, 100, 100, 120)]],
  ],
  'a press held still clicks the secondary button once': [
    ['down', 1, 100, 100, 0, []],
    ['expire', 499, []],
    ['expire', 500, [click(2, 100, 100, 500)]],
    ['down', 2, 200, 100, 600, []],          // a second finger after it changes nothing
    ['move', 2, 200, 160, []],
    ['up', 2, 700, []],
    ['up', 1, 900, []],
  ],
  'a long press whose timer came late is still one': [
    ['down', 1, 100, 100, 0, []],
    ['up', 1, 700, [click(2, 100, 100, 700)]],
  ],
  'one finger moving takes the pointer along and clicks nothing': [
    ['down', 1, 100, 100, 0, []],
    ['move', 1, 130, 100, [{ type: 'move', x: 130, y: 100 }]],
    ['expire', 600, []],
    ['move', 1, 140, 110, [{ type: 'move', x: 140, y: 110 }]],
    ['up', 1, 800, []],
  ],
  'two fingers scroll by how far their midpoint moved, in the content direction': [
    ['down', 1, 100, 100, 0, []],
    ['down', 2, 160, 100, 30, [{ type: 'move', x: 130, y: 100 }]],
    ['expire', 600, []],
    ['move', 1, 100, 130, [{ type: 'scroll', dx: 0, dy: 15 }]],
    ['move', 2, 160, 130, [{ type: 'scroll', dx: 0, dy: 15 }]],
    ['move', 1, 80, 130, [{ type: 'scroll', dx: -10, dy: 0 }]],
    ['up', 1, 700, []],
    ['move', 2, 160, 300, []],              // one finger left: the scroll is over
    ['up', 2, 800, []],
    ['down', 3, 50, 50, 1000, []],          // and the next touch starts afresh
    ['up', 3, 1100, [click(0, 50, 50, 1100)]],
  ],
  'a touch the browser took back does nothing': [
    ['down', 1, 100, 100, 0, []],
    ['cancel', 1, []],
    ['expire', 600, []],
    ['up', 1, 700, []],
  ],
};

test('touch gestures', () => {
  for (const [name, script] of Object.entries(scripts)) {
    const gestures = new TouchGestures({ slop: 10, longPressMs: 500 });
    script.forEach((step, i) => {
      const [method, ...rest] = step;
      const expected = rest.pop();
      assert.deepEqual(gestures[method](...rest), expected, `${name}, step ${i + 1}: ${method}(${rest})`);
    });
  }
});

test('a long press is due only while one finger rests', () => {
  const gestures = new TouchGestures({ longPressMs: 500 });
  gestures.down(1, 0, 0, 10);
  assert.equal(gestures.longPressAt, 510);
  gestures.down(2, 50, 0, 20);
  assert.equal(gestures.longPressAt, null, 'two fingers');
});
