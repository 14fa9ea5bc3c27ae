// Glass to glass: the test paints a time code into the top band of the screen (BITS pairs of
// cells across the whole width, a bit 1 as white-black and 0 as black-white, so a cell pair
// caught half painted or blurred by the encoder reads as no code at all). For every frame the
// page shows, the code is read back from the decoded picture and the first frame showing each
// code is noted with the wall-clock time it was shown.
import { positiveNumber } from '../chromium-session.mjs';

// The two cells of a pair must differ by this much (0…255) to count as a bit.
const MIN_CONTRAST = 80;

// Runs in the page: reads codes until window.glassStop() and returns what it saw.
function startReading({ bits, band, minContrast }) {
  const video = document.getElementById('picture');
  const cells = 2 * bits;
  // Each cell drawn as 4×4 pixels; its middle 2×2 are read, far from the neighbours' edges.
  const canvas = new OffscreenCanvas(cells * 4, 4);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const seen = { codes: [], frames: 0, unreadable: 0, missedCallbacks: 0, afterMiss: 0, stopped: false };
  const known = new Set();
  let lastPresented = null;

  const readCode = () => {
    const bandHeight = Math.max(1, Math.round(video.videoHeight * band));
    context.drawImage(video, 0, 0, video.videoWidth, bandHeight, 0, 0, canvas.width, canvas.height);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const level = (cell) => {
      let sum = 0;
      for (const y of [1, 2]) {
        for (const x of [cell * 4 + 1, cell * 4 + 2]) {
          const at = (y * canvas.width + x) * 4;
          sum += pixels[at] + pixels[at + 1] + pixels[at + 2];
        }
      }
      return sum / 12;
    };
    let code = 0;
    for (let bit = 0; bit < bits; bit++) {
      const difference = level(2 * bit) - level(2 * bit + 1);
      if (Math.abs(difference) < minContrast) return null;
      code = code * 2 + (difference > 0 ? 1 : 0);
    }
    return code;
  };

  const onFrame = (now, metadata) => {
    if (seen.stopped) return;
    seen.frames++;
    // A frame shown between two callbacks went unread: the code it brought first would be
    // noted one frame late, so the first reading after a miss is not taken as a sample.
    const missed = lastPresented !== null && metadata.presentedFrames !== lastPresented + 1;
    if (missed) seen.missedCallbacks += metadata.presentedFrames - lastPresented - 1;
    lastPresented = metadata.presentedFrames;
    const code = readCode();
    if (code === null) {
      seen.unreadable++;
    } else if (!known.has(code)) {
      known.add(code);
      if (missed) {
        seen.afterMiss++;
      } else {
        seen.codes.push({
          code,
          shownAt: performance.timeOrigin + metadata.expectedDisplayTime,
          presentedAt: performance.timeOrigin + metadata.presentationTime,
        });
      }
    }
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
  window.glassStop = () => {
    seen.stopped = true;
    return seen;
  };
}

// glassCodes=SECONDS,BITS,BAND: reads the time code for SECONDS; BAND is the code's height as a
// fraction of the picture's.
export async function glassCodes(journey, argument) {
  const [seconds, bits, band] = (argument ?? '').split(',').map((part) => positiveNumber('glassCodes', part));
  if (!Number.isInteger(bits) || bits > 30 || !(band <= 1)) throw new Error(`glassCodes: bad layout "${argument}"`);
  const page = journey.page;
  journey.report.glass = { startedAt: Date.now() };
  await page.evaluate(startReading, { bits, band, minContrast: MIN_CONTRAST });
  const until = Date.now() + seconds * 1000;
  // Polled, so that the session ending early fails the step instead of going unnoticed.
  await journey.waitFor('the time code', () => document.getElementById('session').dataset.state,
    (state) => state !== 'connected' || Date.now() >= until);
  const state = await page.evaluate(() => document.getElementById('session').dataset.state);
  if (state !== 'connected') throw new Error(`the session ended while reading the time code: ${state}`);
  Object.assign(journey.report.glass, await page.evaluate(() => window.glassStop()));
}
