// The layout editor end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization, whose primary yard
// carries the built-in layout. The system owner drags, resizes and rotates
// a position and saves; a manager's dashboard then shows the saved geometry
// and no editor. The owner creates a row of 10 on the second yard, turns the
// row, deletes a spot, and finds every change in the activity log. A new
// organization adds its first yard and installs the built-in layout there.
// TRELLIK_E2E_SHOTS=folder keeps screenshots of the map to look at.
//
// Run: node --test page/e2e/layout.e2e.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let organizationId;
let accounts;
const opened = [];
const shots = process.env.TRELLIK_E2E_SHOTS;

async function enterDashboard(role) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role));
  opened.push(context);
  await page.getByRole('tab', { name: 'Yard', exact: true }).waitFor();
  return page;
}

/** The outer box of the named position: left, top, width, height and its rotation. */
function boxOf(page, name) {
  return page.locator('.map-position').filter({ has: page.locator(`[data-position-id]`, { hasText: name }) }).first();
}

async function geometry(page, name) {
  return boxOf(page, name).evaluate((element) => ({
    left: parseFloat(element.style.left),
    top: parseFloat(element.style.top),
    width: parseFloat(element.style.width),
    height: parseFloat(element.style.height),
    transform: element.firstElementChild.style.transform,
  }));
}

/** Where the named position's turned box is drawn, in screen pixels from the canvas's corner. */
async function drawnOnCanvas(page, name) {
  return boxOf(page, name).evaluate((element) => {
    const canvas = element.closest('[data-testid="map-canvas"]').getBoundingClientRect();
    const box = element.firstElementChild.getBoundingClientRect();
    return { x: box.x - canvas.x, y: box.y - canvas.y, width: box.width, height: box.height };
  });
}

/** Presses on the box and moves the pointer by (dx, dy) screen pixels. */
async function dragBy(page, locator, dx, dy) {
  await locator.scrollIntoViewIfNeeded();
  const rect = await locator.boundingBox();
  const x = rect.x + Math.min(20, rect.width / 2);
  const y = rect.y + Math.min(20, rect.height / 2);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i += 1) await page.mouse.move(x + (dx * i) / 5, y + (dy * i) / 5);
  await page.mouse.up();
}

