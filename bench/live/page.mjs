// Live yard, as the screens see it: the time from a callable's success on one
// dashboard to another dashboard of the organization showing the change (the
// feed's delivery, the page's coalescing window, the re-read and the render),
// in Chromium against a local trellik-server with the demo organization.
// The office moves TR-103 back and forth between two open spots from its card;
// the switcher's screen is watched for the card to show the new spot. Run once
// with the switcher as the only other subscriber, then with 200 more
// subscribers (raw HTTP streams opened here with the switcher's real token,
// each read to the end). Also prints the server's resident memory per idle
// subscriber. Targets: p95 <= 1 s with 200 subscribers; <= 64 KiB each.
//   DBUS_SESSION_BUS_ADDRESS=disabled: node bench/live/page.mjs [moves]
import { readdirSync, readFileSync } from 'node:fs';
import { get } from 'node:http';
import {
  deviceIdOf,
  fingerprintOf,
  launchBrowser,
  newDeviceKey,
  openDevice,
  startStand,
} from '../../page/e2e/harness.mjs';

const moves = Number(process.argv[2] ?? 20);
const EXTRA_SUBSCRIBERS = 200;

const stand = await startStand();
const browser = await launchBrowser();
const streams = [];
try {
  const demo = stand.admin(['demo']);
  const organizationId = demo.match(/^Demo organization created: (\S+)/m)[1];
  const account = (role) => {
    const [, email, password] = demo.match(new RegExp(`^\\s+${role}\\s+(\\S+@\\S+)\\s+(\\S+)\\s*$`, 'm'));
    return { email, password };
  };

  async function open(role) {
    const device = newDeviceKey();
    const { page } = await openDevice(browser, stand.origin, device);
    const { email, password } = account(role);
    let token = '';
    page.on('request', (request) => {
      if (request.url().includes('/live/v1/changes')) token = request.headers().authorization ?? token;
    });
    await page.getByLabel('Email', { exact: true }).fill(email);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Device name').fill(`Bench ${role}`);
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
    await page.getByRole('status', { name: /^Live:/ }).waitFor({ timeout: 30_000 });
    return { page, token: () => token };
  }

  const office = await open('admin');
  const switcher = await open('switcher_driver');
  const mover = office.page.getByRole('article', { name: 'TR-103', exact: true });
  const openSpots = (
    await mover.getByRole('combobox', { name: 'Move Trailer' }).locator('option').allTextContents()
  )
    .filter((text) => / - parking - Open$/.test(text))
    .slice(0, 2);
  if (openSpots.length < 2) throw new Error('the demo yard needs two open parking spots');

  /** Moves TR-103 from the office's card; the latency runs from the call's answer there to the switcher's card showing it. */
  async function measure(count) {
    const times = [];
    for (let i = 0; i < count + 2; i += 1) {
      const label = openSpots[i % 2];
      const spotName = label.split(' - ')[0];
      // Armed before the call: the first frame on the switcher's screen whose card of TR-103 names the spot.
      await switcher.page.evaluate((name) => {
        window.__shownAt = new Promise((resolve) => {
          const check = () => {
            const card = document.querySelector('article[aria-label="TR-103"] .trailer-card-header p');
            if (card?.textContent.trim() === name) resolve(performance.timeOrigin + performance.now());
            else requestAnimationFrame(check);
          };
          check();
        });
      }, spotName);
      await office.page.evaluate(() => performance.clearResourceTimings());
      await mover.getByRole('combobox', { name: 'Move Trailer' }).selectOption({ label });
      await mover.getByRole('button', { name: 'Move Trailer' }).click();
      const shownAt = await Promise.race([
        switcher.page.evaluate(() => window.__shownAt),
        new Promise((_, fail) =>
          setTimeout(() => fail(new Error('the other screen did not show the move')), 15_000),
        ),
      ]);
      const answeredAt = await office.page.evaluate(() => {
        const call = performance
          .getEntriesByType('resource')
          .find((entry) => entry.name.endsWith('/moveTrailer'));
        return call ? performance.timeOrigin + call.responseEnd : NaN;
      });
      if (i >= 2) times.push(shownAt - answeredAt);
      // The office's own refresh finishes before the next move is chosen.
      await office.page
        .locator('.trailer-operations > .status-line')
        .getByText(`TR-103 moved to ${spotName}.`, { exact: true })
        .waitFor();
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.ceil(q * times.length) - 1)];
    return { median: at(0.5), p95: at(0.95), slowest: times.at(-1), count: times.length };
  }

  const serverPid = readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .find((pid) => {
      try {
        const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        return command.includes('trellik-server') && command.includes(new URL(stand.backendUrl).host);
      } catch {
        return false;
      }
    });
  const rssKiB = () => Number(readFileSync(`/proc/${serverPid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)[1]);
  const report = (label, figures) =>
    console.log(
      `${label}: median ${figures.median.toFixed(0)} ms, p95 ${figures.p95.toFixed(0)} ms, slowest ${figures.slowest.toFixed(0)} ms over ${figures.count} moves`,
    );

  report('callable answered to the other screen showing it, 1 other subscriber', await measure(moves));

  const token = switcher.token();
  if (!token) throw new Error("the switcher's feed request was not seen");
  const before = rssKiB();
  let lines = 0;
  // The server gives one client address a share of its connections, so the
  // subscribers come from several loopback addresses, as screens on
  // separate machines would.
  const { host, port } = new URL(stand.backendUrl);
  for (let i = 0; i < EXTRA_SUBSCRIBERS; i += 1) {
    await new Promise((opened, failed) => {
      const request = get(
        {
          host: host.split(':')[0],
          port,
          path: '/live/v1/changes',
          headers: { authorization: token },
          localAddress: `127.0.0.${2 + (i % 8)}`,
        },
        (response) => {
          if (response.statusCode !== 200) {
            failed(new Error(`subscriber ${i + 1} refused: ${response.statusCode}`));
            return;
          }
          response.on('data', (chunk) => {
            for (const byte of chunk) if (byte === 10) lines += 1;
          });
          response.on('error', () => undefined);
          opened();
        },
      );
      request.on('error', failed);
      streams.push({ abort: () => request.destroy() });
    });
  }
  await new Promise((done) => setTimeout(done, 2000));
  const perSubscriber = ((rssKiB() - before) * 1024) / EXTRA_SUBSCRIBERS;
  console.log(
    `server memory per idle subscriber: ${(perSubscriber / 1024).toFixed(1)} KiB (resident, ${EXTRA_SUBSCRIBERS} streams; target <= 64 KiB)`,
  );

  const linesBefore = lines;
  report(`the same with ${EXTRA_SUBSCRIBERS} more subscribers (target p95 <= 1 s)`, await measure(moves));
  console.log(`the extra subscribers received ${lines - linesBefore} lines during those moves`);
} finally {
  for (const stream of streams) stream.abort();
  await browser.close();
  await stand.stop();
}
