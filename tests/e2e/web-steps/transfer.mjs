// The journey's steps for what goes between the browser and the computer besides input:
// clipboard text both ways (the X clipboard played by xclip, on the display the host serves),
// files both ways, the sound, full screen, and signing out.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { basename } from 'node:path';

import { sleep } from '../chromium-session.mjs';

const POLL_MS = 100;
const XCLIP_BOUND_MS = 5000;

// Every xclip this driver started that may still own the selection; ended by pid at exit.
const owners = new Set();
process.on('exit', () => {
  for (const child of owners) child.kill('SIGKILL');
});

// Runs xclip; resolves to its standard output once it ends. Nothing goes to its standard input:
// an xclip with nothing to paste ends at once, and writing to it would break the pipe.
function xclip(args) {
  return new Promise((resolve, reject) => {
    const child = spawn('xclip', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const chunks = [];
    const timer = setTimeout(() => child.kill('SIGKILL'), XCLIP_BOUND_MS);
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(Buffer.concat(chunks).toString('utf8'));
      else reject(new Error(`xclip ${args.join(' ')} ended with ${code}`));
    });
  });
}

// What a paste in another X application gets.
const xPaste = () => xclip(['-selection', 'clipboard', '-o']).catch(() => null);

// Another X application copies `text`: an xclip that keeps the selection until another owner
// takes it, or until the step is done with it.
function xCopy(text) {
  const child = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'UTF8_STRING', '-i'],
    { stdio: ['pipe', 'ignore', 'ignore'] });  // -quiet still talks of every request
  owners.add(child);
  child.on('exit', () => owners.delete(child));
  // An xclip that failed ends before reading: the step's wait for its text tells, not a broken pipe.
  child.stdin.on('error', () => {});
  child.stdin.end(text);
  return child;
}

// Polls `read` (in this process) until `done(value)` holds; a step's wait is bounded by itself.
const STEP_BOUND_MS = 60000;
async function waitHere(what, read, done) {
  const deadline = Date.now() + STEP_BOUND_MS;
  for (;;) {
    const value = await read();
    if (done(value)) return value;
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}; last seen ${JSON.stringify(value)}`);
    await sleep(POLL_MS);
  }
}

async function allowClipboard(page) {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
}

async function openPanel(page) {
  if (await page.locator('#transfers').isHidden()) await page.locator('#transfers-toggle').click();
}

const statusText = (page) => page.locator('#clipboard-status').textContent();

// Copied on the computer → in the browser's clipboard (and in the panel's box).
async function hostCopy(journey, text) {
  if (!text) throw new Error('host-copy needs the text to copy');
  const { page } = journey;
  await allowClipboard(page);
  const owner = xCopy(text);
  try {
    await journey.waitFor('the computer\'s clipboard in the browser', () => navigator.clipboard.readText().catch(() => null),
      (value) => value === text);
    journey.report.hostCopy = { browserClipboard: text, box: await page.locator('#clipboard-text').inputValue(),
      status: await statusText(page) };
  } finally {
    owner.kill();
  }
}

// Put in the browser's clipboard → sent with the panel's button → in the X clipboard.
async function browserCopy(journey, text) {
  if (!text) throw new Error('browser-copy needs the text to copy');
  const { page } = journey;
  await allowClipboard(page);
  await page.evaluate((value) => navigator.clipboard.writeText(value), text);
  await openPanel(page);
  await page.locator('#clipboard-send-browser').click();
  const pasted = await waitHere('the browser\'s clipboard on the computer', xPaste, (value) => value === text);
  journey.report.browserCopy = { xClipboard: pasted, status: await statusText(page) };
}

// A browser that refuses its clipboard: the panel says so, and its box carries the text.
async function clipboardFallback(journey, text) {
  if (!text) throw new Error('clipboard-fallback needs the text to send');
  const { page } = journey;
  await page.context().clearPermissions();
  await openPanel(page);
  await page.locator('#clipboard-send-browser').click();
  const refusal = await journey.waitFor('the refusal shown', () => document.getElementById('clipboard-status').textContent,
    (value) => value.includes('did not allow'));
  await page.locator('#clipboard-text').fill(text);
  await page.locator('#clipboard-send-box').click();
  const pasted = await waitHere('the box\'s text on the computer', xPaste, (value) => value === text);
  journey.report.clipboardFallback = { refusal, xClipboard: pasted };
}

async function sha256(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

// The list entry of a transfer: its state (running, done, failed) and what it shows.
function transferEntry([direction, name]) {
  const item = [...document.querySelectorAll(`#file-list li.${direction}`)]
    .find((li) => li.querySelector('.name').textContent.includes(name));
  return item ? { state: item.dataset.state, text: item.querySelector('.state').textContent } : null;
}

