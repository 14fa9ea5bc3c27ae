// The browser client's wire encoders and pointer geometry, against the formats the host reads
// (kit/include/tovari/InputEvent.h) and the rules of the DOM events they come from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

import {
  CODE_TO_USAGE, ClickCounter, encode, fittedSize, hidUsage, keyDecision, modifierNames, pictureFraction, wheelPixels,
} from '../../web/wire.js';

test('the picture fraction of a point, letterboxed either way', () => {
  const box = { left: 10, top: 20, width: 400, height: 300 };
  const cases = [
    // 1600x900 in 400x300: 400x225, bars of 37.5 above and below
    { name: 'centre', at: [210, 170], video: [1600, 900], expect: { x: 0.5, y: 0.5 } },
    { name: 'top-left of the picture', at: [10, 57.5], video: [1600, 900], expect: { x: 0, y: 0 } },
    { name: 'in the top bar', at: [110, 25], video: [1600, 900], expect: { x: 0.25, y: 0 } },
    { name: 'in the bottom bar', at: [410, 319], video: [1600, 900], expect: { x: 1, y: 1 } },
    // 600x900 in 400x300: 200x300, bars of 100 left and right
    { name: 'pillarboxed quarter', at: [160, 95], video: [600, 900], expect: { x: 0.25, y: 0.25 } },
    { name: 'left of the picture', at: [15, 95], video: [600, 900], expect: { x: 0, y: 0.25 } },
    { name: 'outside the element', at: [1000, -50], video: [600, 900], expect: { x: 1, y: 0 } },
  ];
  for (const c of cases) {
    const got = pictureFraction(c.at[0], c.at[1], box, c.video[0], c.video[1]);
    assert.ok(Math.abs(got.x - c.expect.x) < 1e-9 && Math.abs(got.y - c.expect.y) < 1e-9,
      `${c.name}: ${JSON.stringify(got)}`);
  }
  assert.equal(pictureFraction(5, 5, box, 0, 0), null, 'no picture size yet');
  assert.deepEqual(fittedSize(400, 300, 1600, 900), { width: 400, height: 225 });
});

test('pointer records carry exactly the keys the host reads', () => {
  const at = { x: 0.25, y: 0.75 };
  const cases = [
    [encode.move(at, []), { kind: 'move', x: 0.25, y: 0.75 }],
    [encode.move(at, ['shift']), { kind: 'move', x: 0.25, y: 0.75, mods: ['shift'] }],
    [encode.button('down', at, 0, 1, []), { kind: 'down', x: 0.25, y: 0.75, clickCount: 1 }],
    [encode.button('up', at, 2, 1, []), { kind: 'up', x: 0.25, y: 0.75, button: 'right', clickCount: 1 }],
    [encode.button('down', at, 1, 2, ['ctrl', 'cmd']),
      { kind: 'down', x: 0.25, y: 0.75, button: 'middle', clickCount: 2, mods: ['ctrl', 'cmd'] }],
    [encode.button('up', null, 0, 1, []), { kind: 'up', clickCount: 1 }],
    [encode.moveBy(-4.5, 12, []), { kind: 'moveRel', dx: -4.5, dy: 12 }],
    [encode.moveBy(1, 0, ['alt']), { kind: 'moveRel', dx: 1, dy: 0, mods: ['alt'] }],
    [encode.scroll(-3, 48), { kind: 'scroll', dx: -3, dy: 48 }],
    [encode.text('é🙂'), { kind: 'text', text: 'é🙂' }],
  ];
  for (const [wire, expected] of cases) assert.deepEqual(JSON.parse(wire), expected, wire);
});

test('keys go by physical position through the host table; modifiers as names', () => {
  const table = { keys: { 4: 0, 20: 12, 224: 59, 40: 36 }, modifiers: { 224: 'ctrl' } };
  const cases = [
    // A layout's letter does not matter: KeyQ is usage 20 on every layout.
    { code: 'KeyA', down: true, mods: [], expect: { kind: 'key', keyCode: 0, down: true } },
    { code: 'KeyQ', down: false, mods: ['alt'], expect: { kind: 'key', keyCode: 12, down: false, mods: ['alt'] } },
    { code: 'ControlLeft', down: true, mods: ['ctrl'], expect: { kind: 'key', keyCode: 59, down: true, mods: ['ctrl'] } },
    { code: 'Enter', down: true, mods: [], expect: { kind: 'key', keyCode: 36, down: true } },
  ];
  for (const c of cases) {
    assert.deepEqual(JSON.parse(encode.key(hidUsage(c.code), c.down, c.mods, table)), c.expect, c.code);
  }
  assert.equal(encode.key(hidUsage('F5'), true, [], table), null, 'a usage the table lacks');
  const usages = { KeyA: 4, KeyZ: 29, Digit1: 30, Digit0: 39, F1: 58, F12: 69, F13: 104, F24: 115, Numpad1: 89,
    Numpad0: 98, IntlBackslash: 100, MetaRight: 231, OSLeft: 227, Unidentified: null, toString: null };
  for (const [code, usage] of Object.entries(usages)) assert.equal(hidUsage(code), usage, code);
  assert.deepEqual(modifierNames({ ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }),
    ['ctrl', 'shift', 'alt', 'cmd']);
});

