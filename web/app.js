// The browser client's page: sign-in, the account's computers with their presence, and one
// session at a time.

import { Api, ApiError, presence } from './api.js';
import { CLIPBOARD_CHANNEL, ClipboardPanel } from './clipboard.js';
import { Connection } from './connection.js';
import { FILE_CHANNEL, FilesPanel } from './files.js';
import { attachInput } from './input.js';

const PRESENCE_INTERVAL_MS = 10000;

const $ = (id) => document.getElementById(id);
const views = ['sign-in', 'devices', 'session'];

let api = null;
let keyTable = null;
let devices = [];
let presenceTimer = null;
let connection = null;
let detachInput = null;
let transfers = null;  // the clipboard and files of the session

function show(view) {
  for (const name of views) $(name).hidden = name !== view;
  $('account').hidden = !api?.signedIn;
  $('account-email').textContent = api?.email ?? '';
}

function pageMessage(text) {
  $('page-message').textContent = text ?? '';
  $('page-message').hidden = !text;
}

// --- signing in -------------------------------------------------------------------------------

function showSignIn(message) {
  stopPresence();
  show('sign-in');
  $('auth-message').textContent = message ?? '';
  $('password').value = '';
  $('email').value ||= localStorage.getItem('tovari.lastEmail') ?? '';
}

async function authenticate(signUp) {
  const form = $('sign-in-form');
  if (!form.reportValidity()) return;
  const email = $('email').value.trim();
  const password = $('password').value;
  $('auth-message').textContent = '';
  for (const button of form.querySelectorAll('button')) button.disabled = true;
  try {
    if (signUp) {
      if (!(await api.signUp(email, password))) {
        $('auth-message').textContent = 'Check your e-mail to confirm the address, then sign in.';
        return;
      }
    } else {
      await api.signIn(email, password);
    }
    localStorage.setItem('tovari.lastEmail', email);
    await showDevices();
  } catch (error) {
    $('auth-message').textContent = error.message;
  } finally {
    for (const button of form.querySelectorAll('button')) button.disabled = false;
  }
}

async function signOut() {
  await stopSession();
  await api.signOut();
  showSignIn();
}

// A refused session sends the user back to the form, saying why.
function handleFailure(error) {
  if (!api.signedIn || (error instanceof ApiError && error.status === 401)) {
    api.forget();
    showSignIn('Your session has ended. Please sign in again.');
    return;
  }
  pageMessage(error.message);
}

// --- the computers -----------------------------------------------------------------------------

async function showDevices() {
  pageMessage('');
  show('devices');
  try {
    devices = (await api.devices()).filter((device) => !device.revoked_at);
  } catch (error) {
    handleFailure(error);
    return;
  }
  renderDevices({});
  await refreshPresence();
  stopPresence();
  presenceTimer = setInterval(refreshPresence, PRESENCE_INTERVAL_MS);
}

function stopPresence() {
  clearInterval(presenceTimer);
  presenceTimer = null;
}

async function refreshPresence() {
  if (!devices.length) return;
  try {
    renderDevices(await presence(devices.map((device) => device.device_id)));
  } catch (error) {
    pageMessage(error.message);
  }
}

function renderDevices(online) {
  const list = $('device-list');
  list.replaceChildren();
  $('no-devices').hidden = devices.length > 0;
  for (const device of devices) {
    const item = document.createElement('li');
    item.dataset.deviceId = device.device_id;
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = device.name || 'Unnamed computer';
    const platform = document.createElement('span');
    platform.className = 'platform';
    platform.textContent = device.platform ?? '';
    const state = document.createElement('span');
    const isOnline = online[device.device_id] === true;
    state.className = `presence ${isOnline ? 'online' : 'offline'}`;
    state.textContent = isOnline ? 'online' : 'offline';
    const connect = document.createElement('button');
    connect.type = 'button';
    connect.className = 'connect';
    connect.textContent = 'Connect';
    connect.addEventListener('click', () => startSession(device));
    item.append(name, platform, state, connect);
    list.append(item);
  }
}

// --- a session -------------------------------------------------------------------------------