async function shoot(page, name) {
  if (!shots) return;
  for (const width of [1280, 800]) {
    await page.setViewportSize({ width, height: 900 });
    await page.getByRole('region', { name: 'Yard Map' }).screenshot({ path: `${shots}/${name}-${width}.png` });
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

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

describe('layout editor with the demo organization', () => {
  let owner;

  test('the system owner moves, resizes and rotates a position and saves; a manager sees it and no editor', async () => {
    owner = await enterDashboard('system_owner');
    await owner.getByRole('button', { name: 'Fit Yard' }).click();
    await shoot(owner, 'builtin-layout');
    assert.equal(await owner.getByRole('button', { name: 'Install Larkfield Yard Layout' }).count(), 0);

    await owner.getByRole('button', { name: 'Reset' }).click();
    await owner.getByRole('button', { name: 'Edit Yard Layout' }).click();
    await owner.getByText('Yard Layout Editor').waitFor();
    const before = await geometry(owner, 'P-020');
    await dragBy(owner, boxOf(owner, 'P-020'), 40, 30);
    const moved = await geometry(owner, 'P-020');
    assert.deepEqual([moved.left, moved.top], [before.left + 40, before.top + 30]);

    await dragBy(owner, owner.getByRole('button', { name: 'RESIZE' }), 25, 15);
    await owner.getByRole('button', { name: 'Rotate clockwise' }).click();
    await owner.getByRole('button', { name: 'Rotate clockwise' }).click();
    await shoot(owner, 'editor-selected');
    await owner.getByRole('button', { name: 'Save Layout' }).click();
    await owner.getByText('Yard layout saved successfully.').waitFor();
    const saved = await geometry(owner, 'P-020');
    assert.deepEqual(saved, {
      left: before.left + 40,
      top: before.top + 30,
      width: before.width + 25,
      height: before.height + 15,
      transform: 'rotate(2deg)',
    });

    const admin = await enterDashboard('admin');
    assert.deepEqual(await geometry(admin, 'P-020'), saved);
    assert.equal(await admin.getByRole('button', { name: 'Edit Yard Layout' }).count(), 0);
  });

  test('a row of 10 on the second yard, turned; a spot deleted; each change in the activity log', async () => {
    await owner.getByRole('combobox', { name: 'Current yard' }).selectOption({ label: 'North Overflow Yard' });
    await owner.getByText('N-1', { exact: true }).waitFor();
    await owner.getByRole('button', { name: 'Edit Yard Layout' }).click();
    await owner.getByRole('button', { name: 'Add Position' }).click();
    await owner.getByRole('button', { name: 'Parking Row' }).click();
    await owner.getByLabel('Position Prefix').fill('B-');
    await owner.getByRole('button', { name: 'Create Parking Row' }).click();
    await owner.getByText('10 parking spaces created successfully in B-001-010.').waitFor({ timeout: 30_000 });

    await dragBy(owner, boxOf(owner, 'B-004'), 0, 0);
    await owner.getByRole('button', { name: 'SELECT ROW' }).click();
    await owner.getByText('Selected parking row B-001-010.').waitFor();
    const toolbar = owner.getByRole('toolbar', { name: 'Parking row tools' });
    for (let i = 0; i < 15; i += 1) await toolbar.getByRole('button', { name: 'Rotate clockwise' }).click();
    await shoot(owner, 'row-toolbar');
    // The selected row's members are drawn by transforms; deselected, each is drawn in the same place.
    const members = ['B-001', 'B-005', 'B-010'];
    const drawn = await Promise.all(members.map((name) => drawnOnCanvas(owner, name)));
    await owner.getByRole('button', { name: 'Deselect Row' }).click();
    assert.equal((await geometry(owner, 'B-010')).transform, 'rotate(15deg)');
    const settled = await Promise.all(members.map((name) => drawnOnCanvas(owner, name)));
    for (const [index, rect] of settled.entries()) {
      for (const key of ['x', 'y', 'width', 'height']) assert.ok(Math.abs(rect[key] - drawn[index][key]) < 0.5, `${key} of row member ${index}`);
    }
    await owner.getByRole('button', { name: 'Save Layout' }).click();
    await owner.getByText('Yard layout saved successfully.').waitFor();

    await owner.getByRole('button', { name: 'Edit Yard Layout' }).click();
    await dragBy(owner, boxOf(owner, 'B-010'), 0, 0);
    owner.once('dialog', (dialog) => dialog.accept());
    await owner.getByRole('button', { name: 'DELETE' }).click();
    await owner.getByText('B-010 deleted successfully.').waitFor();
    await owner.getByRole('button', { name: 'Exit Layout Editor' }).click();

    await owner.getByRole('tab', { name: 'Activity', exact: true }).click();
    for (const summary of [/saved the yard layout\./, /created B-001 as parking\./, /deleted B-010 from the yard\./]) {
      await owner.getByText(summary).first().waitFor();
    }
  });

  test('a new organization adds its first yard and installs the built-in layout on it: 47 parking spots and 3 docks', async () => {
    const organization = stand.admin(['org', 'create', '--name', 'Cedar Street Freight']);
    const account = { role: 'system_owner', email: 'owner@cedar.example', password: 'cedar street owner password' };
    stand.admin(['user', 'add', '--org', organization, '--email', account.email, '--name', 'Cora Cedar', '--role', 'system_owner'], `${account.password}\n`);
    // Only the demo organization approves its owner's first machine at once.
    const { context, page } = await enterAsNewDevice(browser, stand, organization, account, { approvedAtOnce: false });
    opened.push(context);
    await page.getByText('Add a yard').click();
    await page.getByLabel('Yard name').fill('Cedar Street Yard');
    await page.getByLabel('Address').fill('8 Cedar Street');
    await page.getByRole('button', { name: 'Add Yard' }).click();
    await page.getByText('Yard added. Select it to set up its map and positions.').waitFor();
    // The only yard is the primary yard, and it becomes current.
    await page.getByText('8 Cedar Street').waitFor();
    assert.equal(await page.locator('.map-viewport [data-position-id]').count(), 0);

    page.once('dialog', (dialog) => dialog.accept());
    await page.getByRole('button', { name: 'Install Larkfield Yard Layout' }).click();
    await page.getByText('Larkfield layout installed. Review occupied spots against the real yard before operating.').waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => document.querySelectorAll('.map-viewport [data-position-id]').length === 50);
    const parking = await page.locator('.map-viewport .map-spot--parking .spot-name').allTextContents();
    assert.deepEqual(parking, Array.from({ length: 47 }, (_, i) => `P-${String(i + 1).padStart(3, '0')}`));
    assert.equal(await page.locator('.map-viewport .map-spot--dock').count(), 3);
    // Installed, the yard carries the layout: the button is offered no more.
    assert.equal(await page.getByRole('button', { name: 'Install Larkfield Yard Layout' }).count(), 0);
    await shoot(page, 'installed-new-yard');

    await page.getByRole('tab', { name: 'Activity', exact: true }).click();
    await page.getByText('Cora Cedar saved the yard layout.', { exact: true }).waitFor();
  });
});
