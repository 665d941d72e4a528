// Trailer operations end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization. A manager assigns a
// trailer, ships it out and returns it, transfers one to the second yard and
// moves one from its card; a switcher driver's move onto a spot the manager
// has just taken is refused with the server's text; the activity log shows
// each change.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/operations.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of the section (800 and 1,280
// px wide, light and dark).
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

async function enterDashboard(role) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role));
  opened.push(context);
  await page.getByRole('heading', { name: 'Trailer Operations' }).waitFor();
  return page;
}

const card = (page, unit) => page.getByRole('article', { name: unit, exact: true });
const mainMessage = (page, text) =>
  page.locator('.trailer-operations > .status-line').getByText(text, { exact: true });

async function cardWhere(page, unit) {
  return (await card(page, unit).locator('.trailer-card-header p').textContent()).trim();
}

let switcher;
function switcherPage() {
  switcher ??= enterDashboard('switcher_driver');
  return switcher;
}

const spotOf = (page, name) => page.locator('[data-position-id]').filter({ hasText: name });

/** Drags a trailer's block on the map onto the centre of a spot, in small steps as a hand would. */
async function dragOnto(page, unit, spotName) {
  const block = page.getByRole('button', {
    name: `Select ${unit}; drag onto an open parking or dock spot. Use Move Trailer below for keyboard moves.`,
  });
  await block.scrollIntoViewIfNeeded();
  const from = await block.boundingBox();
  const to = await spotOf(page, spotName).boundingBox();
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
  await page.mouse.up();
}

