// One connection from this browser to one device: the join through the signaling server, the
// answer to the host's offer, the picture and sound, the data channels, and what becomes of it
// (waiting for approval, rejected, host offline, room busy, lost and retried). The page is told
// every change of state through `onState(state, detail)`.

import { clientID, signalingURL } from './api.js';
import { Answerer, signalMessage } from './negotiation.js';
import { CHANNEL } from './wire.js';

// How long to wait before joining again after a lost connection or an offline host: growing
// from the first figure to the last, then staying there until the user stops.
const RETRY_DELAYS_MS = [1000, 2000, 4000, 8000, 10000];
const ECHO_TIMEOUT_MS = 5000;
// How long leaving waits for the channels to hand over what they still hold.
const CLOSE_GRACE_MS = 3000;

const REJECT_REASONS = {
  denied: 'The computer’s owner declined this browser.',
  'host-not-signed-in': 'The computer is not signed in to your account.',
  'offer-failed': 'The computer could not start the session.',
};

export function rejectionText(reason) {
  return REJECT_REASONS[reason] ?? `The computer refused the connection (${reason ?? 'no reason given'}).`;
}

export class Connection {
  constructor({ api, room, video, audio, onState, onFirstFrame, onChannel }) {
    this.api = api;
    this.room = room;
    this.video = video;
    this.audio = audio;
    this.onState = onState;
    this.onFirstFrame = onFirstFrame ?? (() => {});
    // Told of each data channel the host opens, once it is open, on every join.
    this.onChannel = onChannel ?? (() => {});
    this.attempt = 0;      // each join's number; handlers of older ones do nothing
    this.failures = 0;     // joins in a row that ended without a picture
    this.retryTimer = null;
    this.channels = new Map();
    this.echoes = new Map();  // ping text → resolve of its round trip
    this.pings = 0;
    this.ws = null;
    this.pc = null;
    this.state = 'idle';
  }

  setState(state, detail = {}) {
    this.state = state;
    this.onState(state, detail);
  }

  start() {
    this.failures = 0;
    this.join();
  }

  // Ends the connection for good: no retry, the host told "bye". The channels are closed first:
  // a channel's close completes only once the computer has taken everything sent on it, so the
  // tail of a file reported sent is not cut off with the connection.
  async stop() {
    this.attempt++;
    clearTimeout(this.retryTimer);
    await this.closeChannels();
    this.teardown(true);
    this.setState('ended');
  }

  closeChannels() {
    const closing = [...this.channels.values()].filter((channel) => channel.readyState === 'open').map((channel) =>
      new Promise((resolve) => {
        channel.addEventListener('close', resolve, { once: true });
        channel.close();
      }));
    if (!closing.length) return Promise.resolve();
    let timer;
    const grace = new Promise((resolve) => { timer = setTimeout(resolve, CLOSE_GRACE_MS); });
    return Promise.race([Promise.all(closing), grace]).finally(() => clearTimeout(timer));
  }

  teardown(sayBye) {
    if (this.ws) {
      if (sayBye && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify({ type: 'bye' }));
      this.ws.onclose = null;
      this.ws.close();
      this.ws = null;
    }
    if (this.pc) {
      this.pc.close();
      this.pc = null;
    }
    this.channels.clear();
    for (const settle of this.echoes.values()) settle(null);
    this.echoes.clear();
    this.video.srcObject = null;
    this.audio.srcObject = null;
  }

  async join() {
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt;
    clearTimeout(this.retryTimer);
    this.teardown(false);
    this.setState('connecting');
    let token;
    let iceServers = [];
    try {
      token = await this.api.accessToken();
      iceServers = await this.api.iceServers();
    } catch (error) {
      if (!current()) return;
      if (error.status === 401 || !this.api.signedIn) this.setState('signed-out');
      else this.retryLater('lost', error.message);
      return;
    }
    if (!current()) return;

    const pc = new RTCPeerConnection({ iceServers });
    const ws = new WebSocket(signalingURL());
    this.pc = pc;
    this.ws = ws;
    const send = (message) => {
      if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
    };
    const answerer = new Answerer(pc, send);

    ws.onopen = () => {
      send({ type: 'join', role: 'client', room: this.room, clientID: clientID(), userEmail: this.api.email,
        accessToken: token });
    };
    ws.onclose = () => {
      if (current()) this.retryLater('lost', 'The connection to the server closed.');
    };
    // Handled strictly in order: a candidate arriving while the offer is applied waits for it.
    let queue = Promise.resolve();
    ws.onmessage = (event) => {
      const message = signalMessage(event.data);
      if (!message) return;
      queue = queue.then(() => current() && this.handle(message, answerer)).catch((error) => {
        if (current()) this.retryLater('lost', error.message);
      });
    };

    pc.onconnectionstatechange = () => {
      if (current() && pc.connectionState === 'failed') this.retryLater('lost', 'The connection to the computer failed.');
    };
    pc.ontrack = (event) => this.showTrack(event.track, attempt);
    pc.ondatachannel = (event) => this.adoptChannel(event.channel);
    this.joinedAt = performance.now();
  }

