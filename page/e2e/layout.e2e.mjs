// The layout editor end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization, whose primary yard
// carries the built-in layout. The system owner drags, resizes and rotates
// a position and saves; a manager's dashboard then shows the saved geometry
// and no editor. The owner creates a row of 10 on the second yard, turns the
// row, deletes a spot, and finds every change in the activity log. A new
// organization adds its first yard and installs the built-in layout there.
// The handles of a spot by the canvas's bottom edge stay on the canvas; the
// editor works from the keyboard alone; with a coarse pointer (a tablet)
// every control of the Yard tab is at least 44 px.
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

/**
 * A new machine for `role` on the Yard tab. The demo lets its system owner's
 * first machine in at once; every later one is approved like anyone's.
 */
let ownerEntered = false;
async function enterDashboard(role, contextOptions) {
  const approvedAtOnce = role === 'system_owner' && !ownerEntered;
  if (role === 'system_owner') ownerEntered = true;
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role), {
    contextOptions,
    approvedAtOnce,
  });
  opened.push(context);
  await page.getByRole('tab', { name: 'Yard', exact: true }).waitFor();
  return page;
}

/** The outer box of the named position: left, top, width, height and its rotation. */
function boxOf(page, name) {
  return page
    .locator('.map-position')
    .filter({ has: page.locator(`[data-position-id]`, { hasText: name }) })
    .first();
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

/**
 * Screenshots of the map section at 1,280 and 800 px. `viewportOnly` takes
 * the window as it is instead: a picture of a section taller than the window
 * is taken with the device emulation changed, which drops a touch context's
 * coarse pointer for the picture.
 */
async function shoot(page, name, { themes = ['light'], viewportOnly = false } = {}) {
  if (!shots) return;
  for (const theme of themes) {
    if (theme === 'dark') await page.getByRole('button', { name: 'Dark theme' }).click();
    const suffix = themes.length > 1 ? `-${theme}` : '';
    for (const width of [1280, 800]) {
      await page.setViewportSize({ width, height: 900 });
      const path = `${shots}/${name}${suffix}-${width}.png`;
      if (viewportOnly) await page.screenshot({ path });
      else await page.getByRole('region', { name: 'Yard Map' }).screenshot({ path });
    }
    if (theme === 'dark') await page.getByRole('button', { name: 'Light theme' }).click();
  }
  await page.setViewportSize({ width: 1280, height: 900 });
}

/** What has keyboard focus: its accessible label, else its text. */
function focusedLabel(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    return element ? (element.getAttribute('aria-label') || element.textContent || '').trim() : '';
  });
}

/** Presses Tab (or Shift+Tab) until the focused control's label matches; its label. */
async function tabTo(page, pattern, { backwards = false, limit = 250 } = {}) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press(backwards ? 'Shift+Tab' : 'Tab');
    const label = await focusedLabel(page);
    if (pattern.test(label)) return label;
  }
  throw new Error(`no control matching ${pattern} within ${limit} presses of Tab`);
}

