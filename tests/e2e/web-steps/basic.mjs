// The journey's basic steps: a click on the picture, and one control echo.
import { fractionPoint } from '../chromium-session.mjs';

export async function click(journey, argument) {
  const [fx, fy] = fractionPoint('click', argument ?? '');
  const box = await journey.pictureBox();
  await journey.page.mouse.move(box.left + box.width * fx, box.top + box.height * fy);
  await journey.page.mouse.down();
  await journey.page.mouse.up();
}

// The data channels still carry messages both ways.
export async function echo(journey) {
  journey.report.roundTrip = `${(await journey.roundTrip()).toFixed(1)} ms`;
}
