// Gate check-in to the map: the time from the guard's first key in the Check
// In form (the trailer number) to the trailer drawn on its spot on the map of
// a second screen (the yard office's, on the Yard tab, kept live by the change
// feed), in Chromium against a local trellik-server with the demo
// organization. The guard types the number, ticks "Add as a new trailer",
// fills carrier, driver, plate, seal and reference and presses Enter, all
// from the keyboard; the figure is the median (and the slowest) of the
// check-ins after one warm-up. For scale, the same run measures the office's
// own "Move Trailer" from its card to the map, the usual way of placing a
// trailer. Target: a check-in well under the 30 s a guard has.
//   DBUS_SESSION_BUS_ADDRESS=disabled: node bench/gate/checkin.mjs [check-ins]
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from '../../page/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 8);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const stand = await startStand();
const browser = await launchBrowser();
try {
  const { organizationId, accounts } = parseDemo(stand.admin(['demo']));
  const guard = (await enterAsNewDevice(browser, stand, organizationId, accounts.get('switcher_driver')))
    .page;
  const office = (await enterAsNewDevice(browser, stand, organizationId, accounts.get('admin'))).page;
  await guard.getByText('Yard Management Dashboard').waitFor();
  await office.getByText('Yard Management Dashboard').waitFor();
  await office.getByRole('status', { name: /^Live:/ }).waitFor();
  await guard.getByRole('tab', { name: 'Gate', exact: true }).click();
  const form = guard.getByRole('form', { name: 'Check in a trailer' });
  const onMap = (unit) => office.locator('[data-position-id] .trailer-block', { hasText: unit });

  const checkIns = [];
  for (let i = 0; i < runs + 1; i += 1) {
    const unit = `TR-B${100 + i}`;
    await form.getByLabel('Trailer number').fill('TR-');
    await form.getByLabel('Trailer number').focus();
    await guard.keyboard.press('End');
    const start = performance.now();
    await guard.keyboard.type(unit.slice(3));
    await guard.keyboard.press('Tab');
    await guard.keyboard.press('Space');
    for (const value of ['Blue Line Haulage', 'Sam Ortiz', 'KX-552', `S-${i}`, `BOL-${i}`]) {
      await guard.keyboard.press('Tab');
      await guard.keyboard.type(value);
    }
    await guard.keyboard.press('Enter');
    await onMap(unit).waitFor();
    if (i > 0) checkIns.push(performance.now() - start);
  }

  // The office places a trailer with its card's Move Trailer, to the same map.
  const moves = [];
  for (let i = 0; i < runs + 1; i += 1) {
    const card = office.getByRole('article', { name: `TR-B${100 + i}`, exact: true });
    const move = card.getByRole('combobox', { name: 'Move Trailer' });
    const spot = (await move.locator('option').allTextContents()).find((text) =>
      / - parking - Open$/.test(text),
    );
    const name = spot.split(' - ')[0];
    const start = performance.now();
    await move.selectOption({ label: spot });
    await card.getByRole('button', { name: 'Move Trailer' }).click();
    await office
      .locator('[data-position-id]')
      .filter({ hasText: name })
      .locator('.trailer-block', { hasText: `TR-B${100 + i}` })
      .waitFor();
    if (i > 0) moves.push(performance.now() - start);
  }

  const line = (label, values) =>
    console.log(
      `${label.padEnd(58)} median ${median(values).toFixed(0).padStart(5)} ms  slowest ${Math.max(...values)
        .toFixed(0)
        .padStart(5)} ms`,
    );
  line('check-in from the first key to the trailer on the office map', checkIns);
  line('Move Trailer from the card to the trailer on the map', moves);
  console.log(`${'check-in / card move'.padEnd(58)} ${(median(checkIns) / median(moves)).toFixed(1)} x`);
} finally {
  await browser.close();
  await stand.stop();
}
