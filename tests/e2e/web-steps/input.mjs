// The journey's keyboard, text and touch steps, and `resume`, which lets the test that runs the
// journey change the desktop (its keyboard layout, what listens) between steps.
import { createInterface } from 'node:readline';
import { fractionPoint, sleep } from '../chromium-session.mjs';

// Lines the test has written on standard input so far.
let lines = null;
function linesFromTest() {
  if (lines === null) {
    lines = [];
    createInterface({ input: process.stdin }).on('line', (line) => lines.push(line.trim()));
    // Waiting for a line is the step's business; the driver may end while none comes.
    process.stdin.unref?.();
  }
  return lines;
}

// Waits until the test writes the line NAME.
export async function resume(journey, name) {
  if (!name) throw new Error('resume takes a name');
  const heard = linesFromTest();
  await journey.waitFor(`the test to write "${name}"`, () => 0, () => heard.includes(name));
}

// Keys by their physical position (KeyboardEvent.code), comma-separated, each with optional
// modifiers: press=KeyY,Shift+KeyZ.
export async function press(journey, argument) {
  const keys = (argument ?? '').split(',').filter(Boolean);
  if (!keys.length) throw new Error('press takes keys, e.g. press=KeyA,Shift+KeyB');
  const focused = await journey.page.evaluate(() => document.getElementById('surface').contains(document.activeElement));
  if (!focused) throw new Error('the picture does not have the keyboard focus');
  for (const key of keys) await journey.page.keyboard.press(key);
}

// Text no key produces, as an emoji picker or an on-screen keyboard puts it in.
export async function insertText(journey, text) {
  if (!text) throw new Error('insertText takes the text');
  await journey.page.keyboard.insertText(text);
}

// An input method's composition: READING shown while composing, then TEXT committed.
export async function compose(journey, argument) {
  const [reading, text] = (argument ?? '').split(':');
  if (!reading || !text) throw new Error('compose takes READING:TEXT');
  const cdp = await journey.page.context().newCDPSession(journey.page);
  try {
    for (let end = 1; end <= reading.length; end++) {
      const part = reading.slice(0, end);
      await cdp.send('Input.imeSetComposition', { text: part, selectionStart: part.length, selectionEnd: part.length });
    }
    await cdp.send('Input.insertText', { text });
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// A dead key and the key after it, as a browser on a layout with dead keys reports them: the
// dead key by its position, then the composed character on the second key.
// deadKey=DEAD_CODE,CODE:CHARACTER, e.g. deadKey=Backquote,KeyE:ê.
export async function deadKey(journey, argument) {
  const [codes, character] = (argument ?? '').split(':');
  const [dead, code] = (codes ?? '').split(',');
  if (!dead || !code || !character) throw new Error('deadKey takes DEAD_CODE,CODE:CHARACTER');
  const cdp = await journey.page.context().newCDPSession(journey.page);
  try {
    await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Dead', code: dead });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Dead', code: dead });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: character, code, text: character });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: character, code });
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// fullScreen=on: the page's full-screen button, and the keyboard lock the page then takes.
// fullScreen=off: back to the window.
export async function fullScreen(journey, argument) {
  const { page } = journey;
  if (argument === 'on') {
    await page.locator('#full-screen').click();
    await journey.waitFor('full screen with the keyboard locked',
      () => [Boolean(document.fullscreenElement), document.getElementById('surface').dataset.keyboardLock ?? ''],
      ([full, lock]) => full && lock === 'on');
  } else if (argument === 'off') {
    await page.evaluate(() => document.exitFullscreen());
    await journey.waitFor('the window again', () => Boolean(document.fullscreenElement), (full) => !full);
  } else {
    throw new Error('fullScreen takes on or off');
  }
}

// --- touch, as a tablet's browser reports it ------------------------------------------------

const TOUCH_STEP_MS = 16;

async function touchScreen(journey) {
  if (!journey.touch) {
    journey.touch = await journey.page.context().newCDPSession(journey.page);
    await journey.touch.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  }
  return journey.touch;
}

