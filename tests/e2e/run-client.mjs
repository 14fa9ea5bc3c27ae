#!/usr/bin/env node
// Runs the test client page (client.html, built on web/'s modules) in headless Chromium against
// a signaling server and waits until a condition holds or a time-out passes. Prints one JSON
// line on standard output: the page's window.tovariResult plus a `driver` entry (whether the
// condition was met, why the wait ended, and whether every Chromium process ended). Exits 0
// when the condition was met, 1 otherwise. Diagnostics go to standard error.
//
//   node run-client.mjs --signal ws://127.0.0.1:PORT --room ROOM [condition…] [options…]
//
// Condition (all given parts must hold; at least one is required):
//   --min-frames N        at least N video frames decoded
//   --channels N          at least N data channels open
//   --echo N              at least N messages received on tovari-control
//   --audio               audio packets received
//   --audio-level         sound heard: an audio level above zero
//   --expect-error R      the signaling server answered with error R
// Options:
//   --client-id ID        clientID sent in "join" (default browser-test)
//   --turn URL --turn-user U --turn-pass P    a TURN server for the page's ICE
//   --relay-only          relayed candidates only
//   --timeout SECONDS     bound on the whole wait (default 30)
//   --sample X,Y          read the decoded picture's colour at (X, Y), fractions of its size;
//                         repeatable; the page reports them as `samples`
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { EVALUATE_BOUND_MS, bounded, fractionPoint, runDriver, sleep, within } from './chromium-session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const POLL_MS = 100;

const integer = (option, text) => {
  const value = Number(text);
  if (!Number.isInteger(value) || value < 0) throw new Error(`--${option} needs a non-negative integer, not "${text}"`);
  return value;
};

const OPTIONS = {
  signal: { type: 'string' },
  room: { type: 'string' },
  'client-id': { type: 'string', default: 'browser-test' },
  'min-frames': { type: 'string' },
  channels: { type: 'string' },
  echo: { type: 'string' },
  audio: { type: 'boolean', default: false },
  'audio-level': { type: 'boolean', default: false },
  sample: { type: 'string', multiple: true, default: [] },
  'expect-error': { type: 'string' },
  turn: { type: 'string' },
  'turn-user': { type: 'string' },
  'turn-pass': { type: 'string' },
  'relay-only': { type: 'boolean', default: false },
  timeout: { type: 'string', default: '30' },
};

function checkOptions(values) {
  const counted = (option) => (values[option] === undefined ? undefined : integer(option, values[option]));
  const options = {
    signal: values.signal,
    room: values.room,
    clientId: values['client-id'],
    minFrames: counted('min-frames'),
    channels: counted('channels'),
    echo: counted('echo'),
    audio: values.audio,
    audioLevel: values['audio-level'],
    samples: values.sample.map((text) => fractionPoint('--sample', text)),
    expectError: values['expect-error'],
    turn: values.turn,
    turnUser: values['turn-user'],
    turnPass: values['turn-pass'],
    relayOnly: values['relay-only'],
    timeout: integer('timeout', values.timeout),
  };
  if (!options.signal || !options.room) throw new Error('--signal and --room are required');
  const hasCondition = options.minFrames !== undefined || options.channels !== undefined ||
    options.echo !== undefined || options.audio || options.audioLevel || options.expectError !== undefined;
  if (!hasCondition) throw new Error('give at least one condition (--min-frames, --channels, --echo, --audio, --audio-level, --expect-error)');
  return options;
}

// What is still missing for the condition, or an empty list when it holds.
function missing(options, result) {
  const gaps = [];
  if (options.minFrames !== undefined && result.video.framesDecoded < options.minFrames)
    gaps.push(`frames ${result.video.framesDecoded}/${options.minFrames}`);
  if (options.channels !== undefined && result.channels.length < options.channels)
    gaps.push(`channels ${result.channels.length}/${options.channels}`);
  if (options.echo !== undefined && result.echo.length < options.echo)
    gaps.push(`echo ${result.echo.length}/${options.echo}`);
  if (options.audio && result.audio.packetsReceived === 0) gaps.push('audio packets');
  if (options.audioLevel && !(result.audio.maxLevel > 0)) gaps.push('audio level');
  if (result.samples.length < options.samples.length) gaps.push('picture samples');
  if (options.expectError !== undefined && !result.errors.includes(options.expectError))
    gaps.push(`error "${options.expectError}"`);
  return gaps;
}