/** Every visible control of the dashboard with its size on screen. */
function controlSizes(page) {
  return page.evaluate(() =>
    [
      ...document.querySelectorAll(
        ".dashboard :is(button, select, textarea, input, summary, [role='button'], [tabindex='0'])",
      ),
    ]
      .filter((element) => element.type !== 'file' && element.getClientRects().length > 0)
      .map((element) => {
        const rect = element.getBoundingClientRect();
        return {
          label: (element.getAttribute('aria-label') || element.textContent || element.tagName)
            .trim()
            .slice(0, 40),
          tag: element.tagName.toLowerCase(),
          width: Math.round(rect.width * 10) / 10,
          height: Math.round(rect.height * 10) / 10,
        };
      })
      .filter(({ width, height }) => width > 0 && height > 0),
  );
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
    await owner
      .getByRole('combobox', { name: 'Current yard' })
      .selectOption({ label: 'North Overflow Yard' });
    await owner.getByText('N-1', { exact: true }).waitFor();
    await owner.getByRole('button', { name: 'Edit Yard Layout' }).click();
    await owner.getByRole('button', { name: 'Add Position' }).click();
    await owner.getByRole('button', { name: 'Parking Row' }).click();
    await owner.getByLabel('Position Prefix').fill('B-');
    await owner.getByRole('button', { name: 'Create Parking Row' }).click();
    await owner
      .getByText('10 parking spaces created successfully in B-001-010.')
      .waitFor({ timeout: 30_000 });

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
      for (const key of ['x', 'y', 'width', 'height'])
        assert.ok(Math.abs(rect[key] - drawn[index][key]) < 0.5, `${key} of row member ${index}`);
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
    for (const summary of [
      /saved the yard layout\./,
      /created B-001 as parking\./,
      /deleted B-010 from the yard\./,
    ]) {
      await owner.getByText(summary).first().waitFor();
    }
  });

  test('a new organization adds its first yard and installs the built-in layout on it: 47 parking spots and 3 docks', async () => {
    const organization = stand.admin(['org', 'create', '--name', 'Cedar Street Freight']);
    const account = {
      role: 'system_owner',
      email: 'owner@cedar.example',
      password: 'cedar street owner password',
    };
    stand.admin(
      [
        'user',
        'add',
        '--org',
        organization,
        '--email',
        account.email,
        '--name',
        'Cora Cedar',
        '--role',
        'system_owner',
      ],
      `${account.password}\n`,
    );
    // Only the demo organization approves its owner's first machine at once.
    const { context, page } = await enterAsNewDevice(browser, stand, organization, account, {
      approvedAtOnce: false,
    });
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
    await page
      .getByText('Larkfield layout installed. Review occupied spots against the real yard before operating.')
      .waitFor({ timeout: 30_000 });
    await page.waitForFunction(
      () => document.querySelectorAll('.map-viewport [data-position-id]').length === 50,
    );
    const parking = await page.locator('.map-viewport .map-spot--parking .spot-name').allTextContents();
    assert.deepEqual(
      parking,
      Array.from({ length: 47 }, (_, i) => `P-${String(i + 1).padStart(3, '0')}`),
    );
    assert.equal(await page.locator('.map-viewport .map-spot--dock').count(), 3);
    // Installed, the yard carries the layout: the button is offered no more.
    assert.equal(await page.getByRole('button', { name: 'Install Larkfield Yard Layout' }).count(), 0);
    await shoot(page, 'installed-new-yard');

    await page.getByRole('tab', { name: 'Activity', exact: true }).click();
    await page.getByText('Cora Cedar saved the yard layout.', { exact: true }).waitFor();
  });
});