const STATUS = {
  connecting: () => 'Connecting…',
  waiting: () => 'Waiting for approval: accept this browser on the computer (or run “tovari-host approve” there).',
  negotiating: () => 'Starting the picture…',
  connected: () => 'Connected',
  rejected: (detail) => detail.text,
  offline: (detail) => `The computer is offline. Trying again in ${Math.round(detail.retryInMs / 1000)} s…`,
  busy: () => 'Someone else is connected to this computer.',
  lost: (detail) => `Connection lost${detail.text ? ` (${detail.text})` : ''}. Trying again in ${Math.round(detail.retryInMs / 1000)} s…`,
  ended: () => 'Disconnected',
};

async function startSession(device) {
  stopPresence();
  if (!keyTable) keyTable = await fetch('/keys.json', { cache: 'no-store' }).then((r) => r.json()).catch(() => null);
  show('session');
  $('session-name').textContent = device.name || 'Computer';
  $('round-trip-result').textContent = '';
  $('full-screen').hidden = !document.fullscreenEnabled;
  transfers = startTransfers();
  connection = new Connection({
    api,
    room: device.device_id,
    video: $('picture'),
    audio: $('sound'),
    onState: sessionState,
    onChannel: (channel) => transfers.attach(channel),
  });
  detachInput = attachInput({ surface: $('surface'), video: $('picture'), connection,
    keyTable: keyTable ?? { keys: {}, modifiers: {} }, pointerLockButton: $('pointer-lock'),
    softKeyboardButton: $('soft-keyboard') });
  connection.start();
}

function sessionState(state, detail) {
  $('session').dataset.state = state;
  $('session-status').textContent = (STATUS[state] ?? (() => state))(detail);
  $('retry').hidden = !['rejected', 'busy'].includes(state);
  $('round-trip').hidden = state !== 'connected';
  $('pointer-lock').hidden = state !== 'connected' || !$('surface').requestPointerLock;
  if (state === 'connected') $('surface').focus({ preventScroll: true });
  if (state === 'signed-out') {
    stopSession();
    showSignIn('Your session has ended. Please sign in again.');
  }
}

function startTransfers() {
  const clipboard = new ClipboardPanel({ panel: $('transfers'), box: $('clipboard-text'), status: $('clipboard-status'),
    sendBrowser: $('clipboard-send-browser'), sendBox: $('clipboard-send-box') });
  const files = new FilesPanel({ pick: $('file-pick'), dropTarget: $('surface'), list: $('file-list') });
  return {
    attach(channel) {
      if (channel.label === CLIPBOARD_CHANNEL) clipboard.attach(channel);
      else if (channel.label === FILE_CHANNEL) files.attach(channel);
    },
    detach() {
      clipboard.detach();
      files.detach();
    },
  };
}

// Resolves once the connection has ended, after its channels have handed over what they held.
function stopSession() {
  transfers?.detach();
  transfers = null;
  detachInput?.();
  detachInput = null;
  const ending = connection;
  connection = null;
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  return ending?.stop();
}

async function measureRoundTrip() {
  if (!connection) return;
  // The button took the keyboard focus; the keys belong to the picture.
  $('surface').focus({ preventScroll: true });
  const ms = await connection.roundTrip();
  $('round-trip-result').textContent = ms === null ? 'no echo' : `${ms.toFixed(1)} ms`;
}

// --- start ------------------------------------------------------------------------------------

async function main() {
  $('sign-in-form').addEventListener('submit', (event) => {
    event.preventDefault();
    authenticate(false);
  });
  $('sign-up-button').addEventListener('click', () => authenticate(true));
  $('sign-out').addEventListener('click', signOut);
  $('disconnect').addEventListener('click', () => {
    stopSession();
    showDevices();
  });
  $('retry').addEventListener('click', () => connection?.start());
  $('round-trip').addEventListener('click', measureRoundTrip);
  $('full-screen').addEventListener('click', () => $('session').requestFullscreen().catch(() => {}));
  $('transfers-toggle').addEventListener('click', () => { $('transfers').hidden = !$('transfers').hidden; });
  $('file-send').addEventListener('click', () => $('file-pick').click());
  try {
    api = await Api.load();
  } catch (error) {
    pageMessage(`The server cannot be reached: ${error.message}`);
    return;
  }
  if (api.signedIn) await showDevices();
  else showSignIn();
}

main();