// A file picked in the browser, sent to the computer; the host's Downloads folder gets it.
async function sendFile(journey, path) {
  if (!path) throw new Error('send-file needs a file');
  const { page } = journey;
  await openPanel(page);
  const startedAt = Date.now();
  await page.locator('#file-pick').setInputFiles(path);
  const name = basename(path);
  const seen = await waitHere(`${name} sent`, () => page.evaluate(transferEntry, ['out', name]),
    (value) => value?.state === 'done' || value?.state === 'failed');
  if (seen.state !== 'done') throw new Error(`${name} not sent: ${seen.text}`);
  (journey.report.sentFiles ??= []).push({ name, state: seen.text, ms: Date.now() - startedAt });
}

// A file dropped on the picture, sent to the computer. The drop carries the file's bytes into
// the page, so keep it small.
async function dropFile(journey, path) {
  if (!path) throw new Error('drop-file needs a file');
  const { page } = journey;
  const name = basename(path);
  const bytes = (await readFile(path)).toString('base64');
  const dataTransfer = await page.evaluateHandle(({ name, bytes }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name));
    return transfer;
  }, { name, bytes });
  await page.dispatchEvent('#surface', 'dragover', { dataTransfer });
  await page.dispatchEvent('#surface', 'drop', { dataTransfer });
  const seen = await waitHere(`${name} sent`, () => page.evaluate(transferEntry, ['out', name]),
    (value) => value?.state === 'done' || value?.state === 'failed');
  if (seen.state !== 'done') throw new Error(`${name} not sent: ${seen.text}`);
  (journey.report.sentFiles ??= []).push({ name, state: seen.text });
}

// A file the computer sent, offered as a download and saved: its name, size and SHA-256.
async function receiveFile(journey) {
  const { page } = journey;
  await openPanel(page);
  const link = page.locator('#file-list li.in a.download').first();
  await journey.waitFor('a received file', () => document.querySelector('#file-list li.in a.download') !== null,
    (present) => present);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), link.click()]);
  const saved = await download.path();
  const { size } = await stat(saved);
  (journey.report.receivedFiles ??= []).push({ name: download.suggestedFilename(), size, sha256: await sha256(saved) });
}

// The computer's sound, played: a live audio track in an element that plays and moves on.
async function sound(journey) {
  const read = () => {
    const audio = document.getElementById('sound');
    const track = audio.srcObject?.getAudioTracks()[0];
    return { track: track?.readyState ?? null, paused: audio.paused, time: audio.currentTime };
  };
  const first = await journey.waitFor('an audio track', read, (value) => value.track === 'live' && !value.paused);
  const later = await journey.waitFor('the sound playing on', read, (value) => value.time > first.time);
  journey.report.sound = later;
}

// The full-screen button puts the session in full screen; leaving it gives the bar back.
async function fullScreen(journey) {
  const { page } = journey;
  await page.locator('#full-screen').click();
  const entered = await journey.waitFor('full screen', () => document.fullscreenElement?.id ?? null,
    (id) => id !== null);
  await page.evaluate(() => document.exitFullscreen());
  await journey.waitFor('the end of full screen', () => document.fullscreenElement === null, (left) => left);
  journey.report.fullScreen = entered;
}

// Signing out in the browser: the sign-in form again, the session forgotten, and its access
// token refused by the server from then on.
async function signOut(journey) {
  const { page } = journey;
  const before = await page.evaluate(async () => ({
    token: JSON.parse(localStorage.getItem('tovari.session') ?? 'null')?.access_token ?? null,
    apiKey: (await (await fetch('/config.json')).json()).apiKey,
  }));
  if (!before.token) throw new Error('not signed in');
  // The session covers the page; the account's bar is back once it is left.
  if (await page.locator('#session').isVisible()) {
    await page.locator('#disconnect').click();
    await page.locator('#devices').waitFor({ state: 'visible', timeout: 10000 });
  }
  await page.locator('#sign-out').click();
  await page.locator('#sign-in').waitFor({ state: 'visible', timeout: 10000 });
  const forgotten = await page.evaluate(() => localStorage.getItem('tovari.session') === null);
  // The sign-out may still be on its way when the form shows.
  const oldTokenStatus = await waitHere('the old token refused', () => page.evaluate(async ({ token, apiKey }) =>
    (await fetch('/auth/v1/user', { headers: { apikey: apiKey, Authorization: `Bearer ${token}` } })).status, before),
  (status) => status !== 200);
  journey.report.signedOut = { forgotten, oldTokenStatus };
}

export {
  sound,
  hostCopy as 'host-copy',
  browserCopy as 'browser-copy',
  clipboardFallback as 'clipboard-fallback',
  sendFile as 'send-file',
  dropFile as 'drop-file',
  receiveFile as 'receive-file',
  fullScreen as 'full-screen',
  signOut as 'sign-out',
};