/** Searches the Activity tab and waits until its summaries equal `expected`. */
async function expectActivity(page, search, expected) {
  await page.getByRole('tab', { name: 'Activity', exact: true }).click();
  await page.getByRole('button', { name: 'Clear Filters' }).click();
  await page.getByLabel('Search', { exact: true }).fill(search);
  const deadline = Date.now() + 10_000;
  for (;;) {
    const shown = (await page.locator('.activity-summary').allTextContents()).map((text) => text.trim());
    try {
      assert.deepEqual(shown, expected);
      break;
    } catch (failure) {
      if (Date.now() > deadline) throw failure;
      await new Promise((done) => setTimeout(done, 100));
    }
  }
  await page.getByRole('tab', { name: 'Yard', exact: true }).click();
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

describe('trailer operations with the demo organization', () => {
  test('a manager assigns, ships out and returns a trailer, transfers one and moves one', async () => {
    const page = await enterDashboard('admin');
    const trailer = card(page, 'TR-101');
    await trailer
      .getByRole('combobox', { name: 'Customer', exact: true })
      .selectOption({ label: 'Blue River Paper' });
    await trailer.getByRole('combobox', { name: 'Driver' }).selectOption({ label: 'Dana Driver' });
    await trailer.getByRole('combobox', { name: 'Load Status' }).selectOption('loaded');
    await trailer.getByRole('button', { name: 'Assign Customer' }).click();
    await mainMessage(page, 'TR-101 assigned and remains in the yard.').waitFor();
    await trailer.getByText('Active Assignment').waitFor();
    assert.equal(await cardWhere(page, 'TR-101'), 'P-001');

    await trailer.getByRole('button', { name: 'Ship Out / Leave Yard' }).click();
    await mainMessage(page, 'TR-101 shipped out of the yard.').waitFor();
    const shippedGroup = page
      .locator('.card-group')
      .filter({ has: page.getByRole('heading', { name: /^Left Yard/ }) });
    await shippedGroup.getByRole('article', { name: 'TR-101' }).waitFor();
    assert.equal(await cardWhere(page, 'TR-101'), 'Left Yard / Shipped Out');

    await trailer.getByRole('button', { name: 'Return / Check In' }).click();
    await mainMessage(page, 'TR-101 returned / checked in.').waitFor();
    await page.locator('.card-group').first().getByRole('article', { name: 'TR-101' }).waitFor();
    assert.equal(await cardWhere(page, 'TR-101'), 'Unassigned');

    // Transfer asks first; the trailer then leaves this yard's cards.
    const loose = card(page, 'TR-106');
    await loose
      .getByRole('combobox', { name: 'Transfer to another yard' })
      .selectOption({ label: 'North Overflow Yard' });
    const asked = page.waitForEvent('dialog').then(async (dialog) => {
      assert.equal(
        dialog.message(),
        'Transfer TR-106 to North Overflow Yard? It will arrive without a parking spot; customer and notes stay assigned.',
      );
      await dialog.accept();
    });
    await loose.getByRole('button', { name: 'Transfer Trailer' }).click();
    await asked;
    await mainMessage(page, 'TR-106 transferred. Select the destination yard to place it.').waitFor();
    await loose.waitFor({ state: 'detached' });

    // A move from the card, to the spot TR-101 left.
    const mover = card(page, 'TR-103');
    await mover
      .getByRole('combobox', { name: 'Move Trailer' })
      .selectOption({ label: 'P-001 - parking - Open' });
    await mover.getByRole('button', { name: 'Move Trailer' }).click();
    await mainMessage(page, 'TR-103 moved to P-001.').waitFor();
    assert.equal(await cardWhere(page, 'TR-103'), 'P-001');

    await expectActivity(page, 'TR-101', [
      'Adam Admin returned / checked in TR-101 from Blue River Paper.',
      'Adam Admin shipped TR-101 out of the yard for Blue River Paper.',
      'Adam Admin assigned TR-101 to Blue River Paper with driver Dana Driver as loaded.',
      'Adam Admin added trailer TR-101.',
    ]);
    await expectActivity(page, 'transferred TR-106', [
      'Adam Admin transferred TR-106 from Larkfield Yard to North Overflow Yard.',
    ]);
    await expectActivity(page, 'moved TR-103', ['Adam Admin moved TR-103 from P-003 to P-001.']);
  });

  test('a switcher driver drags a trailer onto an open spot; a drop on a taken spot is refused and sends nothing', async () => {
    const page = await switcherPage();
    const moves = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/moveTrailer')) moves.push(request.postData());
    });
    await dragOnto(page, 'TR-104', 'P-006');
    await mainMessage(page, 'TR-104 moved to P-006.').waitFor();
    await spotOf(page, 'P-006').locator('.trailer-block', { hasText: 'TR-104' }).waitFor();
    assert.equal(await cardWhere(page, 'TR-104'), 'P-006');
    assert.equal(moves.length, 1);

    await dragOnto(page, 'TR-104', 'P-002');
    await mainMessage(page, 'That spot is occupied. Choose an open spot.').waitFor();
    // Also said right under the map, where the trailer was dropped, on screen without scrolling.
    const nearMap = page.locator('.yard-map .drop-message');
    assert.equal(await nearMap.textContent(), 'That spot is occupied. Choose an open spot.');
    const [shown, map] = [await nearMap.boundingBox(), await page.locator('.yard-map').boundingBox()];
    const viewport = page.viewportSize();
    assert.ok(
      shown.y >= 0 && shown.y + shown.height <= viewport.height,
      `the line is on screen: ${JSON.stringify(shown)}`,
    );
    assert.ok(shown.y + shown.height <= map.y + map.height, 'inside the map section');
    assert.equal(moves.length, 1, 'a refused drop sends nothing');
    assert.equal(await cardWhere(page, 'TR-104'), 'P-006');

    await expectActivity(page, 'moved TR-104', [
      'Sam Switcher moved TR-104 from P-005 to P-006.',
      'Sam Switcher moved TR-104 from P-004 to P-005.',
    ]);
  });

  test('nothing moves under the pointer: the notes message keeps its room, and departed cards hold their place', async () => {
    const page = await enterDashboard('admin');
    await page.setViewportSize({ width: 1280, height: 900 });
    const trailer = card(page, 'TR-103');
    const assign = trailer.getByRole('button', { name: 'Assign Customer' });
    await trailer.getByRole('textbox', { name: 'Trailer Notes for TR-103' }).fill('Door sticks');
    await assign.scrollIntoViewIfNeeded();
    const before = await assign.boundingBox();
    await trailer.getByRole('button', { name: 'Save Notes' }).click();
    await trailer.getByText('Notes saved.', { exact: true }).waitFor();
    assert.deepEqual(await assign.boundingBox(), before, '"Notes saved." pushes nothing down');

    await trailer
      .getByRole('combobox', { name: 'Customer', exact: true })
      .selectOption({ label: 'Blue River Paper' });
    await trailer.getByRole('combobox', { name: 'Driver' }).selectOption({ label: 'Dana Driver' });
    await assign.click();
    await mainMessage(page, 'TR-103 assigned and remains in the yard.').waitFor();

    /** Presses a card's button and tells what stands under the pointer once the cards are read again. */
    async function underPointerAfter(button, message) {
      await button.scrollIntoViewIfNeeded();
      // Cards off screen are laid out only as they come into view: wait until the button stands still.
      let box = await button.boundingBox();
      for (let frames = 0; frames < 20; frames += 1) {
        await page.evaluate(
          () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
        );
        const now = await button.boundingBox();
        if (now.x === box.x && now.y === box.y) break;
        box = now;
      }
      const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      await page.mouse.click(point.x, point.y);
      await mainMessage(page, message).waitFor();
      // Settled: the card shows in its new group (a held place stands in the old one).
      await page.locator('[data-held-id]').last().waitFor();
      return page.evaluate(({ x, y }) => {
        const hit = document.elementFromPoint(x, y);
        const place = hit?.closest('[data-trailer-id], [data-held-id]');
        return {
          card: place?.getAttribute('data-trailer-id') ? place.getAttribute('aria-label') : null,
          held: place?.getAttribute('data-held-id') ? place.getAttribute('aria-label') : null,
          control: hit?.closest('button, select, input, textarea')?.textContent ?? null,
        };
      }, point);
    }

    // Shipping out takes the card to the other group; its place stays held, with no button in it.
    let under = await underPointerAfter(
      trailer.getByRole('button', { name: 'Ship Out / Leave Yard' }),
      'TR-103 shipped out of the yard.',
    );
    assert.deepEqual(under, { card: null, held: 'TR-103 (left this list)', control: null });
    const held = page.getByRole('article', { name: 'TR-103 (left this list)' });
    assert.equal(
      (await held.textContent()).trim(),
      'TR-103Now under Left Yard / Shipped Out.TR-103 shipped out of the yard.',
    );
    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, 'operations-held-1280.png') });
    }

    // Once the pointer leaves the section the cards close up again.
    await page.mouse.move(5, 5);
    await held.waitFor({ state: 'detached' });

    // One card a row: returning a trailer from the group below adds its card above the pointer, and
    // the page keeps the pressed place on screen.
    await page.setViewportSize({ width: 640, height: 900 });
    under = await underPointerAfter(
      card(page, 'TR-108').getByRole('button', { name: 'Return / Check In' }),
      'TR-108 returned / checked in.',
    );
    assert.deepEqual(under, { card: null, held: 'TR-108 (left this list)', control: null });
    if (shots) await page.screenshot({ path: join(shots, 'operations-held-640.png') });
  });

  test("a switcher driver's move onto a spot taken meanwhile is refused with the server's text", async () => {
    const page = await switcherPage();
    // The switcher's lists still show P-004 open; another machine takes it first.
    const mover = card(page, 'TR-104');
    await mover
      .getByRole('combobox', { name: 'Move Trailer' })
      .selectOption({ label: 'P-004 - parking - Open' });
    const manager = await enterDashboard('admin');
    const taker = card(manager, 'TR-101');
    await taker
      .getByRole('combobox', { name: 'Move Trailer' })
      .selectOption({ label: 'P-004 - parking - Open' });
    await taker.getByRole('button', { name: 'Move Trailer' }).click();
    await mainMessage(manager, 'TR-101 moved to P-004.').waitFor();

    await mover.getByRole('button', { name: 'Move Trailer' }).click();
    await mainMessage(page, 'P-004 is already taken. Choose an open spot.').waitFor();
    // The refresh after the refusal shows the spot as the server holds it.
    const options = await mover
      .getByRole('combobox', { name: 'Move Trailer' })
      .locator('option')
      .allTextContents();
    assert.ok(options.includes('P-004 - parking - Occupied'));
    assert.equal(await cardWhere(page, 'TR-104'), 'P-006');

    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) {
      mkdirSync(shots, { recursive: true });
      for (const width of [800, 1280]) {
        for (const theme of ['light', 'dark']) {
          await page.setViewportSize({ width, height: 900 });
          const pressed = (await page.getByRole('button', { name: 'Light theme' }).count()) > 0;
          if ((theme === 'dark') !== pressed)
            await page.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
          await page.getByRole('heading', { name: 'Trailer Operations' }).scrollIntoViewIfNeeded();
          await page.screenshot({ path: join(shots, `operations-${width}-${theme}.png`) });
        }
      }
    }
  });
});
