// The yard map and its background layers end to end: the built page in
// Chromium against a real trellik-server seeded with the demo organization.
// The system owner uploads an image to each layer, switches layers, changes
// the fit (which another user finds at their next load) and removes an
// image; bad files are refused with a clear message and store nothing; a
// driver is offered only the map layer, has no upload control, and the
// server refuses the driver's own storage write too. A driver zooms by
// pinching, the canvas scaled as a picture until a finger lifts. An admin
// moves a trailer to another spot with the keyboard alone.
// TRELLIK_E2E_SHOTS=folder keeps screenshots of that move to look at.
//
// Run: node --test page/e2e/map.e2e.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let organizationId;
let accounts;
const opened = [];
/** Per page: the token and object path of the last background read it made. */
const storageReads = new Map();

/** Signs in on a new machine, has it approved, and opens the dashboard on the Yard tab. */
async function enterDashboard(role) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role), {
    deviceName: `${role} map PC`,
    beforeSignIn: (page) =>
      page.on('request', (request) => {
        const header = request.headers().authorization ?? '';
        const object = decodeURIComponent(request.url()).match(/\/o\/(organizations\/[^?]+)/);
        if (header.startsWith('Firebase ') && object) {
          storageReads.set(page, { token: header.slice('Firebase '.length), path: object[1] });
        }
      }),
  });
  opened.push(context);
  await page.getByRole('heading', { name: 'Yard Map' }).waitFor();
  await page.locator('[data-position-id]').first().waitFor();
  return page;
}

/** One dashboard per role, opened on first use and kept for the later tests. */
const dashboards = new Map();
function dashboardOf(role) {
  if (!dashboards.has(role)) dashboards.set(role, enterDashboard(role));
  return dashboards.get(role);
}

/** A solid-colour RGB PNG of the given size. */
function solidPng(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).map((_, i) => [r, g, b][i % 3])]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const map = (page) => page.getByRole('region', { name: 'Yard Map' });
const picker = (page) => map(page).getByRole('combobox', { name: 'Background layer' });
const message = (page, text) => map(page).getByText(text, { exact: true });
const canvasImage = (page) => page.getByTestId('map-canvas').locator('img.map-background');

async function options(page) {
  return (await picker(page).locator('option').allTextContents()).map((text) => text.trim());
}

async function upload(page, name, mimeType, buffer) {
  await map(page).getByLabel('Background image file').setInputFiles({ name, mimeType, buffer });
}