describe('the editor at the canvas edge, from the keyboard and on a tablet', () => {
  test('the handles of a Row C spot, which ends 60 units above the canvas bottom, stay on the canvas and work', async () => {
    const owner = await enterDashboard('system_owner');
    await owner.getByRole('button', { name: 'Edit Yard Layout' }).click();
    const spot = boxOf(owner, 'P-040');
    assert.deepEqual(await geometry(owner, 'P-040').then(({ top, height }) => top + height), 1540);
    await spot.scrollIntoViewIfNeeded();
    await spot.click({ position: { x: 45, y: 150 } });
    for (const name of [
      'MOVE',
      'Rotate counterclockwise',
      'Rotate clockwise',
      'DELETE',
      'RESIZE',
      'RENAME',
      'TYPE',
      'SELECT ROW',
      'REMOVE FROM ROW',
    ]) {
      const handle =
        name === 'MOVE'
          ? owner.locator('.editor-handle--tag')
          : owner.getByRole('button', { name, exact: true });
      await handle.scrollIntoViewIfNeeded();
      const where = await handle.evaluate((element) => {
        const rect = element.getBoundingClientRect();
        const canvas = element.closest('[data-testid="map-canvas"]').getBoundingClientRect();
        const top = document.elementFromPoint(rect.x + rect.width / 2, rect.y + rect.height / 2);
        return {
          onCanvas:
            rect.top >= canvas.top &&
            rect.bottom <= canvas.bottom &&
            rect.left >= canvas.left &&
            rect.right <= canvas.right,
          // A tag catches no pointer: what lies under it is the position.
          reachable: element.classList.contains('editor-handle--tag') || top === element,
        };
      });
      assert.deepEqual(where, { onCanvas: true, reachable: true }, name);
    }
    await shoot(owner, 'row-c-handles', { themes: ['light', 'dark'] });
    await owner.getByRole('button', { name: 'SELECT ROW' }).click();
    await owner.getByText('Selected parking row Row C.').waitFor();
    await shoot(owner, 'row-notice', { themes: ['light', 'dark'] });
    await owner.getByRole('button', { name: 'Add Position' }).click();
    await owner.getByRole('button', { name: 'Parking Row' }).click();
    await shoot(owner, 'add-panel', { themes: ['light', 'dark'] });
  });

  test('a keyboard-only editor change: a position moved and turned with keys, then saved', async () => {
    const owner = await enterDashboard('system_owner');
    const before = await geometry(owner, 'P-010');
    await tabTo(owner, /^Edit Yard Layout$/);
    await owner.keyboard.press('Enter');
    await owner.getByText('Yard Layout Editor').waitFor();
    await tabTo(owner, /^P-010, parking: /);
    for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'Shift+ArrowDown', ']'])
      await owner.keyboard.press(key);
    assert.match(await focusedLabel(owner), /^P-010, parking: /);
    await shoot(owner, 'editor-keyboard', { themes: ['light', 'dark'] });
    await tabTo(owner, /^Save Layout$/, { backwards: true });
    await owner.keyboard.press('Enter');
    await owner.getByText('Yard layout saved successfully.').waitFor();
    // The editor closed under the focus: it is on the editor button again, not lost to the page.
    assert.equal(await focusedLabel(owner), 'Edit Yard Layout');
    assert.deepEqual(await geometry(owner, 'P-010'), {
      ...before,
      left: before.left + 3,
      top: before.top + 10,
      transform: 'rotate(1deg)',
    });
    // With a fine pointer the desktop sizes stay: the zoom buttons are below 44 px.
    const reset = (await controlSizes(owner)).find(({ label }) => label === 'Reset');
    assert.ok(reset.height < 44, `Reset is ${reset.height} px high with a fine pointer`);
  });

  test('with a coarse pointer every control of the Yard tab is at least 44 px, the editor handles included', async () => {
    for (const role of ['system_owner', 'admin']) {
      const page = await enterDashboard(role, { hasTouch: true });
      assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
      if (role === 'system_owner') {
        await page.getByRole('button', { name: 'Edit Yard Layout' }).click();
        const spot = boxOf(page, 'P-040');
        await spot.scrollIntoViewIfNeeded();
        await spot.click({ position: { x: 45, y: 150 } });
        await page.getByRole('button', { name: 'REMOVE FROM ROW' }).waitFor();
        await page.getByRole('button', { name: 'REMOVE FROM ROW' }).scrollIntoViewIfNeeded();
        await shoot(page, 'coarse-editor', { themes: ['light', 'dark'], viewportOnly: true });
      }
      if (role === 'system_owner') {
        // The row notice and the row toolbar too.
        await page.getByRole('button', { name: 'SELECT ROW' }).click();
        await page.getByRole('toolbar', { name: 'Parking row tools' }).waitFor();
      }
      const sizes = await controlSizes(page);
      assert.ok(sizes.length > 30, `${role}: ${sizes.length} controls measured`);
      const small = sizes.filter(
        ({ height, width, tag }) => height < 44 || ((tag === 'button' || tag === 'div') && width < 44),
      );
      assert.deepEqual(small, [], `${role}: controls under 44 px`);
    }
  });
});