test('wheel deltas in pixels, in the host direction, for every delta mode', () => {
  const cases = [
    { event: { deltaMode: 0, deltaX: 0, deltaY: 120 }, expect: { dx: 0, dy: -120 } },
    { event: { deltaMode: 0, deltaX: -30, deltaY: 0 }, expect: { dx: 30, dy: 0 } },
    { event: { deltaMode: 1, deltaX: 0, deltaY: -3 }, expect: { dx: 0, dy: 48 } },
    { event: { deltaMode: 2, deltaX: 1, deltaY: 1 }, expect: { dx: -800, dy: -600 } },
  ];
  for (const c of cases) {
    const got = wheelPixels(c.event, 800, 600);
    assert.deepEqual(got, c.expect, JSON.stringify(c.event));
    assert.ok(!Object.is(got.dx, -0) && !Object.is(got.dy, -0), 'no negative zero');
  }
});

test('click counts: near in time and place, same button, at most three', () => {
  const counter = new ClickCounter({ interval: 500, distance: 5 });
  const presses = [
    { button: 0, x: 10, y: 10, t: 0, count: 1 },
    { button: 0, x: 12, y: 11, t: 200, count: 2 },
    { button: 0, x: 12, y: 11, t: 400, count: 3 },
    { button: 0, x: 12, y: 11, t: 600, count: 1 },   // a fourth starts over
    { button: 2, x: 12, y: 11, t: 700, count: 1 },   // another button
    { button: 2, x: 40, y: 11, t: 800, count: 1 },   // too far
    { button: 2, x: 40, y: 11, t: 1400, count: 1 },  // too late
  ];
  for (const p of presses) assert.equal(counter.press(p.button, p.x, p.y, p.t), p.count, JSON.stringify(p));
});

// The table tovari-server serves as /keys.json, from the program that prints it.
function hostKeyTable() {
  const program = process.env.TOVARI_KEY_TABLE_PROGRAM;
  assert.ok(program, 'TOVARI_KEY_TABLE_PROGRAM names the program that prints the key table (ctest sets it)');
  return JSON.parse(execFileSync(program, { encoding: 'utf8', timeout: 10000 }));
}

test('a page key reaches the host key code through the real table, or nothing when the table lacks it', () => {
  const table = hostKeyTable();
  const cases = [
    // code, HID usage, the host's key code (null: the table lacks it)
    ['KeyA', 4, 0], ['KeyY', 28, 16], ['KeyZ', 29, 6], ['Digit1', 30, 18], ['Digit0', 39, 29],
    ['Enter', 40, 36], ['Backspace', 42, 51], ['Space', 44, 49], ['Backslash', 49, 42], ['IntlBackslash', 100, 10],
    ['F1', 58, 122], ['F12', 69, 111], ['PrintScreen', 70, 105], ['ArrowUp', 82, 126], ['NumpadEnter', 88, 76],
    ['Numpad0', 98, 82], ['IntlYen', 137, 93], ['Lang1', 144, 104], ['ControlLeft', 224, 59], ['MetaRight', 231, 54],
    ['F13', 104, null], ['F24', 115, null], ['ContextMenu', 101, null],
    ['Lang3', null, null], ['Unidentified', null, null],
  ];
  for (const [code, usage, keyCode] of cases) {
    assert.equal(hidUsage(code), usage, `${code}: usage`);
    const wire = usage === null ? null : encode.key(usage, true, [], table);
    assert.deepEqual(wire === null ? null : JSON.parse(wire).keyCode, keyCode, `${code}: key code`);
  }
  // Every key the host knows can be reached from a page; usage 50 (non-US hash) is the key
  // browsers report as Backslash.
  const reachable = new Set(Object.values(CODE_TO_USAGE).map(String));
  assert.deepEqual(Object.keys(table.keys).filter((usage) => !reachable.has(usage)), ['50']);
  // The modifier keys carry the names the page sends as flags.
  const names = Object.fromEntries(Object.entries(CODE_TO_USAGE).filter(([, u]) => table.modifiers[u])
    .map(([code, u]) => [code, table.modifiers[u]]));
  for (const [code, name] of Object.entries(names)) {
    const flag = { Control: 'ctrlKey', Shift: 'shiftKey', Alt: 'altKey', Meta: 'metaKey', OS: 'metaKey' }[code.replace(/Left|Right/, '')];
    assert.deepEqual(modifierNames({ [flag]: true }), [name], code);
  }
});

test('what a keyboard event becomes: a key, text, or the browser composing', () => {
  const table = hostKeyTable();
  const cases = [
    // event, down, after a dead key, decision
    [{ code: 'KeyA', key: 'a' }, true, false, 'key'],
    [{ code: 'KeyA', key: 'A', shiftKey: true }, false, false, 'key'],
    [{ code: 'KeyA', key: 'a', isComposing: true }, true, false, 'browser'],
    [{ code: '', key: 'Unidentified', keyCode: 229 }, true, false, 'browser'],   // an on-screen keyboard
    [{ code: 'BracketLeft', key: 'Dead' }, true, false, 'browser'],
    [{ code: 'KeyE', key: 'é' }, true, true, 'text'],                            // the dead key's result
    [{ code: 'KeyE', key: 'É', shiftKey: true }, true, true, 'text'],
    [{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }, true, true, 'key'],
    [{ code: 'KeyC', key: 'c', ctrlKey: true }, true, true, 'key'],              // a shortcut, not text
    [{ code: 'F13', key: 'F13' }, true, false, 'none'],                          // the host lacks the key
    [{ code: 'Lang3', key: 'ー' }, true, false, 'text'],
    [{ code: 'Lang3', key: 'ー' }, false, false, 'none'],
    [{ code: '', key: '€', ctrlKey: true }, true, false, 'none'],
  ];
  for (const [event, down, afterDeadKey, expected] of cases) {
    assert.equal(keyDecision(event, down, afterDeadKey, table), expected, JSON.stringify({ event, down, afterDeadKey }));
  }
});
