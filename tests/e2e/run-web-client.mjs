#!/usr/bin/env node
// Drives the browser client (web/, as tovari-server serves it) through a user's journey in
// headless Chromium: sign in, find the computer online, connect, wait for the host's approval
// and the first painted frame, then take the steps asked for, in order. Prints one JSON line on
// standard output with what it saw; exits 0 when every step succeeded, 1 otherwise.
// Diagnostics go to standard error.
//
//   node run-web-client.mjs --url http://127.0.0.1:PORT/ --email E --password P
//                           [--step NAME[=ARGUMENT]]… [--timeout S]
//
// Steps: see web-steps/, e.g. click=X,Y (X, Y in fractions of the picture's size), echo.
// A step that waits for something the test does outside the browser (a host restart) says so
// on standard error in a line `waiting: WHAT`.
import { ChromiumSession, EVALUATE_BOUND_MS, bounded, positiveNumber, runDriver, sleep } from './chromium-session.mjs';
import * as basicSteps from './web-steps/basic.mjs';
import * as failureSteps from './web-steps/failures.mjs';
import * as glassSteps from './web-steps/glass.mjs';
import * as inputSteps from './web-steps/input.mjs';
import * as timingSteps from './web-steps/timing.mjs';
import * as transferSteps from './web-steps/transfer.mjs';

const POLL_MS = 100;

const OPTIONS = {
  url: { type: 'string' },
  email: { type: 'string' },
  password: { type: 'string' },
  step: { type: 'string', multiple: true, default: [] },
  timeout: { type: 'string', default: '60' },
};

// Every session state the page passes through, however briefly (a poll would miss a state
// that lasts less than its interval, an approval given at once), with the page's clock when it
// began; and when a Connect button was last clicked, on the same clock.
function recordStates() {
  window.sessionStates = [];
  window.sessionStateTimes = [];
  window.connectClickedAt = null;
  new MutationObserver(() => {
    const state = document.getElementById('session').dataset.state;
    if (window.sessionStates[window.sessionStates.length - 1] === state) return;
    window.sessionStates.push(state);
    window.sessionStateTimes.push(performance.now());
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  document.addEventListener('click', (event) => {
    if (event.target.closest?.('.connect')) window.connectClickedAt = performance.now();
  }, true);
}

// Steps by name, one module per area of the client. A step is `async (journey, argument)`:
// `journey` holds the page, the options, the report to fill in, `waitFor`, `pictureBox` and
// `roundTrip`; it resolves when done and throws when it cannot be.
const STEPS = { ...basicSteps, ...failureSteps, ...glassSteps, ...inputSteps, ...timingSteps, ...transferSteps };

function checkOptions(values) {
  if (!values.url || !values.email || !values.password) throw new Error('--url, --email and --password are required');
  const steps = values.step.map((text) => {
    const [name, ...rest] = text.split('=');
    if (!Object.hasOwn(STEPS, name)) throw new Error(`unknown step "${name}"`);
    return { name, argument: rest.length ? rest.join('=') : undefined };
  });
  return { ...values, steps, timeout: positiveNumber('--timeout', values.timeout) };
}

async function drive(options, browser, control) {
  const deadline = control.startedAt + options.timeout * 1000;
  const report = Object.assign(control.report, { steps: [], states: [], firstFrameMs: null });
  const noteStep = (name) => {
    report.steps.push(name);
    control.log(`${name} after ${Date.now() - control.startedAt} ms`);
  };
  const page = await browser.launch();
  const readStates = async () => {
    report.states = await bounded(page.evaluate(() => window.sessionStates ?? []), EVALUATE_BOUND_MS, 'the page');
  };
  const otherBrowsers = [];

  const journey = {
    page,
    options,
    report,
    log: control.log,
    remaining: () => Math.max(1, deadline - Date.now()),
    // Polls `read` in `onPage` (the journey's page unless named) until `done(value)` holds.
    // On the journey's page, a session that ends refused or signed out fails the wait.
    async waitFor(what, read, done, { onPage = page, argument } = {}) {
      for (;;) {
        await readStates();
        const state = report.states[report.states.length - 1];
        const value = await bounded(onPage.evaluate(read, argument), EVALUATE_BOUND_MS, 'the page');
        if (done(value)) return value;
        if (onPage === page && ['rejected', 'busy', 'signed-out'].includes(state)) {
          throw new Error(`${what}: the session is ${state}`);
        }
        if (control.stopRequested) throw new Error(`stopped by ${control.stopRequested}`);
        if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
        await sleep(POLL_MS);
      }
    },
    // Opens the client's address and signs in with `password` (the journey's by default).
    async signIn(onPage, password = options.password) {
      await onPage.locator('#email').fill(options.email);
      await onPage.locator('#password').fill(password);
      await onPage.locator('#sign-in-button').click();
    },
    // The first computer listed as online.
    async onlineDevice(onPage = page) {
      const online = onPage.locator('#device-list li').filter({ has: onPage.locator('.presence.online') }).first();
      await online.waitFor({ timeout: journey.remaining() });
      return online;
    },
    // Another browser (a profile of its own, so another clientID) on the client's address;
    // closed when the journey ends.
    async openBrowser() {
      const other = new ChromiumSession(control.log);
      otherBrowsers.push(other);
      const otherPage = await other.launch();
      await otherPage.goto(options.url, { timeout: 15000 });
      other.remember();
      return otherPage;
    },
    // The picture's own rectangle inside the video element (object-fit: contain).
    pictureBox: () => page.evaluate(() => {
      const video = document.getElementById('picture');
      const rect = video.getBoundingClientRect();
      const scale = Math.min(rect.width / video.videoWidth, rect.height / video.videoHeight);
      const width = video.videoWidth * scale;
      const height = video.videoHeight * scale;
      return { left: rect.left + (rect.width - width) / 2, top: rect.top + (rect.height - height) / 2, width, height };
    }),
    // One control echo, as the user asks for it: the time it took in ms, as the page shows it.
    // The page keeps the last result until the new one comes, so it is cleared first.
    async roundTrip() {
      await page.evaluate(() => { document.getElementById('round-trip-result').textContent = ''; });
      await page.locator('#round-trip').click();
      const text = await journey.waitFor('the round trip',
        () => document.getElementById('round-trip-result').textContent, (value) => value.length > 0);
      const ms = Number.parseFloat(text);
      if (!text.endsWith(' ms') || !Number.isFinite(ms)) throw new Error(`no echo: ${text}`);
      return ms;
    },
  };

  try {
    await page.addInitScript(recordStates);
    await page.goto(options.url, { timeout: 15000 });
    browser.remember();
    await journey.signIn(page);
    const online = await journey.onlineDevice();
    noteStep('device online');

    const connectAt = Date.now();
    await online.locator('.connect').click();
    noteStep('connect clicked');
    await journey.waitFor('the first frame', () => document.getElementById('session').dataset.state,
      (state) => state === 'connected');
    report.firstFrameMs = Date.now() - connectAt;
    noteStep('first frame');
    browser.remember();

    for (const { name, argument } of options.steps) {
      await STEPS[name](journey, argument);
      noteStep(argument === undefined ? name : `${name}=${argument}`);
    }
    return { met: true, ended: 'journey done' };
  } finally {
    await readStates().catch(() => {});
    for (const other of otherBrowsers) {
      other.remember();
      report.otherBrowsersLeftBehind = (report.otherBrowsersLeftBehind ?? 0) + await other.close();
    }
  }
}

process.exitCode = await runDriver({ name: 'run-web-client', options: OPTIONS, check: checkOptions }, drive);
