// Drop to updated map: the time from releasing a dragged trailer over an open
// spot to the map drawing that trailer on the spot, in Chromium against a
// local trellik-server seeded with the demo organization. A switcher driver
// drags TR-104 back and forth between two open spots; the figure is the
// median (and the slowest) of the drops after one warm-up drop each way.
// Target: <= 150 ms.
//   DBUS_SESSION_BUS_ADDRESS=disabled: node bench/moves/drop.mjs [drops]
import {
  deviceIdOf,
  fingerprintOf,
  launchBrowser,
  newDeviceKey,
  openDevice,
  startStand,
} from '../../page/e2e/harness.mjs';

const drops = Number(process.argv[2] ?? 20);

const stand = await startStand();
const browser = await launchBrowser();
try {
  const demo = stand.admin(['demo']);
  const organizationId = demo.match(/^Demo organization created: (\S+)/m)[1];
  const [, email, password] = demo.match(/^\s+switcher_driver\s+(\S+@\S+)\s+(\S+)\s*$/m);

  const device = newDeviceKey();
  const { page } = await openDevice(browser, stand.origin, device);
  await page.getByLabel('Email', { exact: true }).fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByLabel('Device name').fill('Bench PC');
  await page.getByRole('button', { name: 'Request device approval' }).click();
  await page.getByText('Pending', { exact: true }).waitFor();
  stand.admin([
    'device',
    'approve',
    '--org',
    organizationId,
    '--fingerprint',
    fingerprintOf(deviceIdOf(organizationId, device.pem)),
  ]);
  await page.getByRole('button', { name: 'Refresh status' }).click();
  await page.getByRole('button', { name: 'Open Trellik' }).click();

  const block = page.getByRole('button', { name: /^Select TR-104;/ });
  await block.waitFor();
  await block.scrollIntoViewIfNeeded();
  const spot = (name) => page.locator('[data-position-id]').filter({ hasText: name });
  const times = [];
  for (let i = 0; i < drops + 2; i += 1) {
    const target = i % 2 === 0 ? 'P-007' : 'P-005';
    // The press goes where the block is drawn once the map has settled (hover waits for it to stand still).
    await block.hover();
    const to = await spot(target).boundingBox();
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
    // Armed before the release: the first frame after it that draws TR-104 on the target.
    await page.evaluate((name) => {
      window.__drawn = new Promise((resolve) => {
        window.addEventListener(
          'pointerup',
          () => {
            const releasedAt = performance.now();
            const check = () => {
              const box = [...document.querySelectorAll('[data-position-id]')].find((el) =>
                el.textContent.includes(name),
              );
              if (box?.querySelector('.trailer-block')?.textContent.includes('TR-104'))
                resolve(performance.now() - releasedAt);
              else requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          },
          { once: true, capture: true },
        );
      });
    }, target);
    await page.mouse.up();
    const elapsed = await Promise.race([
      page.evaluate(() => window.__drawn),
      new Promise((_, fail) => setTimeout(() => fail(new Error('the map did not show the move')), 10_000)),
    ]).catch(async (error) => {
      const message = await page
        .locator('.trailer-operations > .status-line')
        .textContent()
        .catch(() => '');
      throw new Error(`${error.message}; main message: ${message}`);
    });
    if (i >= 2) times.push(elapsed);
    // The move ends with its message; then the change feed's re-read of the other lists follows.
    // The next drag starts after both, as a person's would, so it is never pressed onto a block that is
    // being redrawn.
    await page
      .locator('.trailer-operations > .status-line')
      .filter({ hasText: `TR-104 moved to ${target}.` })
      .waitFor();
    await page.waitForTimeout(400);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(
    `drop to updated map (Chromium, local server): median ${median.toFixed(1)} ms, slowest ${times.at(-1).toFixed(1)} ms over ${times.length} drops (target <= 150 ms)`,
  );
} finally {
  await browser.close();
  await stand.stop();
}
