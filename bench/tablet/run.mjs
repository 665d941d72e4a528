// Tablet benchmark, in headless Chromium against trellik-server over TLS
// serving the page under /app/ (page/e2e/tabletStand.mjs), demo organization,
// signed in as the switcher:
//
// - a second visit of /app/ on an approved tablet (the page's files cached by
//   the browser and the service worker) to the sign-in form, then "Sign in"
//   to the map's complete paint (every position of the yard drawn, two
//   frames later), since the sign-in is held in memory only and every visit
//   signs in; against, in the same run, the desktop page (the Chromium
//   stand-in for the desktop program) from "Sign in" to the same paint and
//   from "Open Trellik" (after "Device permissions") to it;
// - frame intervals while a finger drags a trailer across the map after a
//   press and hold (95th percentile, frames over 25 ms), against the same
//   stretch of time with the finger resting (the floor of the frame clock).
//
//     node bench/tablet/run.mjs [--runs N]     # default 5; medians printed
import { deviceIdOf, enterAsNewDevice, fingerprintOf, parseDemo } from '../../page/e2e/harness.mjs';
import { launchTabletBrowser, startTabletStand, tabletContextOptions } from '../../page/e2e/tabletStand.mjs';

const runsArg = process.argv.indexOf('--runs');
const runs = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];

/** In the page: resolves once the dashboard's map shows every position of the yard and two frames have passed. */
const mapPainted = () => `new Promise((resolve) => {
  const check = () => {
    const map = document.querySelector('.map-viewport');
    const boxes = map ? map.querySelectorAll('[data-position-id]').length : 0;
    const waiting = document.querySelector('[data-testid=map-canvas][aria-busy=true]');
    if (boxes >= window.__benchPositions && !waiting) requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
    else requestAnimationFrame(check);
  };
  check();
})`;

async function signInAndTime(page, account, positions) {
  await page.getByLabel('Email', { exact: true }).fill(account.email);
  await page.getByLabel('Password', { exact: true }).fill(account.password);
  return page.evaluate(
    async ({ positions, painted }) => {
      window.__benchPositions = positions;
      const start = performance.now();
      [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign in').click();
      // eslint-disable-next-line no-eval
      return (await (0, eval)(painted)) - start;
    },
    { positions, painted: mapPainted() },
  );
}

async function openTrellikAndTime(page, positions) {
  await page.getByRole('button', { name: 'Device permissions' }).click();
  await page.getByRole('button', { name: 'Open Trellik' }).waitFor();
  await page.getByText('Approved', { exact: true }).first().waitFor();
  return page.evaluate(
    async ({ positions, painted }) => {
      window.__benchPositions = positions;
      const start = performance.now();
      [...document.querySelectorAll('button')].find((b) => b.textContent === 'Open Trellik').click();
      return (await (0, eval)(painted)) - start;
    },
    { positions, painted: mapPainted() },
  );
}

/** Frame intervals (ms) in the page while `act` runs. */
async function framesDuring(page, act) {
  await page.evaluate(() => {
    window.__frames = [];
    let last = performance.now();
    const tick = (now) => {
      window.__frames.push(now - last);
      last = now;
      if (window.__frames) window.__frameLoop = requestAnimationFrame(tick);
    };
    window.__frameLoop = requestAnimationFrame(tick);
  });
  await act();
  return page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    const frames = window.__frames.slice(1);
    window.__frames = null;
    return frames;
  });
}

async function touchDragFrames(page, restOnly) {
  const block = page.getByRole('button', { name: /^Select TR-10[1-4];/ }).first();
  await block.scrollIntoViewIfNeeded();
  const box = await block.boundingBox();
  const from = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const cdp = await page.context().newCDPSession(page);
  const touch = (type, p) =>
    cdp.send('Input.dispatchTouchEvent', { type, touchPoints: p ? [{ x: p.x, y: p.y, id: 1 }] : [] });
  await touch('touchStart', from);
  await new Promise((done) => setTimeout(done, 500));
  const frames = await framesDuring(page, async () => {
    for (let i = 1; i <= 90; i += 1) {
      const p = restOnly
        ? from
        : { x: from.x + 200 * Math.sin((i / 90) * Math.PI), y: from.y - 120 * Math.sin((i / 45) * Math.PI) };
      await touch('touchMove', p);
      await new Promise((done) => setTimeout(done, 16));
    }
  });
  // Back where it started: the drop is refused as its own spot, so nothing moves.
  await touch('touchMove', from);
  await touch('touchEnd');
  await cdp.detach();
  return frames;
}

