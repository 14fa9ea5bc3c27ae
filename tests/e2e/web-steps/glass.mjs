// Glass to glass: the test paints a time code into the top band of the screen (BITS pairs of
// cells across the whole width, a bit 1 as white-black and 0 as black-white, so a cell pair
// caught half painted or blurred by the encoder reads as no code at all). For every frame the
// page shows, the code is read back from the decoded picture and the first frame showing each
// code is noted with the wall-clock time it was shown; every code read at all is listed too.
import { positiveNumber } from '../chromium-session.mjs';

// The two cells of a pair must differ by this much (0…255) to count as a bit.
const MIN_CONTRAST = 80;

// Runs in the page: reads codes until window.glassStop() and returns what it saw.
function startReading({ bits, band, minContrast }) {
  const video = document.getElementById('picture');
  const cells = 2 * bits;
  const seen = { codes: [], frames: 0, unreadable: 0, missedCallbacks: 0, afterMiss: 0, stopped: false };
  const known = new Set();
  seen.size = `${video.videoWidth}x${video.videoHeight}`;
  let lastPresented = null;
  // Readings finish in the order the frames came, each after the one before.
  let reading = Promise.resolve();

  // One row of pixels through the middle of the band, straight from the decoded frame: drawing
  // the whole 2560×1440 picture into a canvas for it costs the page so much that it misses
  // frames.
  const readCode = async () => {
    const frame = new VideoFrame(video);
    try {
      const { x, y, width, height } = frame.visibleRect;
      const rect = { x, y: y + (Math.floor((height * band) / 2) & ~1), width, height: 2 };
      const data = new Uint8Array(frame.allocationSize({ rect }));
      const [first] = await frame.copyTo(data, { rect });
      // Planar formats start with the luma plane; packed ones hold 4 bytes a pixel.
      const packed = /^(RGB|BGR)/.test(frame.format);
      const level = (column) => {
        if (!packed) return data[first.offset + column];
        const at = first.offset + 4 * column;
        return (data[at] + data[at + 1] + data[at + 2]) / 3;
      };
      // The middle half of each cell, far from the neighbours' edges.
      const cellLevel = (cell) => {
        const from = Math.ceil(((cell + 0.25) * width) / cells);
        const to = Math.floor(((cell + 0.75) * width) / cells);
        let sum = 0;
        for (let column = from; column < to; column++) sum += level(column);
        return sum / (to - from);
      };
      let code = 0;
      for (let bit = 0; bit < bits; bit++) {
        const difference = cellLevel(2 * bit) - cellLevel(2 * bit + 1);
        if (Math.abs(difference) < minContrast) return null;
        code = code * 2 + (difference > 0 ? 1 : 0);
      }
      return code;
    } finally {
      frame.close();
    }
  };

  const note = (code, missed, metadata) => {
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
  };

  const onFrame = (now, metadata) => {
    if (seen.stopped) return;
    seen.frames++;
    // A frame shown between two callbacks went unread: the code it brought first would be
    // noted one frame late, so the first reading after a miss is not taken as a sample.
    const missed = lastPresented !== null && metadata.presentedFrames !== lastPresented + 1;
    if (missed) seen.missedCallbacks += metadata.presentedFrames - lastPresented - 1;
    lastPresented = metadata.presentedFrames;
    const read = readCode();
    reading = reading.then(() => read).then((code) => note(code, missed, metadata), (error) => {
      seen.error ??= String(error);
    });
    video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
  window.glassStop = async () => {
    seen.stopped = true;
    await reading;
    const quality = video.getVideoPlaybackQuality();
    return { ...seen, distinct: [...known], decoded: quality.totalVideoFrames, dropped: quality.droppedVideoFrames };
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
  if (journey.report.glass.error) throw new Error(`reading the time code: ${journey.report.glass.error}`);
}