// Why the condition can no longer be met, or null while it still can.
function hopeless(options, result) {
  const unexpected = result.errors.filter((reason) => reason !== options.expectError);
  if (unexpected.length) return `signaling error ${unexpected.join(', ')}`;
  if (result.rejected !== null) return `rejected: ${result.rejected}`;
  if (result.connectionStates.includes('failed')) return 'peer connection failed';
  if (result.received['peer-left']) return 'the host left';
  if (result.signaling === 'closed') return `signaling closed (${result.closeCode})`;
  return null;
}

// Serves only the page's own files and the browser client's modules it imports (web/, under
// /web/), on a loopback port of the system's choosing.
const WEB = path.resolve(here, '../../web');

function pageFile(pathname) {
  if (pathname === '/client.html') return { file: path.join(here, 'client.html'), type: 'text/html; charset=utf-8' };
  if (pathname === '/client.js') return { file: path.join(here, 'client.js'), type: 'text/javascript; charset=utf-8' };
  // One plain module name, never a path of its own.
  const module = /^\/web\/([A-Za-z0-9_-]+\.js)$/.exec(pathname);
  if (module) return { file: path.join(WEB, module[1]), type: 'text/javascript; charset=utf-8' };
  return null;
}

async function startPageServer() {
  const server = createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://127.0.0.1').pathname;
    if (pathname === '/favicon.ico') {
      response.writeHead(204).end();  // asked for by every page; not worth a console error
      return;
    }
    const served = pageFile(pathname);
    if (!served) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(served.file);
      response.writeHead(200, { 'content-type': served.type, 'cache-control': 'no-store' }).end(body);
    } catch (error) {
      response.writeHead(error.code === 'ENOENT' ? 404 : 500).end(String(error));
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server;
}

// --- main ------------------------------------------------------------------------------------

async function drive(options, browser, control) {
  const server = await startPageServer();
  try {
    const page = await browser.launch();
    const query = new URLSearchParams({ signal: options.signal, room: options.room, clientID: options.clientId });
    if (options.turn) {
      query.set('turn', options.turn);
      query.set('turnUser', options.turnUser ?? '');
      query.set('turnPass', options.turnPass ?? '');
    }
    if (options.relayOnly) query.set('relay', '1');
    if (options.samples.length) query.set('samples', JSON.stringify(options.samples));
    const { port } = server.address();
    await page.goto(`http://127.0.0.1:${port}/client.html?${query}`, { timeout: 15000 });
    browser.remember();

    const deadline = control.startedAt + options.timeout * 1000;
    for (;;) {
      const result = await bounded(page.evaluate(() => window.tovariResult), EVALUATE_BOUND_MS, 'the page');
      control.report = result;
      const gaps = missing(options, result);
      if (gaps.length === 0) return { met: true, ended: 'condition met' };
      const reason = hopeless(options, result);
      if (reason) return { met: false, ended: `${reason}; still missing: ${gaps.join(', ')}` };
      if (control.stopRequested) return { met: false, ended: `stopped by ${control.stopRequested}` };
      if (Date.now() >= deadline) {
        return { met: false, ended: `timed out after ${options.timeout} s; still missing: ${gaps.join(', ')}` };
      }
      await sleep(POLL_MS);
    }
  } finally {
    server.closeAllConnections();
    await within(new Promise((resolve) => server.close(resolve)), 2000);
  }
}

process.exitCode = await runDriver({ name: 'run-client', options: OPTIONS, check: checkOptions }, drive);
