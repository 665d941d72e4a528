// Live yard end to end: the built page in Chromium against a real
// trellik-server. Two signed-in dashboards of the demo organization (the
// office and a switcher); a move, an assignment, a new customer and its
// activity record made on the office's screen appear on the switcher's
// without anyone there doing anything. A dashboard of another organization,
// also live, reads nothing meanwhile. A trailer drag in progress outlasts a
// live re-read, and its drop on a spot taken meanwhile is refused.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/live.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of the header's live mark
// (800 and 1,280 px wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let demoOrganization;
let demoAccounts;
let office;
let switcher;
const opened = [];

/** What another person's change may take to show: the feed's delivery, the coalescing window and the re-read. */
const SHOWS_WITHIN_MS = 3000;

/** Signs in, has the device approved from the command line, and opens the dashboard. */
async function enterDashboard(organizationId, account) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, account);
  opened.push(context);
  await page.getByText('Yard Management Dashboard').waitFor();
  await liveMark(page, 'Live').waitFor();
  return page;
}

const liveMark = (page, label) => page.getByRole('status', { name: new RegExp(`^${label}:`) });
const card = (page, unit) => page.getByRole('article', { name: unit, exact: true });
const mainMessage = (page, text) =>
  page.locator('.trailer-operations > .status-line').getByText(text, { exact: true });
const tab = (page, name) => page.getByRole('tab', { name, exact: true }).click();

async function cardWhere(page, unit) {
  return (await card(page, unit).locator('.trailer-card-header p').textContent()).trim();
}

/** Waits until `read()` gives `expected`; fails with the last value after the live deadline. */
async function shows(read, expected, what) {
  const deadline = Date.now() + SHOWS_WITHIN_MS;
  for (;;) {
    const value = await read();
    if (value === expected) return;
    assert.ok(
      Date.now() < deadline,
      `${what}: still ${JSON.stringify(value)}, expected ${JSON.stringify(expected)}`,
    );
    await new Promise((done) => setTimeout(done, 50));
  }
}

/** Counts the page's reads and calls to the backend (the change feed itself not counted). */
function countBackendRequests(page) {
  const seen = [];
  page.on('request', (request) => {
    const url = request.url();
    if (
      url.startsWith(stand.backendUrl) &&
      !url.includes('/live/v1/changes') &&
      request.method() !== 'OPTIONS'
    )
      seen.push(url);
  });
  return seen;
}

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

