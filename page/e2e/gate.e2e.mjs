// The gate end to end: the built page in Chromium against a real
// trellik-server with the demo organization. The office checks a new trailer
// in with the keyboard alone onto the suggested spot; it shows on the map and
// in the gate log of a switcher's screen. The office then checks it out with
// another seal (asked to confirm), and the switcher's log and the Gate Log
// report show the closed visit.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/gate.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves pictures of the Gate tab (800 and 1,280 px
// wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let demoOrganization;
let demoAccounts;
const opened = [];

/** What another screen may take to show a change: the feed, the coalescing window and the re-read. */
const SHOWS_WITHIN_MS = 3000;

async function enterDashboard(account) {
  const { context, page } = await enterAsNewDevice(browser, stand, demoOrganization, account);
  opened.push(context);
  await page.getByText('Yard Management Dashboard').waitFor();
  return page;
}

const tab = (page, name) => page.getByRole('tab', { name, exact: true }).click();
const logRows = (page) => page.locator('table.gate-log tbody tr');

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ organizationId: demoOrganization, accounts: demoAccounts } = parseDemo(stand.admin(['demo'])));
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

describe('the gate', () => {
  test('a truck checked in and out shows on the map, in every gate log and in the report', async () => {
    const office = await enterDashboard(demoAccounts.get('admin'));
    const switcher = await enterDashboard(demoAccounts.get('switcher_driver'));
    await tab(office, 'Gate');
    await tab(switcher, 'Gate');

    // Check in with the keyboard alone: the number, "Add as a new trailer", the gate's fields, Enter.
    const checkIn = office.getByRole('form', { name: 'Check in a trailer' });
    const spot = checkIn.getByRole('combobox', { name: 'Spot' });
    const suggested = (await spot.locator('option:checked').textContent()).replace(' (suggested)', '');
    assert.notEqual(suggested, 'No spot (park later)', 'an open spot is suggested');
    await checkIn.getByLabel('Trailer number').focus();
    await office.keyboard.press('End');
    await office.keyboard.type('GATE-1');
    await checkIn
      .getByText('No trailer numbered TR-GATE-1: tick "Add as a new trailer" to add it.')
      .waitFor();
    await office.keyboard.press('Tab');
    await office.keyboard.press('Space');
    for (const value of ['Blue Line Haulage', 'Sam Ortiz', 'KX-552', 'S-100', 'BOL-7781']) {
      await office.keyboard.press('Tab');
      await office.keyboard.type(value);
    }
    await office.keyboard.press('Enter');
    await office.getByText(`TR-GATE-1 checked in on ${suggested}.`, { exact: true }).waitFor();
    // Focus is back on the number for the next truck.
    await office.locator('#gate-unit:focus').waitFor();

    // The switcher's gate log shows the arrival by itself.
    const arrival = logRows(switcher).filter({ hasText: 'TR-GATE-1' });
    await arrival.waitFor({ timeout: SHOWS_WITHIN_MS });
    assert.match(
      await arrival.textContent(),
      /InTR-GATE-1Blue Line HaulageSam OrtizKX-552S-100BOL-7781Not checkedAdam Admin/,
    );

    // On the map, on the suggested spot; the card says when it arrived and with whom.
    await tab(office, 'Yard');
    await office
      .locator('[data-position-id]')
      .filter({ hasText: suggested })
      .locator('.trailer-block', { hasText: 'TR-GATE-1' })
      .waitFor();
    await office
      .getByRole('article', { name: 'TR-GATE-1', exact: true })
      .getByText(/^Arrived .* with Blue Line Haulage$/)
      .waitFor();
    await tab(office, 'Trailer List');
    await office
      .getByRole('row')
      .filter({ hasText: 'TR-GATE-1' })
      .getByText(/^Arrived .* with Blue Line Haulage$/)
      .waitFor();

    // Check out with another seal: confirmation first.
    await tab(office, 'Gate');
    const checkOut = office.getByRole('form', { name: 'Check out a trailer' });
    await checkOut.getByRole('combobox', { name: 'Trailer' }).selectOption({ label: 'TR-GATE-1' });
    assert.equal((await checkOut.getByLabel('Arrival seal').textContent()).trim(), 'S-100');
    await checkOut.getByLabel('Carrier').fill('Red Road Freight');
    await checkOut.getByLabel('Departure seal').fill('S-200');
    await checkOut.getByRole('button', { name: 'Check Out' }).click();
    const confirm = checkOut.getByRole('alertdialog', { name: 'Confirm the seal' });
    await confirm
      .getByText('The departure seal S-200 differs from the arrival seal S-100.', { exact: false })
      .waitFor();
    await confirm.getByRole('button', { name: 'Confirm Seal and Check Out' }).click();
    await office.getByText('TR-GATE-1 checked out of the yard.', { exact: true }).waitFor();

    const departure = logRows(switcher).filter({ hasText: 'Red Road Freight' });
    await departure.waitFor({ timeout: SHOWS_WITHIN_MS });
    assert.match(await departure.textContent(), /OutTR-GATE-1Red Road Freight.*S-200/);
    assert.equal(await logRows(switcher).filter({ hasText: 'TR-GATE-1' }).count(), 2);
    // The visit is closed: the trailer is no longer offered for check-out.
    assert.equal(
      await checkOut
        .getByRole('combobox', { name: 'Trailer' })
        .locator('option', { hasText: 'TR-GATE-1' })
        .count(),
      0,
    );

    // The Gate Log report lists both crossings.
    await tab(office, 'Reports');
    await office.getByLabel('Report').selectOption({ label: 'Gate Log' });
    await office.getByRole('heading', { name: 'Trellik — Gate Log' }).waitFor();
    const reportRows = office.locator('.report-paper tbody tr').filter({ hasText: 'TR-GATE-1' });
    await reportRows.first().waitFor();
    const texts = await reportRows.allTextContents();
    assert.equal(texts.length, 2);
    assert.match(texts[0], /OutTR-GATE-1Red Road Freight.*S-200/);
    assert.match(texts[1], /InTR-GATE-1Blue Line HaulageSam OrtizKX-552S-100BOL-7781Not checked/);

    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await tab(office, 'Gate');
      await office
        .getByRole('form', { name: 'Check in a trailer' })
        .getByLabel('Trailer number')
        .fill('TR-10');
      await checkOut.getByRole('combobox', { name: 'Trailer' }).selectOption({ index: 1 });
      await checkOut
        .getByLabel('Carrier')
        .fill('A carrier with a rather long name, Ltd. & Sons International');
      await checkOut.getByLabel('Departure seal').fill('SEAL-000000000000000000000000000000001');
      await checkOut.getByRole('button', { name: 'Check Out' }).click();
      for (const width of [800, 1280]) {
        for (const theme of ['light', 'dark']) {
          await office.setViewportSize({ width, height: 900 });
          const dark = (await office.getByRole('button', { name: 'Light theme' }).count()) > 0;
          if ((theme === 'dark') !== dark)
            await office.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
          await office.screenshot({ path: join(shots, `gate-${width}-${theme}.png`), fullPage: true });
          await tab(office, 'Trailer List');
          await office.screenshot({ path: join(shots, `gate-trailer-list-${width}-${theme}.png`) });
          await tab(office, 'Gate');
        }
      }
    }
  });
});