async function pointOnPicture(journey, step, argument) {
  const [fx, fy] = fractionPoint(step, argument ?? '');
  const box = await journey.pictureBox();
  return { x: box.left + box.width * fx, y: box.top + box.height * fy };
}

const touchEvent = (cdp, type, points) =>
  cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map((p, id) => ({ x: p.x, y: p.y, id })) });

async function hold(journey, step, argument, ms) {
  const at = await pointOnPicture(journey, step, argument);
  const cdp = await touchScreen(journey);
  await touchEvent(cdp, 'touchStart', [at]);
  await sleep(ms);
  await touchEvent(cdp, 'touchEnd', []);
}

// A short touch: a click.
export const tap = (journey, argument) => hold(journey, 'tap', argument, 50);

// A touch held still: the secondary button's click.
export const longPress = (journey, argument) => hold(journey, 'longPress', argument, 900);

const TWO_FINGER_DRAG_PX = 150;

// Two fingers side by side at X,Y dragged TWO_FINGER_DRAG_PX downwards: scrolls towards the
// content's top.
export async function twoFingerDrag(journey, argument) {
  const at = await pointOnPicture(journey, 'twoFingerDrag', argument);
  const cdp = await touchScreen(journey);
  const fingers = (dy) => [{ x: at.x - 30, y: at.y + dy }, { x: at.x + 30, y: at.y + dy }];
  await touchEvent(cdp, 'touchStart', fingers(0));
  const steps = 10;
  for (let i = 1; i <= steps; i++) {
    await touchEvent(cdp, 'touchMove', fingers((TWO_FINGER_DRAG_PX * i) / steps));
    await sleep(TOUCH_STEP_MS);
  }
  await touchEvent(cdp, 'touchEnd', []);
}

// After touches the page offers the on-screen keyboard: its button gives the picture the keys
// again (they were elsewhere) and asks for the keyboard, whose words then arrive as text:
// softKeyboard=TEXT. (Touch emulation here makes no clicks of taps; the button is clicked.)
export async function softKeyboard(journey, text) {
  if (!text) throw new Error('softKeyboard takes the text');
  const { page } = journey;
  await page.evaluate(() => document.activeElement?.blur());
  const button = page.locator('#soft-keyboard');
  if (!await button.isVisible()) throw new Error('the page offers no on-screen keyboard after touches');
  await button.click();
  await journey.waitFor('the text field asking for the on-screen keyboard',
    () => [document.activeElement?.id, document.activeElement?.inputMode],
    ([id, mode]) => id === 'text-sink' && mode === 'text');
  await page.keyboard.insertText(text);
}

// --- the pointer locked --------------------------------------------------------------------

// Locks the pointer with the page's button, moves the mouse DX,DY page pixels and clicks, then
// gives the pointer back. Reports the move in the host's pixels, as the picture scales it.
export async function lockedClick(journey, argument) {
  const [dx, dy] = (argument ?? '').split(',').map(Number);
  if (!Number.isFinite(dx) || !Number.isFinite(dy)) throw new Error('lockedClick takes DX,DY');
  const { page } = journey;
  const button = await page.locator('#pointer-lock').boundingBox();
  if (!button) throw new Error('no pointer-lock button');
  const at = { x: button.x + button.width / 2, y: button.y + button.height / 2 };
  await page.mouse.click(at.x, at.y);
  await journey.waitFor('the pointer to be locked', () => document.pointerLockElement?.id ?? '', (id) => id === 'surface');
  await page.mouse.move(at.x + dx, at.y + dy);
  await page.mouse.down();
  await page.mouse.up();
  const box = await journey.pictureBox();
  const scale = await page.evaluate(() => document.getElementById('picture').videoWidth) / box.width;
  journey.report.lockedMove = { dx: dx * scale, dy: dy * scale };
  await page.evaluate(() => document.exitPointerLock());
  await journey.waitFor('the pointer to be released', () => document.pointerLockElement === null, (free) => free);
  // A round trip after the click keeps the page open until its messages have left: the browser
  // closed at once could drop them.
  await journey.roundTrip();
}