const stand = await startTabletStand();
const browser = await launchTabletBrowser(stand);
try {
  const { organizationId, accounts } = parseDemo(stand.admin(['demo']));
  const switcher = accounts.get('switcher_driver');

  // The desktop page, approved.
  const { page: desktop } = await enterAsNewDevice(browser, stand, organizationId, switcher, {
    deviceName: 'Bench desk PC',
  });
  await desktop.getByText('Yard Management Dashboard').waitFor();
  const positions = await desktop.evaluate(
    () => document.querySelectorAll('.map-viewport [data-position-id]').length,
  );

  // The tablet, approved, its files cached by a first visit.
  const context = await browser.newContext(tabletContextOptions('landscape'));
  const tablet = await context.newPage();
  await tablet.goto(stand.tabletUrl);
  await tablet.getByLabel('Email', { exact: true }).fill(switcher.email);
  await tablet.getByLabel('Password', { exact: true }).fill(switcher.password);
  await tablet.getByRole('button', { name: 'Sign in' }).click();
  await tablet.getByLabel('Device name').fill('Bench tablet');
  await tablet.getByRole('button', { name: 'Request device approval' }).click();
  await tablet.getByText('Pending', { exact: true }).waitFor();
  const pem = await tablet.evaluate(() => window.__TRELLIK__.invoke('enrollment_public_key'));
  stand.admin([
    'device',
    'approve',
    '--org',
    organizationId,
    '--fingerprint',
    fingerprintOf(deviceIdOf(organizationId, pem)),
  ]);
  await tablet.waitForFunction(() => Boolean(navigator.serviceWorker?.controller), null, { timeout: 10_000 });

  const figures = { open: [], tabletSignIn: [], desktopSignIn: [], desktopOpen: [] };
  for (let run = 0; run < runs; run += 1) {
    await tablet.goto(stand.tabletUrl);
    figures.open.push(
      await tablet.evaluate(
        () =>
          new Promise((resolve) => {
            const check = () =>
              document.querySelector('input[type=password]')
                ? resolve(performance.now())
                : requestAnimationFrame(check);
            check();
          }),
      ),
    );
    figures.tabletSignIn.push(await signInAndTime(tablet, switcher, positions));

    await desktop.reload();
    figures.desktopSignIn.push(await signInAndTime(desktop, switcher, positions));
    figures.desktopOpen.push(await openTrellikAndTime(desktop, positions));
  }
  const rest = await touchDragFrames(tablet, true);
  const drag = await touchDragFrames(tablet, false);

  const ms = (v) => `${v.toFixed(0)} ms`;
  const openTotal = figures.open.map((v, i) => v + figures.tabletSignIn[i]);
  console.log(`Tablet, ${runs} runs, ${positions} positions on the map (medians):`);
  console.log(`  /app/ (second visit, files cached) to the sign-in form      ${ms(median(figures.open))}`);
  console.log(
    `  tablet "Sign in" to the map's complete paint                ${ms(median(figures.tabletSignIn))}`,
  );
  console.log(`  tablet /app/ to the map, both together                      ${ms(median(openTotal))}`);
  console.log(
    `  desktop page "Sign in" to the map's complete paint          ${ms(median(figures.desktopSignIn))}`,
  );
  console.log(
    `  desktop page "Open Trellik" to the map's complete paint     ${ms(median(figures.desktopOpen))}`,
  );
  console.log(
    `  ratio tablet "Sign in" / desktop "Sign in"                  ${(median(figures.tabletSignIn) / median(figures.desktopSignIn)).toFixed(2)}`,
  );
  console.log(
    `  ratio tablet /app/ to the map / desktop "Open Trellik"      ${(median(openTotal) / median(figures.desktopOpen)).toFixed(2)}`,
  );
  const frameLine = (name, frames) =>
    `  ${name.padEnd(42)} p95 ${percentile(frames, 95).toFixed(1)} ms, ${frames.filter((f) => f > 25).length} of ${frames.length} frames over 25 ms`;
  console.log('Touch drag after a press and hold, tablet landscape emulation:');
  console.log(frameLine('finger dragging a trailer', drag));
  console.log(frameLine('finger resting (floor)', rest));
  console.log(
    `  ratio p95 drag / rest                      ${(percentile(drag, 95) / percentile(rest, 95)).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await stand.stop();
}
