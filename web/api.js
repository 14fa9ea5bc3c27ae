// The server's REST API as the browser client uses it: sign-in, sign-up, refresh, sign-out,
// the account's devices, the ICE servers for a connection, and presence over a WebSocket of
// its own. The session lives in localStorage, so a reload keeps the user signed in.

import { signalMessage } from './negotiation.js';

const SESSION_KEY = 'tovari.session';
const CLIENT_ID_KEY = 'tovari.clientID';
// A token with less than this left (or half its lifetime, when that is shorter) is refreshed
// before use.
const REFRESH_MARGIN_S = 60;
const PRESENCE_TIMEOUT_MS = 5000;

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// The service's own message, from whichever field its error shape uses.
async function errorOf(response) {
  let body = {};
  try {
    body = await response.json();
  } catch {
    // not JSON: the status says enough
  }
  const message = body.msg ?? body.message ?? body.error_description ?? body.error ?? response.statusText;
  const retryAfter = response.headers.get('Retry-After');
  const suffix = response.status === 429 && retryAfter ? ` (try again in ${retryAfter} s)` : '';
  return new ApiError(response.status, `${message || `HTTP ${response.status}`}${suffix}`);
}

// One id per browser profile, kept across visits, so that the host's approval of this browser
// lasts.
export function clientID() {
  let id = localStorage.getItem(CLIENT_ID_KEY);
  if (!id) {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    id = `browser-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
    localStorage.setItem(CLIENT_ID_KEY, id);
  }
  return id;
}

export function signalingURL() {
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}/`;
}

export class Api {
  constructor(apiKey) {
    this.apiKey = apiKey;
    this.session = null;
    this.refreshing = null;
    try {
      this.session = JSON.parse(localStorage.getItem(SESSION_KEY) ?? 'null');
    } catch {
      this.session = null;
    }
  }

  // Reads the server's settings for its pages: the API key.
  static async load() {
    const response = await fetch('/config.json', { cache: 'no-store' });
    if (!response.ok) throw await errorOf(response);
    const config = await response.json();
    return new Api(config.apiKey);
  }

  get email() {
    return this.session?.user?.email ?? '';
  }

  get signedIn() {
    return Boolean(this.session?.access_token);
  }

  keep(answer) {
    const expiresAt = answer.expires_at ?? Math.floor(Date.now() / 1000) + (answer.expires_in ?? 0);
    this.session = {
      access_token: answer.access_token,
      refresh_token: answer.refresh_token,
      expires_at: expiresAt,
      expires_in: answer.expires_in,
      user: { id: answer.user?.id, email: answer.user?.email },
    };
    localStorage.setItem(SESSION_KEY, JSON.stringify(this.session));
  }

  forget() {
    this.session = null;
    localStorage.removeItem(SESSION_KEY);
  }

  async request(method, path, { body, token } = {}) {
    const headers = { apikey: this.apiKey, Authorization: `Bearer ${token ?? this.apiKey}` };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
    });
    if (!response.ok) throw await errorOf(response);
    return response.status === 204 ? null : response.json();
  }

  async signIn(email, password) {
    this.keep(await this.request('POST', '/auth/v1/token?grant_type=password', { body: { email, password } }));
  }

  // True when signed in at once; false when the address must be confirmed first.
  async signUp(email, password) {
    const answer = await this.request('POST', '/auth/v1/signup', { body: { email, password } });
    if (!answer?.access_token) return false;
    this.keep(answer);
    return true;
  }

  // Ends only this browser's session ("local"): the host's own session stays.
  async signOut() {
    const token = this.session?.access_token;
    this.forget();
    if (token) await this.request('POST', '/auth/v1/logout?scope=local', { token }).catch(() => {});
  }

  // A current access token, refreshed when it is about to expire. A refused refresh ends the
  // session (ApiError with its status); one refresh at a time, shared by every caller.
  async accessToken() {
    if (!this.session) throw new ApiError(401, 'Not signed in');
    const margin = Math.min(REFRESH_MARGIN_S, (this.session.expires_in ?? Infinity) / 2);
    if (this.session.expires_at - Date.now() / 1000 > margin) return this.session.access_token;
    this.refreshing ??= this.refresh().finally(() => { this.refreshing = null; });
    await this.refreshing;
    return this.session.access_token;
  }

  async refresh() {
    const refreshToken = this.session?.refresh_token;
    try {
      this.keep(await this.request('POST', '/auth/v1/token?grant_type=refresh_token',
        { body: { refresh_token: refreshToken } }));
    } catch (error) {
      if (error instanceof ApiError && error.status >= 400 && error.status < 500) this.forget();
      throw error;
    }
  }

  // A call as the signed-in user; an answer of 401 (the session ended elsewhere) forgets it.
  async asUser(method, path, options = {}) {
    const token = await this.accessToken();
    try {
      return await this.request(method, path, { ...options, token });
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) this.forget();
      throw error;
    }
  }

  devices() {
    return this.asUser('GET', '/rest/v1/devices?select=id,device_id,name,platform,revoked_at&order=linked_at.desc.nullslast');
  }

  iceServers() {
    return this.asUser('GET', '/api/v1/ice-servers');
  }
}

// Which of `rooms` have their host joined: { room: true|false }. Asked on a socket of its
// own, closed once answered; rejects when no answer comes in time.
export function presence(rooms) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(signalingURL());
    const timer = setTimeout(() => {
      socket.close();
      reject(new Error('no presence answer'));
    }, PRESENCE_TIMEOUT_MS);
    socket.onopen = () => socket.send(JSON.stringify({ type: 'presence', rooms }));
    socket.onmessage = (event) => {
      const message = signalMessage(event.data);
      if (message?.type !== 'presence') return;
      clearTimeout(timer);
      socket.close();
      resolve(message.online ?? {});
    };
    socket.onerror = () => {
      clearTimeout(timer);
      reject(new Error('the server cannot be reached'));
    };
  });
}