describe('live yard', () => {
  test("one organization's changes appear on its other screens and nowhere else", async () => {
    const otherOrganization = stand.admin(['org', 'create', '--name', 'Harbour Haulage']);
    const otherAccount = {
      role: 'admin',
      email: 'office@harbour.example',
      password: 'harbour-office-pass-17',
    };
    stand.admin(
      [
        'user',
        'add',
        '--org',
        otherOrganization,
        '--email',
        otherAccount.email,
        '--name',
        'Hana Harbour',
        '--role',
        'admin',
      ],
      `${otherAccount.password}\n`,
    );

    // The other organization's screen first, so that its own first reads are over before counting starts.
    const elsewhere = await enterDashboard(otherOrganization, otherAccount);
    office = await enterDashboard(demoOrganization, demoAccounts.get('admin'));
    switcher = await enterDashboard(demoOrganization, demoAccounts.get('switcher_driver'));
    const elsewhereRequests = countBackendRequests(elsewhere);

    // A move from the office's card shows on the switcher's card and map.
    const mover = card(office, 'TR-103');
    const spot = (
      await mover.getByRole('combobox', { name: 'Move Trailer' }).locator('option').allTextContents()
    ).find((text) => / - parking - Open$/.test(text));
    assert.ok(spot, 'an open parking spot to move to');
    const spotName = spot.split(' - ')[0];
    await mover.getByRole('combobox', { name: 'Move Trailer' }).selectOption({ label: spot });
    await mover.getByRole('button', { name: 'Move Trailer' }).click();
    await mainMessage(office, `TR-103 moved to ${spotName}.`).waitFor();
    await shows(() => cardWhere(switcher, 'TR-103'), spotName, "the switcher's card of TR-103");
    await switcher
      .locator('[data-position-id]')
      .filter({ hasText: spotName })
      .locator('.trailer-block', { hasText: 'TR-103' })
      .waitFor({ timeout: SHOWS_WITHIN_MS });

    // An assignment.
    const trailer = card(office, 'TR-101');
    await trailer
      .getByRole('combobox', { name: 'Customer', exact: true })
      .selectOption({ label: 'Blue River Paper' });
    await trailer.getByRole('combobox', { name: 'Driver' }).selectOption({ label: 'Dana Driver' });
    await trailer.getByRole('combobox', { name: 'Load Status' }).selectOption('loaded');
    await trailer.getByRole('button', { name: 'Assign Customer' }).click();
    await mainMessage(office, 'TR-101 assigned and remains in the yard.').waitFor();
    await card(switcher, 'TR-101').getByText('Active Assignment').waitFor({ timeout: SHOWS_WITHIN_MS });
    assert.match(await card(switcher, 'TR-101').textContent(), /Customer: Blue River Paper/);

    // A new customer, and the activity record it leaves, while the switcher looks at the activity log.
    await tab(switcher, 'Activity');
    await switcher
      .getByText('Adam Admin assigned TR-101 to Blue River Paper with driver Dana Driver as loaded.')
      .waitFor();
    await tab(office, 'Customers');
    await office.getByLabel('Customer name').fill('Northgate Timber');
    await office.getByRole('button', { name: 'Add Customer' }).click();
    await office.getByRole('cell', { name: 'Northgate Timber', exact: true }).waitFor();
    await switcher
      .getByText('Adam Admin added customer Northgate Timber.')
      .waitFor({ timeout: SHOWS_WITHIN_MS });
    // The Customers tab reads nothing when shown: the list came with the change.
    await tab(switcher, 'Customers');
    await switcher.getByRole('cell', { name: 'Northgate Timber', exact: true }).waitFor({ timeout: 500 });

    // The other organization's dashboard heard of none of it.
    await new Promise((done) => setTimeout(done, 500));
    assert.deepEqual(elsewhereRequests, []);
    await liveMark(elsewhere, 'Live').waitFor();

    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await tab(switcher, 'Yard');
      for (const width of [800, 1280]) {
        for (const theme of ['light', 'dark']) {
          await switcher.setViewportSize({ width, height: 700 });
          const dark = (await switcher.getByRole('button', { name: 'Light theme' }).count()) > 0;
          if ((theme === 'dark') !== dark)
            await switcher.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
          await switcher.screenshot({ path: join(shots, `live-${width}-${theme}.png`) });
        }
      }
    }
  });

  test('a drag outlasts a live re-read, and its drop on a spot taken meanwhile is refused', async () => {
    await tab(switcher, 'Yard');
    await tab(office, 'Yard');
    const taker = card(office, 'TR-102');
    const spot = (
      await taker.getByRole('combobox', { name: 'Move Trailer' }).locator('option').allTextContents()
    ).find((text) => / - parking - Open$/.test(text));
    const spotName = spot.split(' - ')[0];
    const block = switcher.getByRole('button', { name: /^Select TR-104;/ });
    await block.scrollIntoViewIfNeeded();
    const from = await block.boundingBox();
    const target = switcher
      .locator('[data-position-id]')
      .filter({ hasText: new RegExp(`^${spotName}`) })
      .first();
    const to = await target.boundingBox();
    await switcher.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await switcher.mouse.down();
    await switcher.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 6 });

    // The office takes the spot while the switcher still holds the trailer.
    await taker.getByRole('combobox', { name: 'Move Trailer' }).selectOption({ label: spot });
    await taker.getByRole('button', { name: 'Move Trailer' }).click();
    await mainMessage(office, `TR-102 moved to ${spotName}.`).waitFor();
    await new Promise((done) => setTimeout(done, 1000));
    assert.equal(await switcher.locator('.trailer-drag-preview').count(), 1, 'the drag is still in progress');

    await switcher.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 6 });
    await switcher.mouse.up();
    await mainMessage(switcher, `${spotName} is already taken. Choose an open spot.`).waitFor();
    // Once the drag is over the held re-read shows who took the spot.
    await target.locator('.trailer-block', { hasText: 'TR-102' }).waitFor({ timeout: SHOWS_WITHIN_MS });
  });
});
