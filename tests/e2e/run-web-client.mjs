#!/usr/bin/env node
// Drives the browser client (web/, as tovari-server serves it) through a user's journey in
// headless Chromium: sign in, find the computer online, connect, wait for the host's approval
// and the first painted frame, then click on the picture and read one control echo. Prints one
// JSON line on standard output with what it saw; exits 0 when every step succeeded, 1
// otherwise. Diagnostics go to standard error.
//
//   node run-web-client.mjs --url http://127.0.0.1:PORT/ --email E --password P --click X,Y [--timeout S]
//
// --click X,Y is where to click, in fractions of the picture's width and height.
import { ChromiumSession, bounded, sleep } from './chromium-session.mjs';

const POLL_MS = 100;
const EVALUATE_BOUND_MS = 5000;

const log = (...parts) => console.error('run-web-client:', ...parts);

function parseArguments(argv) {
  const options = { timeout: 60 };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${name} needs a value`);
      return argv[++i];
    };
    switch (name) {
      case '--url': options.url = value(); break;
      case '--email': options.email = value(); break;
      case '--password': options.password = value(); break;
      case '--click': {
        const point = value().split(',').map(Number);
        if (point.length !== 2 || point.some((n) => !(n >= 0 && n <= 1))) throw new Error('--click takes X,Y in 0…1');
        options.click = point;
        break;
      }
      case '--timeout': options.timeout = Number(value()); break;
      default: throw new Error(`unknown argument "${name}"`);
    }
  }
  if (!options.url || !options.email || !options.password || !options.click) {
    throw new Error('--url, --email, --password and --click are required');
  }
  if (!(options.timeout > 0)) throw new Error('--timeout needs a positive number of seconds');
  return options;
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    log(error.message);
    return 1;
  }
  let stopRequested = null;
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => { stopRequested = signal; });

  const browser = new ChromiumSession(log);
  const startedAt = Date.now();
  const deadline = startedAt + options.timeout * 1000;
  const seen = { steps: [], states: [], firstFrameMs: null, roundTrip: null };
  let met = false;
  let ended = 'not started';
  const step = (name) => {
    seen.steps.push(name);
    log(`${name} after ${Date.now() - startedAt} ms`);
  };

  // Every session state the page passes through, however briefly: a poll would miss a state
  // that lasts less than its interval (an approval given at once).
  const recordStates = () => {
    window.sessionStates = [];
    new MutationObserver(() => {
      const state = document.getElementById('session').dataset.state;
      if (window.sessionStates[window.sessionStates.length - 1] !== state) window.sessionStates.push(state);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  };
  const readStates = async (page) => {
    seen.states = await bounded(page.evaluate(() => window.sessionStates ?? []), EVALUATE_BOUND_MS, 'the page');
  };

  // Polls `read` in the page until `done(value)` holds.
  const waitFor = async (page, what, read, done) => {
    for (;;) {
      await readStates(page);
      const state = seen.states[seen.states.length - 1];
      const value = await bounded(page.evaluate(read), EVALUATE_BOUND_MS, 'the page');
      if (done(value)) return value;
      if (['rejected', 'busy', 'signed-out'].includes(state)) throw new Error(`${what}: the session is ${state}`);
      if (stopRequested) throw new Error(`stopped by ${stopRequested}`);
      if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(POLL_MS);
    }
  };

  let page = null;
  try {
    page = await browser.launch();
    await page.addInitScript(recordStates);
    await page.goto(options.url, { timeout: 15000 });
    browser.remember();
    await page.locator('#email').fill(options.email);
    await page.locator('#password').fill(options.password);
    await page.locator('#sign-in-button').click();
    const online = page.locator('#device-list li').filter({ has: page.locator('.presence.online') }).first();
    await online.waitFor({ timeout: Math.max(1, deadline - Date.now()) });
    step('device online');

    const connectAt = Date.now();
    await online.locator('.connect').click();
    step('connect clicked');
    await waitFor(page, 'the first frame', () => document.getElementById('session').dataset.state,
      (state) => state === 'connected');
    seen.firstFrameMs = Date.now() - connectAt;
    step('first frame');
    browser.remember();

    // The picture's own rectangle inside the video element (object-fit: contain).
    const box = await page.evaluate(() => {
      const video = document.getElementById('picture');
      const rect = video.getBoundingClientRect();
      const scale = Math.min(rect.width / video.videoWidth, rect.height / video.videoHeight);
      const width = video.videoWidth * scale;
      const height = video.videoHeight * scale;
      return { left: rect.left + (rect.width - width) / 2, top: rect.top + (rect.height - height) / 2, width, height };
    });
    const x = box.left + box.width * options.click[0];
    const y = box.top + box.height * options.click[1];
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.up();
    step('clicked');

    // An echo after the click: the data channels still carry messages both ways.
    await page.locator('#round-trip').click();
    seen.roundTrip = await waitFor(page, 'the round trip', () => document.getElementById('round-trip-result').textContent,
      (text) => text.length > 0);
    if (!seen.roundTrip.endsWith(' ms')) throw new Error(`no echo: ${seen.roundTrip}`);
    step('echo');
    met = true;
    ended = 'journey done';
  } catch (error) {
    ended = `failed: ${error.message}`;
    browser.remember();
  }
  if (page) await readStates(page).catch(() => {});

  const leftBehind = await browser.close();
  log(ended);
  const line = JSON.stringify({
    ...seen,
    driver: { met, ended, elapsedMs: Date.now() - startedAt, browserProcesses: browser.known.size, leftBehind },
  });
  await new Promise((resolve) => process.stdout.write(`${line}\n`, resolve));
  return met ? 0 : 1;
}

process.exitCode = await main();
