// Switcher tasks end to end: the built page in Chromium against a real
// trellik-server. The office (an admin of the demo organization) requests a
// move from a trailer card, picking the target on the map; the switcher's
// screen shows the task through the live feed with a notice, without a
// reload; the switcher starts it and drags the trailer onto the target on
// the map, and both screens show the task done.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/tasks.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of both screens (800,
// 1,280 and 1,600 px wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let organizationId;
let accounts;
const opened = [];

/** What another person's change may take to show: the feed's delivery, the coalescing window and the re-read. */
const SHOWS_WITHIN_MS = 3000;

async function enterDashboard(account) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, account);
  opened.push(context);
  await page.getByText('Yard Management Dashboard').waitFor();
  await page
    .getByRole('status', { name: /^Live:/ })
    .filter({ hasText: 'Live' })
    .waitFor();
  return page;
}

/** With TRELLIK_E2E_SHOTS set: each screen at 800, 1,280 and 1,600 px, light and dark, then back to light at 1,280. */
async function shoot(stage, pages) {
  const shots = process.env.TRELLIK_E2E_SHOTS;
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const [name, page] of Object.entries(pages)) {
    for (const width of [800, 1280, 1600]) {
      for (const theme of ['light', 'dark']) {
        await page.setViewportSize({ width, height: 900 });
        await setTheme(page, theme);
        await page.screenshot({ path: join(shots, `tasks-${stage}-${name}-${width}-${theme}.png`) });
        await page
          .locator('.yard-with-tasks')
          .screenshot({ path: join(shots, `tasks-${stage}-${name}-${width}-${theme}-map.png`) });
      }
    }
    await setTheme(page, 'light');
    await page.setViewportSize({ width: 1280, height: 900 });
  }
}

async function setTheme(page, theme) {
  const dark = (await page.getByRole('button', { name: 'Light theme' }).count()) > 0;
  if ((theme === 'dark') !== dark) await page.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
}

const panel = (page) => page.getByRole('region', { name: /^(Yard Tasks|My Tasks)$/ });
const taskRow = (page, sentence) =>
  panel(page)
    .locator('li.task')
    .filter({ has: page.locator('.task-sentence', { hasText: sentence }) });

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ organizationId, accounts } = parseDemo(stand.admin(['demo'])));
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

describe('switcher tasks', () => {
  test('the office requests a move, the switcher sees it live, starts it and drags the trailer: both see it done', async () => {
    const office = await enterDashboard(accounts.get('admin'));
    const switcher = await enterDashboard(accounts.get('switcher_driver'));
    await panel(switcher).getByText('No tasks for you in this yard.').waitFor();

    // The office: "Request move" on TR-101's card, the target picked on the map.
    await office
      .getByRole('article', { name: 'TR-101', exact: true })
      .getByRole('button', { name: 'Request move' })
      .click();
    const form = office.getByRole('form', { name: 'Request move' });
    await form.getByRole('combobox', { name: 'Priority' }).selectOption('urgent');
    await form
      .getByRole('textbox', { name: 'Note (optional)' })
      .fill(
        'Reefer plugged in at the far end of the row; read the seal number back to the office on channel 4 before unhooking',
      );
    await form.getByRole('button', { name: 'Pick on map' }).click();
    const open = office.locator('.map-spot--open.map-spot--parking').first();
    const targetId = await open.getAttribute('data-position-id');
    await open.scrollIntoViewIfNeeded();
    await open.click();
    const targetName = (
      await form.getByRole('combobox', { name: 'Target' }).locator('option:checked').textContent()
    ).trim();
    assert.notEqual(targetName, 'Select target spot', 'the press on the map picked the target');
    await form.getByRole('button', { name: 'Send request' }).click();
    await panel(office).getByText(`Move requested for TR-101 to ${targetName}.`).waitFor();
    const sentence = new RegExp(`^Move TR-101 from \\S+ to ${targetName}\\.$`);
    await panel(office).locator('.task-sentence').filter({ hasText: sentence }).waitFor();

    // The switcher: the task and its notice arrive through the live feed.
    await panel(switcher)
      .locator('.task-notice')
      .filter({ hasText: `New urgent task: Move TR-101` })
      .waitFor({ timeout: SHOWS_WITHIN_MS });
    const row = taskRow(switcher, sentence);
    await row
      .getByText(
        'Note: Reefer plugged in at the far end of the row; read the seal number back to the office on channel 4 before unhooking',
      )
      .waitFor();
    await row.getByRole('button', { name: 'Start' }).click();
    await panel(switcher)
      .getByText(/^Task started\. Move TR-101/)
      .waitFor();
    await row.getByText('Started', { exact: true }).waitFor();
    // The target is outlined on the switcher's map, with an arrow from the trailer.
    const target = switcher.locator(`[data-position-id="${targetId}"]`);
    await switcher.locator(`[data-position-id="${targetId}"].map-spot--task-target`).waitFor();
    assert.equal(await switcher.locator('.task-arrow--mine').count(), 1);
    // The office sees who took it.
    await taskRow(office, sentence)
      .getByText(/started by /)
      .waitFor({ timeout: SHOWS_WITHIN_MS });
    await shoot('started', { office, switcher });

    // The switcher drags TR-101 onto the target.
    const block = switcher.getByRole('button', { name: /^Select TR-101;/ });
    await block.scrollIntoViewIfNeeded();
    const from = await block.boundingBox();
    await target.scrollIntoViewIfNeeded();
    const to = await target.boundingBox();
    const fromNow = await block.boundingBox();
    await switcher.mouse.move(fromNow.x + fromNow.width / 2, fromNow.y + fromNow.height / 2);
    await switcher.mouse.down();
    await switcher.mouse.move((fromNow.x + to.x) / 2, (fromNow.y + to.y) / 2, { steps: 6 });
    await switcher.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 6 });
    await switcher.mouse.up();
    assert.ok(from, 'the trailer block was on the map');
    await switcher
      .locator('.trailer-operations > .status-line')
      .getByText(`TR-101 moved to ${targetName}.`, { exact: true })
      .waitFor();

    // Both screens: the task has left the queue and shows as done.
    for (const page of [switcher, office]) {
      const recent = panel(page).locator('.task-list--recent li').filter({ hasText: `TR-101` });
      await recent.getByText('Done', { exact: true }).waitFor({ timeout: SHOWS_WITHIN_MS });
      assert.equal(
        await taskRow(page, sentence).locator('.task-sentence').count(),
        0,
        'no longer among the open tasks',
      );
    }
    await panel(office).getByText('No open tasks in this yard.').waitFor();

    await shoot('done', { office, switcher });

    // The office's Switcher Tasks report counts the task under the switcher who did it.
    await office.getByRole('tab', { name: 'Reports', exact: true }).click();
    await office.getByLabel('Report').selectOption({ label: 'Switcher Tasks' });
    await office.getByRole('heading', { name: 'Trellik — Switcher Tasks' }).waitFor();
    const reportRow = office.getByRole('row').filter({ hasText: 'Sam Switcher' });
    await reportRow.getByRole('cell', { name: 'Move', exact: true }).waitFor();
    assert.equal(await reportRow.getByRole('cell').nth(2).textContent(), '1');
    await office.getByRole('figure', { name: 'Median work by switcher (minutes)' }).waitFor();
  });
});
