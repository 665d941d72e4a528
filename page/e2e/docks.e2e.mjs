// Dock schedule end to end: the built page in Chromium against a real
// trellik-server with the demo organization. An admin books a slot with the
// form and another by dragging on a door's row; a drag of a slot onto
// another slot shows refused before release and books nothing, one dragged
// to a free hour moves; a switcher's open Docks view shows each change live.
// A slot booked now for a trailer turns "At door" when the trailer is moved
// onto its door and "Done" when it leaves.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/docks.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of the Docks tab (800 and
// 1,280 px wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let organization;
let accounts;
let admin;
let switcher;
const opened = [];

async function enterDocks(account) {
  const { context, page } = await enterAsNewDevice(browser, stand, organization, account);
  opened.push(context);
  await page.getByText('Yard Management Dashboard').waitFor();
  await page.getByRole('status', { name: /^Live:/ }).waitFor();
  await page.getByRole('tab', { name: 'Docks', exact: true }).click();
  await page.getByRole('region', { name: 'Dock schedule' }).waitFor();
  await page.getByRole('button', { name: 'Next day' }).click();
  return page;
}

async function shoot(page, name) {
  const folder = process.env.TRELLIK_E2E_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  for (const width of [800, 1280]) {
    for (const theme of ['light', 'dark']) {
      await page.setViewportSize({ width, height: 900 });
      await page.evaluate((value) => {
        document.documentElement.dataset.theme = value;
      }, theme);
      await page.screenshot({ path: join(folder, `${name}-${width}-${theme}.png`), fullPage: true });
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'light';
  });
}

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ organizationId: organization, accounts } = parseDemo(stand.admin(['demo'])));
  admin = await enterDocks(accounts.get('admin'));
  switcher = await enterDocks(accounts.get('switcher_driver'));
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