  async handle(message, answerer) {
    if (message.type === 'offer') this.setState('negotiating');
    if (await answerer.handle(message)) return;
    switch (message.type) {
      case 'await-approval':
        this.setState('waiting');
        break;
      case 'reject':
        this.attempt++;
        this.teardown(false);
        this.setState('rejected', { reason: message.reason, text: rejectionText(message.reason) });
        break;
      case 'peer-left':
        this.retryLater('lost', 'The computer left.');
        break;
      case 'error':
        this.refused(message.reason);
        break;
      default:
        break;
    }
  }

  refused(reason) {
    if (reason === 'host-offline') {
      this.retryLater('offline');
    } else if (reason === 'room-busy') {
      this.attempt++;
      this.teardown(false);
      this.setState('busy');
    } else if (reason === 'unauthorized') {
      this.attempt++;
      this.teardown(false);
      this.api.forget();
      this.setState('signed-out');
    } else {
      this.retryLater('lost', `The server refused: ${reason}`);
    }
  }

  retryLater(state, text) {
    this.attempt++;
    this.teardown(false);
    const delay = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)];
    this.failures++;
    this.setState(state, { text, retryInMs: delay });
    this.retryTimer = setTimeout(() => this.join(), delay);
  }

  showTrack(track, attempt) {
    if (attempt !== this.attempt) return;
    if (track.kind === 'audio') {
      this.audio.srcObject = new MediaStream([track]);
      // Browsers allow sound after a click on the page, which the connect button was.
      this.audio.play().catch(() => {});
      return;
    }
    this.video.srcObject = new MediaStream([track]);
    this.video.play().catch(() => {});
    const painted = () => {
      if (attempt !== this.attempt) return;
      this.failures = 0;
      this.setState('connected');
      this.onFirstFrame(Math.round(performance.now() - this.joinedAt));
    };
    if (this.video.requestVideoFrameCallback) this.video.requestVideoFrameCallback(painted);
    else this.video.addEventListener('playing', painted, { once: true });
  }

  adoptChannel(channel) {
    channel.binaryType = 'arraybuffer';
    this.channels.set(channel.label, channel);
    if (channel.readyState === 'open') this.onChannel(channel);
    else channel.addEventListener('open', () => this.onChannel(channel), { once: true });
    if (channel.label === CHANNEL.control) {
      channel.onmessage = (event) => {
        if (typeof event.data !== 'string' || !event.data.startsWith('echo: ')) return;
        const settle = this.echoes.get(event.data.slice('echo: '.length));
        settle?.(performance.now());
      };
    }
  }

  // Sends one record on a channel when it is open; false when it is not.
  send(label, text) {
    const channel = this.channels.get(label);
    if (!channel || channel.readyState !== 'open') return false;
    channel.send(text);
    return true;
  }

  // One round trip over the control channel in milliseconds, or null when no echo came. The
  // host logs every echo, so this is asked for, never run continuously.
  roundTrip() {
    const ping = `ping ${++this.pings}`;
    return new Promise((resolve) => {
      const sentAt = performance.now();
      const timer = setTimeout(() => settle(null), ECHO_TIMEOUT_MS);
      const settle = (at) => {
        clearTimeout(timer);
        this.echoes.delete(ping);
        resolve(at === null ? null : at - sentAt);
      };
      this.echoes.set(ping, settle);
      if (!this.send(CHANNEL.control, ping)) settle(null);
    });
  }
}
