// The browser side of Tovari's browser tests: a minimal client that joins a room, answers the
// host's offer and records what arrives. The driver (run-client.mjs) polls window.tovariResult
// and decides when the test's condition holds; this page never decides anything itself.
import { Answerer, signalMessage } from './web/negotiation.js';
import { CHANNEL } from './web/wire.js';

const params = new URLSearchParams(location.search);

const result = {
  signaling: 'connecting',  // connecting | open | closed
  closeCode: null,          // of the signaling socket, once closed
  errors: [],               // reasons of the server's "error" messages, in order
  rejected: null,           // reason of a "reject" from the host
  received: {},             // number of signaling messages received, by type
  connectionStates: [],     // every peer connection state, in order
  localCandidates: [],      // candidate lines this page sent
  tracks: [],               // kinds of the remote tracks, in arrival order
  channels: [],             // labels of the data channels that opened, in order
  echo: [],                 // every message received on tovari-control, as text
  video: { framesDecoded: 0, keyFramesDecoded: 0, pliCount: 0, frameWidth: 0, frameHeight: 0, firstFrameMs: null,
           firstFrameAfterJoinMs: null },
  samples: [],              // [r, g, b] of the decoded picture at each point of ?samples=, latest
  audio: { packetsReceived: 0, maxLevel: 0 },
  selectedPair: null,       // candidate types of the pair in use: { local, remote }
  failures: [],             // exceptions from this page's own steps
};
window.tovariResult = result;

const fail = (step) => (error) => result.failures.push(`${step}: ${error && error.message ? error.message : error}`);

const iceServers = [];
if (params.get('turn')) {
  iceServers.push({ urls: [params.get('turn')], username: params.get('turnUser') ?? '', credential: params.get('turnPass') ?? '' });
}
const pc = new RTCPeerConnection({
  iceServers,
  iceTransportPolicy: params.get('relay') === '1' ? 'relay' : 'all',
});

const ws = new WebSocket(params.get('signal'));
const send = (message) => {
  if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
};

// --- signaling -------------------------------------------------------------------------------

let joinSentAt = null;
ws.onopen = () => {
  result.signaling = 'open';
  joinSentAt = performance.now();
  send({ type: 'join', room: params.get('room'), role: 'client', clientID: params.get('clientID') ?? 'browser-test' });
};
ws.onclose = (event) => {
  result.signaling = 'closed';
  result.closeCode = event.code;
};

// Messages are handled strictly one after another: a candidate that arrives while the offer is
// still being applied waits for it instead of racing it.
let queue = Promise.resolve();
ws.onmessage = (event) => {
  const message = signalMessage(event.data);
  if (!message) return;
  result.received[message.type] = (result.received[message.type] ?? 0) + 1;
  queue = queue.then(() => handle(message)).catch(fail(message.type));
};

let offerReceivedAt = null;
// The browser client's own offer and answer handling; this page records what passes through.
const answerer = new Answerer(pc, send, { onFailedCandidate: fail('addIceCandidate') });
pc.addEventListener('icecandidate', (event) => {
  if (event.candidate?.candidate) result.localCandidates.push(event.candidate.candidate);
});

async function handle(message) {
  if (message.type === 'offer') offerReceivedAt = performance.now();
  if (await answerer.handle(message)) return;
  switch (message.type) {
    case 'error':
      result.errors.push(message.reason ?? '?');
      break;
    case 'reject':
      result.rejected = message.reason ?? '?';
      break;
    default:
      break;  // await-approval, peer-left, …: counted in `received`
  }
}

// --- peer connection -------------------------------------------------------------------------

pc.onconnectionstatechange = () => result.connectionStates.push(pc.connectionState);

