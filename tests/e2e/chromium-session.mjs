// Debian's Chromium, headless, for the browser-test drivers: launched on a profile of its own
// with the switches a loopback-only namespace needs, and closed so that no process of it is
// left behind (each is known by pid and start time, so a recycled pid is never taken for it).
import { chromium } from 'playwright-core';
import { mkdtemp, rm } from 'node:fs/promises';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = path.dirname(fileURLToPath(import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
// Wraps CHROMIUM; see chromium.sh for why.
const LAUNCHER = path.join(here, 'chromium.sh');
const CLOSE_BOUND_MS = 10000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves to true when `promise` settles within `ms`, false otherwise. The timer is cleared
// either way, so that it cannot keep the process alive.
export function within(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => { timer = setTimeout(() => resolve(false), ms); });
  const settled = promise.then(() => true, () => true);
  return Promise.race([settled, timeout]).finally(() => clearTimeout(timer));
}

// How long a page may take to answer one evaluation. A renderer on a machine busy with the
// rest of a test suite has been seen to take over 5 s; a hung one must still not hang the driver.
export const EVALUATE_BOUND_MS = 15000;

// Rejects when `promise` has not settled within `ms`: a hung renderer must not hang the driver.
export function bounded(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // Fields after the command name, which may itself hold spaces and parentheses.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { state: fields[0], ppid: Number(fields[1]), start: fields[19] });
    } catch {
      // it ended while we looked
    }
  }
  return table;
}

const childrenOf = (table, parent) => [...table].filter(([, info]) => info.ppid === parent).map(([pid]) => pid);

// Every descendant of `roots` (this process unless named): Chromium, its zygotes, renderers and
// helpers.
function descendants(roots = [process.pid]) {
  const table = processTable();
  const found = new Map();
  for (const pid of roots) if (table.has(pid)) found.set(pid, table.get(pid).start);
  const frontier = [...roots];
  for (let rounds = 0; frontier.length && rounds < 10000; rounds++) {
    const parent = frontier.pop();
    for (const [pid, info] of table) {
      if (info.ppid === parent && !found.has(pid)) {
        found.set(pid, info.start);
        frontier.push(pid);
      }
    }
  }
  return found;
}

// A zombie has ended; it only waits for whoever adopted it to collect its status.
function stillRunning(known) {
  const table = processTable();
  return [...known].filter(([pid, start]) => {
    const now = table.get(pid);
    return now && now.start === start && now.state !== 'Z';
  }).map(([pid]) => pid);
}

// One Chromium for one driver run. `remember()` notes its processes (call it after each step
// that may start some); `close()` ends them all and removes the profile. A driver may run
// several, one launched after the other: each knows its own by the children of this process
// that its launch started.
export class ChromiumSession {
  constructor(log) {
    this.log = log;
    this.known = new Map();
    this.roots = undefined;
    this.context = null;
    this.profile = null;
  }

  remember() {
    for (const [pid, start] of descendants(this.roots)) this.known.set(pid, start);
  }

  async launch(options = {}) {
    if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing — run scripts/install-deps`);
    this.profile = await mkdtemp(path.join(tmpdir(), 'tovari-chromium-'));
    const before = new Set(childrenOf(processTable(), process.pid));
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: LAUNCHER,
      headless: true,
      timeout: 30000,
      // Our own handlers close the browser and remove the profile.
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
      ...options,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--autoplay-policy=no-user-gesture-required',
        // WebRTC inside a namespace that has only loopback: gather 127.0.0.1, and show it
        // as an address rather than an mDNS name the host cannot resolve.
        '--allow-loopback-in-peer-connection',
        '--disable-features=WebRtcHideLocalIpsWithMdns',
      ],
    });
    this.roots = childrenOf(processTable(), process.pid).filter((pid) => !before.has(pid));
    this.remember();
    const page = this.context.pages()[0] ?? await this.context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') this.log(`page console ${message.type()}:`, message.text());
    });
    page.on('pageerror', (error) => this.log('page exception:', error.message));
    return page;
  }

  // Closes the browser, each step bounded; the number of its processes that had to be killed.
  async close() {
    if (this.context && !await within(this.context.close(), CLOSE_BOUND_MS)) {
      this.log(`the browser did not close within ${CLOSE_BOUND_MS} ms`);
    }
    let leftBehind = stillRunning(this.known);
    for (let i = 0; i < 20 && leftBehind.length; i++) {
      await sleep(100);
      leftBehind = stillRunning(this.known);
    }
    for (const pid of leftBehind) {
      this.log(`Chromium process ${pid} was left behind; killing it`);
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    if (this.profile) {
      await rm(this.profile, { recursive: true, force: true, maxRetries: 3 })
        .catch((error) => this.log('profile not removed:', error.message));
    }
    return leftBehind.length;
  }
}

// Fractions of a picture's width and height, "X,Y" with each in 0…1.
export function fractionPoint(option, text) {
  const point = text.split(',').map(Number);
  if (point.length !== 2 || point.some((n) => !(n >= 0 && n <= 1))) throw new Error(`${option} takes X,Y in 0…1`);
  return point;
}

export function positiveNumber(option, text) {
  const value = Number(text);
  if (!(value > 0)) throw new Error(`${option} needs a positive number, not "${text}"`);
  return value;
}

// The frame of every driver: its options parsed strictly (`check` validates them and may
// convert them), the stop signals turned into a flag the driver polls, Chromium closed whatever
// happens, and one JSON line on standard output: `report` (which the driver fills in as it goes,
// so a failure still tells how far it got) plus a `driver` entry. `drive(options, browser,
// control)` returns { met, ended } or throws, which counts as not met. Resolves to the exit
// status: 0 when met, 1 otherwise.
export async function runDriver({ name, options, check = (values) => values }, drive) {
  const log = (...parts) => console.error(`${name}:`, ...parts);
  let values;
  try {
    values = check(parseArgs({ options, strict: true, allowPositionals: false }).values);
  } catch (error) {
    log(error.message);
    return 1;
  }
  const control = { log, report: {}, startedAt: Date.now(), stopRequested: null };
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => { control.stopRequested = signal; });

  const browser = new ChromiumSession(log);
  let outcome;
  try {
    outcome = await drive(values, browser, control);
  } catch (error) {
    outcome = { met: false, ended: `failed: ${error.message}` };
  }
  browser.remember();  // whatever got started before a failure must end too
  const leftBehind = await browser.close();
  log(outcome.ended);
  const line = JSON.stringify({
    ...control.report,
    driver: {
      met: outcome.met,
      ended: outcome.ended,
      elapsedMs: Date.now() - control.startedAt,
      browserProcesses: browser.known.size,
      leftBehind,
    },
  });
  await new Promise((resolve) => process.stdout.write(`${line}\n`, resolve));
  return outcome.met ? 0 : 1;
}