describe('dock schedule', () => {
  test('a slot booked with the form shows on the admin’s and, live, on the switcher’s view', async () => {
    const form = admin.getByRole('form', { name: 'Book a slot' });
    await form.getByLabel('Start').fill('10:00');
    await form.getByLabel('End').fill('11:00');
    await form.getByLabel('Carrier').fill('Blue Line Haulage');
    await form.getByLabel('Reference').fill('PO-4471');
    await form.getByRole('button', { name: 'Book Slot' }).click();
    await admin.getByText(/^Slot booked on .*, 10:00–11:00\.$/).waitFor();
    await admin.getByRole('button', { name: /10:00 to 11:00, Blue Line Haulage, PO-4471, Booked/ }).waitFor();
    await switcher
      .getByRole('button', { name: /10:00 to 11:00, Blue Line Haulage, PO-4471, Booked/ })
      .waitFor({ timeout: 3000 });
    await shoot(admin, 'docks-tab');
  });

  test('dragging on a door’s row opens the form for that time; a slot dragged onto another is refused before release', async () => {
    const row = admin.locator('.docks-row').first();
    const hourWidth = (await admin.locator('.docks-hour').first().boundingBox()).width;
    await admin.getByRole('region', { name: 'Dock schedule' }).evaluate((grid) => {
      grid.scrollLeft = 9 * grid.querySelector('.docks-hour').getBoundingClientRect().width;
    });
    const box = await row.boundingBox();
    const x = (hours) => box.x + hours * hourWidth;
    const y = box.y + box.height / 2;
    // Book 13:00–14:30 by dragging.
    await admin.mouse.move(x(13) + 2, y);
    await admin.mouse.down();
    await admin.mouse.move(x(14), y, { steps: 4 });
    await admin.mouse.move(x(14.5), y, { steps: 4 });
    await admin.mouse.up();
    const form = admin.getByRole('form', { name: 'Book a slot' });
    assert.equal(await form.getByLabel('Start').inputValue(), '13:00');
    assert.equal(await form.getByLabel('End').inputValue(), '14:30');
    await form.getByLabel('Carrier').fill('Red Arrow');
    await form.getByLabel('Reference').fill('BOL-9');
    await form.getByRole('button', { name: 'Book Slot' }).click();
    const red = admin.getByRole('button', { name: /13:00 to 14:30, Red Arrow/ });
    await red.waitFor();

    // The first door's 10:00 slot dragged onto the Red Arrow slot.
    const blue = admin.getByRole('button', { name: /10:00 to 11:00, Blue Line Haulage/ });
    const blueBox = await blue.boundingBox();
    const redRowBox = await red.boundingBox();
    await admin.mouse.move(blueBox.x + 10, blueBox.y + blueBox.height / 2);
    await admin.mouse.down();
    await admin.mouse.move(blueBox.x + 10 + 3.5 * hourWidth, redRowBox.y + redRowBox.height / 2, {
      steps: 6,
    });
    const draft = admin.locator('.dock-draft');
    await draft.waitFor();
    assert.equal(await draft.getAttribute('data-refused'), 'true');
    if (process.env.TRELLIK_E2E_SHOTS) {
      await admin.screenshot({
        path: join(process.env.TRELLIK_E2E_SHOTS, 'docks-refused-drop-1280-light.png'),
      });
    }
    await admin.mouse.up();
    await admin.getByText(/is already booked then \(Red Arrow\)\. Choose another time or door\.$/).waitFor();
    await admin.getByRole('button', { name: /10:00 to 11:00, Blue Line Haulage/ }).waitFor();

    // The same slot dragged two hours later, where the door is free: moved, on both pages.
    await admin.mouse.move(blueBox.x + 10, blueBox.y + blueBox.height / 2);
    await admin.mouse.down();
    await admin.mouse.move(blueBox.x + 10 + 2 * hourWidth, blueBox.y + blueBox.height / 2, { steps: 6 });
    assert.equal(await draft.getAttribute('data-refused'), 'false');
    await admin.mouse.up();
    await admin.getByText(/^Slot moved to .*, 12:00–13:00\.$/).waitFor();
    await switcher
      .getByRole('button', { name: /12:00 to 13:00, Blue Line Haulage/ })
      .waitFor({ timeout: 3000 });
  });

  test('the slot’s trailer moved onto its door marks it at the door, and leaving marks it done, live', async () => {
    const two = (n) => String(n).padStart(2, '0');
    const start = new Date(Math.floor(Date.now() / 900_000) * 900_000);
    const end = new Date(start.getTime() + 3_600_000);
    const clock = (d) => `${two(d.getHours())}:${two(d.getMinutes())}`;
    await admin.getByRole('button', { name: 'Today' }).click();
    await switcher.getByRole('button', { name: 'Today' }).click();
    const form = admin.getByRole('form', { name: 'Book a slot' });
    await form.getByLabel('Door').selectOption({ label: 'Dock 2' });
    await form.getByLabel('Start').fill(clock(start));
    await form.getByLabel('End').fill(clock(end));
    await form.getByLabel('Carrier').fill('Green Freight');
    await form.getByLabel('Reference').fill('LD-55');
    await form.getByLabel('Trailer').selectOption({ label: 'TR-101' });
    await form.getByRole('button', { name: 'Book Slot' }).click();
    const slot = (status) => new RegExp(`Dock 2, ${clock(start)} to .*Green Freight, LD-55, ${status}`);
    await switcher.getByRole('button', { name: slot('Booked') }).waitFor({ timeout: 3000 });

    await admin.getByRole('tab', { name: 'Yard', exact: true }).click();
    const card = admin.getByRole('article', { name: 'TR-101', exact: true });
    await card
      .getByRole('combobox', { name: 'Move Trailer' })
      .selectOption({ label: 'Dock 2 - dock - Open' });
    await card.getByRole('button', { name: 'Move Trailer' }).click();
    await switcher.getByRole('button', { name: slot('At door') }).waitFor({ timeout: 3000 });
    await card
      .getByRole('combobox', { name: 'Move Trailer' })
      .selectOption({ label: 'P-001 - parking - Open' });
    await card.getByRole('button', { name: 'Move Trailer' }).click();
    await switcher.getByRole('button', { name: slot('Done') }).waitFor({ timeout: 3000 });
    await admin.getByRole('tab', { name: 'Docks', exact: true }).click();
    await admin.getByRole('button', { name: slot('Done') }).waitFor();
  });

  test('the Door Utilisation report counts the day’s booked and occupied hours of each door', async () => {
    await admin.getByRole('tab', { name: 'Reports', exact: true }).click();
    await admin.getByLabel('Report', { exact: true }).selectOption({ label: 'Door Utilisation' });
    await admin.getByRole('heading', { name: 'Trellik — Door Utilisation' }).waitFor();
    const today = new Date();
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    const row = admin.getByRole('row', { name: new RegExp(`^${key} Larkfield Yard Dock 2 `) });
    const cells = (await row.locator('td').allTextContents()).map((cell) => cell.trim());
    // The slot booked now for an hour; TR-101 stood on the door for a moment.
    assert.equal(cells[3], '1');
    assert.ok(Number(cells[5]) < 0.1, `Dock 2 occupied ${cells[5]} h`);
    await admin.getByRole('img', { name: /Larkfield Yard · Dock 2: \d+% booked, \d+% occupied/ }).waitFor();
    await shoot(admin, 'door-utilisation');
  });
});
