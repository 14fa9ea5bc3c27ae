// Figures for the benchmarks: connect click → first painted frame for a browser already
// approved, and control-channel round trips.
import { positiveNumber } from '../chromium-session.mjs';

// Disconnects and connects again `count` times; each time from the click on Connect to the
// painted frame that made the page say "connected", on the page's clock.
export async function reconnectTimes(journey, argument) {
  const count = positiveNumber('reconnectTimes', argument ?? '');
  const page = journey.page;
  journey.report.firstFrameTimes = [];
  for (let i = 0; i < count; i++) {
    const from = await page.evaluate(() => window.sessionStates.length);
    await page.locator('#disconnect').click();
    await (await journey.onlineDevice()).locator('.connect').click();
    const ms = await journey.waitFor('the picture', (index) => {
      const at = window.sessionStates.indexOf('connected', index);
      return at < 0 ? null : window.sessionStateTimes[at] - window.connectClickedAt;
    }, (value) => value !== null, { argument: from });
    journey.report.firstFrameTimes.push(ms);
  }
}

// `count` round trips through the page's readout, one after another (the host logs each
// echo, so they are few and never concurrent).
export async function echoTimes(journey, argument) {
  const count = positiveNumber('echoTimes', argument ?? '');
  journey.report.echoTimes = [];
  for (let i = 0; i < count; i++) journey.report.echoTimes.push(await journey.roundTrip());
}
