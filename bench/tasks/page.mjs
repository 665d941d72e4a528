// Switcher tasks, as the screens see them: the time from createYardTask
// answered on the office's screen to the task shown in the queue of every
// switcher's screen (the feed's delivery, the page's coalescing window, the
// re-read of the tasks and the render), beside the same figure for a plain
// live change in the same run (a trailer move from the office's card, until
// each switcher's card of the trailer names the new spot). Chromium against
// a local trellik-server with the demo organization. Target: p95 <= 1 s.
//   DBUS_SESSION_BUS_ADDRESS=disabled: node bench/tasks/page.mjs [switchers] [rounds]
import {
  deviceIdOf,
  fingerprintOf,
  launchBrowser,
  newDeviceKey,
  openDevice,
  startStand,
} from '../../page/e2e/harness.mjs';

const SWITCHERS = Number(process.argv[2] ?? 20);
const ROUNDS = Number(process.argv[3] ?? 12);

// Every screen here comes from one loopback address, as an office behind one
// address would: the server is told so, as such an office's server would be.
const stand = await startStand({
  serverArgs: ['--max-connections', '2048', '--max-connections-per-address', '2048'],
});
const browser = await launchBrowser();
try {
  const demo = stand.admin(['demo']);
  const organizationId = demo.match(/^Demo organization created: (\S+)/m)[1];
  const account = (role) => {
    const [, email, password] = demo.match(new RegExp(`^\\s+${role}\\s+(\\S+@\\S+)\\s+(\\S+)\\s*$`, 'm'));
    return { email, password };
  };

  async function open({ email, password }, name) {
    const device = newDeviceKey();
    const { page } = await openDevice(browser, stand.origin, device);
    await page.getByLabel('Email', { exact: true }).fill(email);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByLabel('Device name').fill(name);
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
    await page
      .getByRole('status', { name: /^Live:/ })
      .filter({ hasText: 'Live' })
      .waitFor({ timeout: 30_000 });
    return page;
  }

  const office = await open(account('admin'), 'Bench office');
  // Every switcher's screen is its own machine on the same account.
  const switchers = [];
  for (let i = 0; i < SWITCHERS; i += 1)
    switchers.push(await open(account('switcher_driver'), `Bench switcher ${i + 1}`));

  const mover = office.getByRole('article', { name: 'TR-103', exact: true });
  const openSpots = (
    await mover.getByRole('combobox', { name: 'Move Trailer' }).locator('option').allTextContents()
  )
    .filter((text) => / - parking - Open$/.test(text))
    .slice(0, 3)
    .map((label) => ({ label, name: label.split(' - ')[0] }));
  if (openSpots.length < 3) throw new Error('the demo yard needs three open parking spots');

  /** Arms every switcher's screen: resolves at the first frame where `shown(argument)` holds. */
  const arm = (shown, argument) =>
    Promise.all(
      switchers.map((page) =>
        page.evaluate(
          ([source, value]) => {
            const test = new Function('value', `return (${source})(value);`);
            window.__shownAt = new Promise((resolve) => {
              const check = () =>
                test(value)
                  ? resolve(performance.timeOrigin + performance.now())
                  : requestAnimationFrame(check);
              check();
            });
          },
          [shown.toString(), argument],
        ),
      ),
    );
  const shownTimes = () =>
    Promise.race([
      Promise.all(switchers.map((page) => page.evaluate(() => window.__shownAt))),
      new Promise((_, fail) =>
        setTimeout(() => fail(new Error('a switcher screen did not show the change')), 20_000),
      ),
    ]);
  const answeredAt = (callable) =>
    office.evaluate((name) => {
      const call = performance.getEntriesByType('resource').find((entry) => entry.name.endsWith(`/${name}`));
      return call ? performance.timeOrigin + call.responseEnd : NaN;
    }, callable);

  const taskTimes = [];
  const moveTimes = [];
  for (let round = 0; round < ROUNDS + 1; round += 1) {
    const warm = round === 0;
    // A plain live change: TR-103 to the next spot from its card.
    const to = openSpots[round % 2];
    await arm(
      (name) =>
        document.querySelector('article[aria-label="TR-103"] .trailer-card-header p')?.textContent.trim() ===
        name,
      to.name,
    );
    await office.evaluate(() => performance.clearResourceTimings());
    await mover.getByRole('combobox', { name: 'Move Trailer' }).selectOption({ label: to.label });
    await mover.getByRole('button', { name: 'Move Trailer' }).click();
    let shown = await shownTimes();
    let answered = await answeredAt('moveTrailer');
    if (!warm) moveTimes.push(...shown.map((at) => at - answered));
    await office
      .locator('.trailer-operations > .status-line')
      .getByText(`TR-103 moved to ${to.name}.`, { exact: true })
      .waitFor();

    // A task: TR-103 requested onto the spot it is not on, with a note of this round.
    const note = `Bench round ${round}`;
    await arm(
      (text) =>
        [...document.querySelectorAll('.yard-tasks .task-note')].some(
          (element) => element.textContent === `Note: ${text}`,
        ),
      note,
    );
    await office.evaluate(() => performance.clearResourceTimings());
    await mover.getByRole('button', { name: 'Request move' }).click();
    const form = office.getByRole('form', { name: 'Request move' });
    await form.getByRole('combobox', { name: 'Target' }).selectOption({ label: openSpots[2].name });
    await form.getByRole('textbox', { name: 'Note (optional)' }).fill(note);
    await form.getByRole('button', { name: 'Send request' }).click();
    shown = await shownTimes();
    answered = await answeredAt('createYardTask');
    if (!warm) taskTimes.push(...shown.map((at) => at - answered));
    // Cancelled again, so that the next round may ask for the same trailer.
    const row = office.locator('.yard-tasks li.task').filter({ hasText: note });
    await row.getByRole('button', { name: 'Cancel task' }).click();
    await row.waitFor({ state: 'detached' });
  }

  const figures = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
    return { median: at(0.5), p95: at(0.95), slowest: sorted.at(-1), count: sorted.length };
  };
  const task = figures(taskTimes);
  const move = figures(moveTimes);
  const line = (label, f) =>
    `${label}: median ${f.median.toFixed(0)} ms, p95 ${f.p95.toFixed(0)} ms, slowest ${f.slowest.toFixed(0)} ms (${f.count} screen arrivals)`;
  console.log(`${SWITCHERS} switcher screens, ${ROUNDS} rounds:`);
  console.log(line('  createYardTask answered to the task in every queue', task));
  console.log(line('  moveTrailer answered to the card on every screen (plain live change)', move));
  console.log(
    `  ratio task / plain change: median ${(task.median / move.median).toFixed(2)}x, p95 ${(task.p95 / move.p95).toFixed(2)}x (target p95 <= 1000 ms)`,
  );
} finally {
  await browser.close();
  await stand.stop();
}