/** The drawn size of the background image, in canvas units. */
async function drawnSize(page) {
  return canvasImage(page).evaluate((img) => ({
    width: parseFloat(img.style.width),
    height: parseFloat(img.style.height),
  }));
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

describe('yard map and background layers', () => {
  test('the system owner uploads to each layer, switches layers, changes the fit and removes an image', async () => {
    const owner = await dashboardOf('system_owner');
    // The demo's primary yard carries the built-in layout: its aerial layer is
    // the built-in picture, stretched over the canvas.
    assert.deepEqual(await options(owner), [
      '1 - Aerial',
      '2 - Map - not added yet',
      '3 - Blueprint - not added yet',
    ]);
    assert.match(await canvasImage(owner).getAttribute('src'), /larkfield-yard-2025-no-cars-[\w-]+\.png$/);
    await owner.waitForFunction(() => document.querySelector('img.map-background')?.naturalWidth === 1137);
    assert.deepEqual(await drawnSize(owner), { width: 2400, height: 1600 });

    // 4:3 pictures, each its own colour, on the 3:2 canvas.
    const colours = { aerial: [40, 120, 40], clean: [200, 200, 200], blueprint: [20, 40, 160] };
    for (const [layer, colour] of Object.entries(colours)) {
      await picker(owner).selectOption(layer);
      await upload(owner, `${layer}.png`, 'image/png', solidPng(40, 30, colour));
      await message(owner, 'Selected background layer uploaded successfully.').waitFor();
      await map(owner).getByRole('button', { name: 'Replace Background' }).waitFor();
      await owner.waitForFunction(() => document.querySelector('img.map-background')?.naturalWidth === 40);
    }
    assert.deepEqual(await options(owner), ['1 - Aerial', '2 - Map', '3 - Blueprint']);

    const blueprintUrl = await canvasImage(owner).getAttribute('src');
    await picker(owner).selectOption('clean');
    assert.notEqual(await canvasImage(owner).getAttribute('src'), blueprintUrl);

    // Stretch (the built-in layout's fit) draws the 40 × 30 picture 2400 × 1600; cover 2400 × 1800.
    await owner.waitForFunction(
      () => parseFloat(document.querySelector('img.map-background')?.style.height) > 0,
    );
    assert.deepEqual(await drawnSize(owner), { width: 2400, height: 1600 });
    await map(owner).getByRole('button', { name: 'Cover' }).click();
    await message(owner, 'Background fit saved for this yard.').waitFor();
    assert.deepEqual(await drawnSize(owner), { width: 2400, height: 1800 });

    const admin = await dashboardOf('admin');
    await admin.waitForFunction(
      () => parseFloat(document.querySelector('img.map-background')?.style.height) > 0,
    );
    assert.deepEqual(await drawnSize(admin), { width: 2400, height: 1800 });

    owner.once('dialog', (dialog) => {
      assert.equal(
        dialog.message(),
        'Remove only the 2 - Map image? Other layers and yard positions stay unchanged.',
      );
      void dialog.accept();
    });
    await map(owner).getByRole('button', { name: 'Remove Background' }).click();
    await message(owner, 'Yard background image removed.').waitFor();
    assert.deepEqual(await options(owner), ['1 - Aerial', '2 - Map - not added yet', '3 - Blueprint']);
    assert.equal(await canvasImage(owner).count(), 0);
  });

  test('bad files are refused with a clear message and store nothing; an undecodable image leaves the map usable', async () => {
    const owner = await dashboardOf('system_owner');
    await picker(owner).selectOption('clean');
    const uploads = [];
    owner.on('request', (request) => {
      if (request.method() === 'POST' && request.url().includes('/v0/b/')) uploads.push(request.url());
    });
    const cases = [
      ['notes.txt', 'text/plain', Buffer.from('hello'), 'Please choose an image file.'],
      ['empty.png', 'image/png', Buffer.alloc(0), 'The chosen image file is empty.'],
    ];
    for (const [name, type, buffer, refusal] of cases) {
      await upload(owner, name, type, buffer);
      await message(owner, refusal).waitFor();
    }
    // A 10 MiB file goes by path: sending its bytes through the browser protocol is slow.
    const folder = mkdtempSync(join(tmpdir(), 'trellik-map-e2e-'));
    try {
      const huge = join(folder, 'huge.png');
      writeFileSync(huge, Buffer.alloc(10 * 1024 * 1024));
      await map(owner).getByLabel('Background image file').setInputFiles(huge);
      await message(owner, 'The yard background image must be smaller than 10 MB.').waitFor();
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    assert.deepEqual(uploads, []);

    // Text that claims to be a PNG: refused by the server, or stored and then
    // not decodable; either way the map keeps its positions and stays usable.
    await upload(owner, 'fake.png', 'image/png', Buffer.from('this is not a picture'));
    const outcome = map(owner).locator('.map-message');
    await owner.waitForFunction(
      () =>
        !document.querySelector('.map-settings button.button--violet')?.textContent?.includes('Uploading'),
    );
    const text = await outcome.first().textContent();
    if (text === 'Selected background layer uploaded successfully.') {
      await owner.waitForFunction(() => document.querySelector('img.map-background') === null);
    } else {
      assert.notEqual(text, '');
    }
    assert.ok((await owner.locator('[data-position-id]').count()) > 0);
    await map(owner).getByRole('button', { name: 'Zoom in' }).click();
    await map(owner).getByText('125%').waitFor();
  });

  test('a driver is offered only the map layer and cannot write a background, on the page or directly', async () => {
    const driver = await dashboardOf('driver');
    assert.deepEqual(
      (await options(driver)).map((label) => label.replace(/ - not added yet$/, '')),
      ['2 - Map'],
    );
    assert.equal(
      await map(driver)
        .getByRole('button', { name: /Background$/ })
        .count(),
      0,
    );
    assert.equal(await map(driver).getByRole('button', { name: 'Zoom in' }).count(), 0);

    // The page read the map layer with the driver's token; the same token may not write.
    const read = storageReads.get(driver);
    assert.ok(read, 'the driver’s page read no background layer');
    assert.match(read.path, /\/background\/yard-background-clean$/);
    const { token, path } = read;
    const readBack = await fetch(
      `${stand.backendUrl}/v0/b/trellik-local.appspot.com/o/${encodeURIComponent(path)}?alt=media`,
      {
        headers: { authorization: `Firebase ${token}` },
      },
    );
    assert.ok([200, 404].includes(readBack.status), `the driver's own read answered ${readBack.status}`);
    const boundary = 'trellik-test-boundary';
    const body = Buffer.concat([
      Buffer.from(
        `--${boundary}\r\nContent-Type: application/json; charset=utf-8\r\n\r\n${JSON.stringify({ name: path, contentType: 'image/png' })}\r\n--${boundary}\r\nContent-Type: image/png\r\n\r\n`,
      ),
      solidPng(4, 4, [0, 0, 0]),
      Buffer.from(`\r\n--${boundary}--`),
    ]);
    const answer = await fetch(
      `${stand.backendUrl}/v0/b/trellik-local.appspot.com/o?name=${encodeURIComponent(path)}`,
      {
        method: 'POST',
        headers: {
          authorization: `Firebase ${token}`,
          'x-goog-upload-protocol': 'multipart',
          'content-type': `multipart/related; boundary=${boundary}`,
        },
        body,
      },
    );
    assert.equal(answer.status, 403);
  });

  test('a driver zooms by pinching: the canvas scales with the fingers and the zoom applies when one lifts', async () => {
    const driver = await dashboardOf('driver');
    const viewport = driver.locator('.map-viewport');
    await viewport.evaluate((element) => element.scrollTo({ left: 200, top: 150 }));
    const view = () =>
      driver.evaluate(() => {
        const element = document.querySelector('.map-viewport');
        return {
          scroll: [element.scrollLeft, element.scrollTop],
          sizer: document.querySelector('.map-sizer').style.width,
          transform: document.querySelector('[data-testid=map-canvas]').style.transform,
        };
      });
    const pinch = (moves) =>
      driver.evaluate((moves) => {
        const canvas = document.querySelector('[data-testid=map-canvas]');
        for (const [type, pointerId, clientX] of moves) {
          canvas.dispatchEvent(
            new PointerEvent(type, {
              bubbles: true,
              pointerId,
              pointerType: 'touch',
              clientX,
              clientY: 400,
              isPrimary: pointerId === 11,
            }),
          );
        }
      }, moves);

    // Fingers spread from 100 to 200 px: twice the zoom, shown as a picture until one lifts.
    await pinch([
      ['pointerdown', 11, 300],
      ['pointerdown', 12, 400],
      ['pointermove', 12, 500],
    ]);
    assert.deepEqual(await view(), {
      scroll: [200, 150],
      sizer: '2400px',
      transform: 'translate(0px, 0px) scale(2)',
    });
    await pinch([['pointerup', 12, 500]]);
    await driver.waitForFunction(() => document.querySelector('.map-sizer').style.width === '4800px');
    assert.deepEqual(await view(), { scroll: [200, 150], sizer: '4800px', transform: 'scale(2)' });

    // Fingers closed to an eighth of their distance: at 25 % the canvas is smaller than the
    // viewport, so no scroll offset is left, and the picture already shows that.
    await pinch([
      ['pointerup', 11, 300],
      ['pointerdown', 11, 300],
      ['pointerdown', 12, 500],
      ['pointermove', 12, 325],
    ]);
    assert.deepEqual(await view(), {
      scroll: [200, 150],
      sizer: '4800px',
      transform: 'translate(200px, 150px) scale(0.25)',
    });
    // Spread again to 50 %: offsets once pulled back are not pushed out again, as the browser does.
    await pinch([['pointermove', 12, 350]]);
    assert.deepEqual(await view(), {
      scroll: [200, 150],
      sizer: '4800px',
      transform: 'translate(200px, 150px) scale(0.5)',
    });
    await pinch([
      ['pointerup', 12, 350],
      ['pointerup', 11, 300],
    ]);
    await driver.waitForFunction(() => document.querySelector('.map-sizer').style.width === '1200px');
    assert.deepEqual(await view(), { scroll: [0, 0], sizer: '1200px', transform: 'scale(0.5)' });
  });

  test('an admin moves a trailer with the keyboard alone: Enter picks it up, Tab chooses an open spot, Enter drops it', async () => {
    const admin = await dashboardOf('admin');
    const focused = () =>
      admin.evaluate(
        () => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '',
      );
    // The map itself is a tab stop, before the trailers on it.
    for (let i = 0; i < 80 && (await focused()) !== 'Map view'; i += 1) await admin.keyboard.press('Tab');
    assert.equal(await focused(), 'Map view');
    await admin.keyboard.press('Tab');
    assert.match(await focused(), /^Select TR-101;/);
    const spotOf = (unit) =>
      admin.evaluate((unit) => {
        const block = [...document.querySelectorAll('.map-viewport .trailer-block')].find(
          (element) => element.textContent === unit,
        );
        return block?.closest('.map-spot').querySelector('.spot-name')?.textContent ?? '';
      }, unit);
    const from = await spotOf('TR-101');

    await admin.keyboard.press('Enter');
    const status = admin.locator('.keyboard-move-status');
    await status.filter({ hasText: /^Moving TR-101: .+ chosen\./ }).waitFor();
    await admin.keyboard.press('Tab');
    const chosen = (await status.textContent()).match(/^Moving TR-101: (.+) chosen\./)[1];
    assert.notEqual(chosen, from);
    // The chosen spot is outlined as an open drop target, and the block keeps the focus.
    await admin.locator('.map-spot--drop-open').filter({ hasText: chosen }).waitFor();
    assert.match(await focused(), /^Select TR-101;/);
    if (process.env.TRELLIK_E2E_SHOTS) {
      // The theme is switched on the root element: pressing the theme button would take the focus, which puts the trailer back.
      for (const theme of ['light', 'dark']) {
        await admin.evaluate((theme) => (document.documentElement.dataset.theme = theme), theme);
        await admin.locator('.map-spot--drop-open').scrollIntoViewIfNeeded();
        for (const width of [1280, 800]) {
          await admin.setViewportSize({ width, height: 900 });
          await admin.screenshot({
            path: `${process.env.TRELLIK_E2E_SHOTS}/keyboard-move-${theme}-${width}.png`,
          });
        }
      }
      await admin.evaluate(() => (document.documentElement.dataset.theme = 'light'));
      await admin.setViewportSize({ width: 1280, height: 900 });
    }

    await admin.keyboard.press('Enter');
    await admin.getByText(`TR-101 moved to ${chosen}.`).first().waitFor();
    assert.equal(await spotOf('TR-101'), chosen);
    // Focus followed the trailer to its new spot.
    await admin.waitForFunction(() =>
      /^Select TR-101;/.test(document.activeElement?.getAttribute('aria-label') ?? ''),
    );
    assert.equal(await status.textContent(), '');

    // Escape puts a picked-up trailer back without a move.
    await admin.keyboard.press('Enter');
    await status.filter({ hasText: /^Moving TR-101:/ }).waitFor();
    await admin.keyboard.press('Escape');
    await admin.waitForFunction(() => document.querySelector('.keyboard-move-status').textContent === '');
    assert.equal(await spotOf('TR-101'), chosen);
  });
});