const video = document.getElementById('remote');
const sound = document.getElementById('sound');
pc.ontrack = (event) => {
  result.tracks.push(event.track.kind);
  if (event.track.kind === 'audio') {
    // Played (silently to the world: headless) so that the receiver measures its level.
    sound.srcObject = new MediaStream([event.track]);
    sound.play().catch(fail('play sound'));
    return;
  }
  video.srcObject = new MediaStream([event.track]);
  video.play().catch(fail('play'));
  if (video.requestVideoFrameCallback) {
    video.requestVideoFrameCallback((now) => {
      if (offerReceivedAt !== null) result.video.firstFrameMs = Math.round(now - offerReceivedAt);
      if (joinSentAt !== null) result.video.firstFrameAfterJoinMs = Math.round(now - joinSentAt);
    });
  }
};

pc.ondatachannel = (event) => {
  const channel = event.channel;
  channel.binaryType = 'arraybuffer';
  let opened = false;
  const onOpen = () => {
    if (opened) return;
    opened = true;
    result.channels.push(channel.label);
    if (channel.label === CHANNEL.control) {
      // Chromium reports a channel the host opened as open a moment before it can carry
      // messages: a send in that moment is dropped, logged ("Send failed INVALID_STATE") but
      // not thrown. The probes wait until the channel is surely wired.
      setTimeout(() => {
        channel.send('ping');
        channel.send(new Uint8Array([1, 2, 3, 4, 5]));
      }, 200);
    }
  };
  if (channel.label === CHANNEL.control) {
    const decoder = new TextDecoder();
    channel.onmessage = (message) => {
      result.echo.push(typeof message.data === 'string' ? message.data : decoder.decode(message.data));
    };
  }
  channel.onopen = onOpen;
  if (channel.readyState === 'open') onOpen();  // it may have opened before this handler ran
};

// --- statistics ------------------------------------------------------------------------------

async function readStats() {
  const report = await pc.getStats();
  let selectedPairId = null;
  report.forEach((entry) => {
    if (entry.type === 'inbound-rtp' && entry.kind === 'video') {
      result.video.framesDecoded = entry.framesDecoded ?? 0;
      result.video.frameWidth = entry.frameWidth ?? 0;
      result.video.frameHeight = entry.frameHeight ?? 0;
      result.video.keyFramesDecoded = entry.keyFramesDecoded ?? 0;
      result.video.pliCount = entry.pliCount ?? 0;
    } else if (entry.type === 'inbound-rtp' && entry.kind === 'audio') {
      result.audio.packetsReceived = entry.packetsReceived ?? 0;
      result.audio.maxLevel = Math.max(result.audio.maxLevel, entry.audioLevel ?? 0);
    } else if (entry.type === 'transport' && entry.selectedCandidatePairId) {
      selectedPairId = entry.selectedCandidatePairId;
    }
  });
  const pair = selectedPairId && report.get(selectedPairId);
  if (pair) {
    result.selectedPair = {
      local: report.get(pair.localCandidateId)?.candidateType ?? null,
      remote: report.get(pair.remoteCandidateId)?.candidateType ?? null,
    };
  }
}

// --- picture samples -------------------------------------------------------------------------

// Points to read, as fractions of the picture's width and height: [[x, y], …].
const samplePoints = JSON.parse(params.get('samples') ?? '[]');
const canvas = document.createElement('canvas');
const context2d = canvas.getContext('2d', { willReadFrequently: true });

function readSamples() {
  if (!samplePoints.length || video.videoWidth === 0) return;
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  context2d.drawImage(video, 0, 0);
  result.samples = samplePoints.map(([x, y]) => {
    const pixel = context2d.getImageData(Math.floor(x * canvas.width), Math.floor(y * canvas.height), 1, 1).data;
    return [pixel[0], pixel[1], pixel[2]];
  });
}

// Bounded by the page's life: the driver closes the browser when it is done.
let reading = false;
setInterval(() => {
  if (reading || pc.connectionState === 'closed') return;
  reading = true;
  try {
    readSamples();
  } catch (error) {
    fail('samples')(error);
  }
  readStats().catch(fail('getStats')).finally(() => { reading = false; });
}, 200);
