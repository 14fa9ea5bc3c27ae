// The client when things go wrong: a wrong password, a second browser on a computer in use,
// the computer restarting under a session, an access token past its lifetime, and a session
// ended on the server.

const SESSION_KEY = 'tovari.session';
// Long enough for a request the page should not make to show up.
const QUIET_MS = 1500;

const sessionState = () => document.getElementById('session').dataset.state;
const storedSession = (key) => JSON.parse(localStorage.getItem(key) ?? 'null');
const visibleViews = () => ['sign-in', 'devices', 'session'].filter((id) => !document.getElementById(id).hidden);

async function serverRequest(journey, method, path, { body, token } = {}) {
  const config = await (await fetch(new URL('/config.json', journey.options.url))).json();
  const headers = { apikey: config.apiKey, Authorization: `Bearer ${token ?? config.apiKey}` };
  if (body) headers['Content-Type'] = 'application/json';
  const response = await fetch(new URL(path, journey.options.url), {
    method, headers, body: body ? JSON.stringify(body) : undefined,
  });
  return { status: response.status, body: await response.json().catch(() => null) };
}

// A wrong password, in a browser of its own: the server's own message is shown, the form stays,
// and the page asks the server nothing more.
export async function wrongPassword(journey) {
  const page = await journey.openBrowser();
  const wrong = `${journey.options.password}, misspelt`;
  const asked = [];
  page.on('request', (request) => {
    const { pathname, search } = new URL(request.url());
    if (pathname !== '/favicon.ico') asked.push(`${request.method()} ${pathname}${search}`);
  });
  page.on('websocket', (socket) => asked.push(`WebSocket ${socket.url()}`));
  await journey.signIn(page, wrong);
  const shown = await journey.waitFor('the answer to a wrong password',
    () => document.getElementById('auth-message').textContent, (text) => text.length > 0, { onPage: page });
  await page.waitForTimeout(QUIET_MS);

  const server = await serverRequest(journey, 'POST', '/auth/v1/token?grant_type=password',
    { body: { email: journey.options.email, password: wrong } });
  const views = await page.evaluate(visibleViews);
  const session = await page.evaluate(storedSession, SESSION_KEY);
  journey.report.wrongPassword = { shown, server: server.body, asked, views };
  if (server.status !== 400 || shown !== server.body?.msg) throw new Error(`shown "${shown}", the server says ${JSON.stringify(server.body)}`);
  if (views.join() !== 'sign-in') throw new Error(`the page shows ${views.join()} after a wrong password`);
  if (session !== null) throw new Error('a session was kept after a wrong password');
  if (asked.join() !== 'POST /auth/v1/token?grant_type=password') throw new Error(`the page asked: ${asked.join(', ')}`);
}

// A second browser (another clientID) signs in and connects while the journey's browser is
// connected: it is told the computer is busy, and the first session goes on.
export async function roomBusy(journey) {
  const page = await journey.openBrowser();
  await journey.signIn(page);
  await (await journey.onlineDevice(page)).locator('.connect').click();
  const state = await journey.waitFor('the second browser\'s answer', sessionState,
    (value) => !['idle', 'connecting'].includes(value), { onPage: page });
  const status = await page.locator('#session-status').textContent();
  const ids = await Promise.all([page, journey.page].map((p) => p.evaluate(() => localStorage.getItem('tovari.clientID'))));
  const first = await journey.page.evaluate(sessionState);
  journey.report.roomBusy = { state, status, first };
  if (ids[0] === ids[1]) throw new Error('the second browser has the first one\'s clientID');
  if (state !== 'busy') throw new Error(`the second browser is ${state}: ${status}`);
  if (first !== 'connected') throw new Error(`the first browser is ${first}`);
}

// The test restarts the computer's host; the page must lose the connection and come back to
// a picture by itself.
export async function hostRestart(journey) {
  const from = await journey.page.evaluate(() => window.sessionStates.length);
  const since = (index) => window.sessionStates.slice(index);
  journey.log('waiting: the host to restart');
  await journey.waitFor('the connection to be lost', since, (states) => states.some((s) => s === 'lost' || s === 'offline'),
    { argument: from });
  journey.report.hostRestart = await journey.waitFor('the picture again', since,
    (states) => states[states.length - 1] === 'connected', { argument: from });
}

// Waits until the page's access token has expired, then disconnects and connects again: the
// token is refreshed, and the browser (already approved) gets its picture.
export async function expiredSession(journey) {
  const page = journey.page;
  const before = await page.evaluate(storedSession, SESSION_KEY);
  await journey.waitFor('the access token to expire', () => Date.now() / 1000, (now) => now > before.expires_at + 1);
  const from = await page.evaluate(() => window.sessionStates.length);
  await page.locator('#disconnect').click();
  await (await journey.onlineDevice()).locator('.connect').click();
  const states = await journey.waitFor('the picture with a refreshed token', (index) => window.sessionStates.slice(index),
    (seen) => seen[seen.length - 1] === 'connected', { argument: from });
  const after = await page.evaluate(storedSession, SESSION_KEY);
  journey.report.expiredSession = { states, expiredAt: before.expires_at, expiresAt: after?.expires_at };
  if (!after || after.access_token === before.access_token || after.refresh_token === before.refresh_token) {
    throw new Error('the session was not refreshed');
  }
  if (states.includes('waiting')) throw new Error('the browser had to be approved again');
}

// The browser's session is ended on the server (its refresh token revoked, as signing out
// elsewhere does); the next thing the page asks of the server sends it back to the sign-in
// form, saying why.
export async function endedSession(journey) {
  const page = journey.page;
  const session = await page.evaluate(storedSession, SESSION_KEY);
  const ended = await serverRequest(journey, 'POST', '/auth/v1/logout?scope=local', { token: session.access_token });
  if (ended.status !== 204) throw new Error(`the session could not be ended: ${ended.status}`);
  await page.locator('#disconnect').click();
  const message = await journey.waitFor('the sign-in form', () => !document.getElementById('sign-in').hidden
    && document.getElementById('auth-message').textContent, (text) => Boolean(text));
  const kept = await page.evaluate(storedSession, SESSION_KEY);
  journey.report.endedSession = { message, views: await page.evaluate(visibleViews) };
  if (kept !== null) throw new Error('the ended session is still kept');
}
