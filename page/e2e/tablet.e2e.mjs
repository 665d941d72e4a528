// Trellik on a switcher's tablet, end to end: trellik-server over TLS with a
// test certificate serves the page and the tablet shell under /app/; a
// Chromium context with a tablet's screen and touch opens it, asks device
// approval as an Android tablet with the key the shell makes in WebCrypto,
// the system owner approves it from a desktop page, and the switcher enters
// and moves a trailer with a finger, which the desktop page sees through
// the live feed. The key survives a reload and cannot be exported.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/tablet.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves the tablet's screens (portrait and
// landscape, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { deviceIdOf, enterAsNewDevice, fingerprintOf, parseDemo } from './harness.mjs';
import { launchTabletBrowser, startTabletStand, tabletContextOptions, touchDrag } from './tabletStand.mjs';

let stand;
let browser;
let organizationId;
let accounts;
const opened = [];

before(async () => {
  stand = await startTabletStand();
  browser = await launchTabletBrowser(stand);
  ({ organizationId, accounts } = parseDemo(stand.admin(['demo'])));
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

const card = (page, unit) => page.getByRole('article', { name: unit, exact: true });
const mainMessage = (page, text) =>
  page.locator('.trailer-operations > .status-line').getByText(text, { exact: true });
const center = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

async function signIn(page, account) {
  await page.getByLabel('Email', { exact: true }).fill(account.email);
  await page.getByLabel('Password', { exact: true }).fill(account.password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

/** The device key as the page's origin keeps it. */
function storedKey(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const request = indexedDB.open('trellik-device');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    const pair = await new Promise((resolve, reject) => {
      const request = db.transaction('keys').objectStore('keys').get('trellik.enrollment.v1');
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
    db.close();
    let exported = 'exported';
    try {
      await crypto.subtle.exportKey('pkcs8', pair.privateKey);
    } catch (failure) {
      exported = failure.name;
    }
    const spki = new Uint8Array(await crypto.subtle.exportKey('spki', pair.publicKey));
    return {
      extractable: pair.privateKey.extractable,
      algorithm: pair.privateKey.algorithm,
      exported,
      spki: btoa(String.fromCharCode(...spki)),
    };
  });
}

describe('a browser without what the device key needs', () => {
  test('gets no commands, the browser notice and the reason', async () => {
    const context = await browser.newContext(tabletContextOptions('portrait'));
    opened.push(context);
    await context.addInitScript(() => Object.defineProperty(window, 'indexedDB', { value: undefined }));
    const page = await context.newPage();
    await page.goto(stand.tabletUrl);
    await page
      .getByRole('alert')
      .getByText(
        /^Trellik cannot run in this browser\. This browser does not let the page keep data \(IndexedDB\)/,
      )
      .waitFor();
    await page.getByRole('heading', { name: 'Open the Trellik app' }).waitFor();
    assert.deepEqual(
      await page.evaluate(() => [window.__TRELLIK_INSTALLED_APP__, typeof window.__TRELLIK__]),
      [undefined, 'undefined'],
    );
    assert.equal(await page.getByLabel('Email', { exact: true }).count(), 0);
    if (process.env.TRELLIK_E2E_SHOTS) {
      mkdirSync(process.env.TRELLIK_E2E_SHOTS, { recursive: true });
      await page.screenshot({ path: join(process.env.TRELLIK_E2E_SHOTS, 'tablet-unsupported.png') });
    }
  });
});

describe('the tablet', () => {
  let office;
  let tablet;

  test('a switcher asks approval as an Android tablet, the system owner approves it on the desktop, and the switcher enters', async () => {
    ({ page: office } = await enterAsNewDevice(browser, stand, organizationId, accounts.get('system_owner'), {
      deviceName: 'Office PC',
    }));
    await office.getByText('Yard Management Dashboard').waitFor();

    const context = await browser.newContext(tabletContextOptions('portrait'));
    opened.push(context);
    tablet = await context.newPage();
    const entry = await tablet.goto(stand.tabletUrl);
    assert.equal(entry.status(), 200);
    assert.match(entry.headers()['content-security-policy'], /connect-src 'self';/);
    assert.match(entry.headers()['strict-transport-security'], /max-age=/);
    assert.equal(
      await tablet.evaluate(() => window.isSecureContext && window.__TRELLIK_INSTALLED_APP__ === true),
      true,
    );

    await signIn(tablet, accounts.get('switcher_driver'));
    await tablet.getByText('Not Enrolled').waitFor();
    assert.equal(await tablet.getByLabel('Device type').inputValue(), 'android');
    await tablet.getByLabel('Device name').fill('Switcher Tablet 1');
    await tablet.getByRole('button', { name: 'Request device approval' }).click();
    await tablet.getByText('Approval request sent to the system owner.').waitFor();
    await tablet.getByText('Pending', { exact: true }).waitFor();

    // The key the shell made: a P-256 key whose private half cannot leave the browser.
    const key = await storedKey(tablet);
    assert.deepEqual(key.algorithm, { name: 'ECDSA', namedCurve: 'P-256' });
    assert.equal(key.extractable, false);
    assert.equal(key.exported, 'InvalidAccessError');
    const pem = `-----BEGIN PUBLIC KEY-----\n${key.spki.match(/.{1,64}/g).join('\n')}\n-----END PUBLIC KEY-----\n`;
    const fingerprint = fingerprintOf(deviceIdOf(organizationId, pem));
    await tablet.getByText(fingerprint).waitFor();
    if (process.env.TRELLIK_E2E_SHOTS) {
      mkdirSync(process.env.TRELLIK_E2E_SHOTS, { recursive: true });
      await tablet.screenshot({ path: join(process.env.TRELLIK_E2E_SHOTS, 'tablet-pending.png') });
    }

    // The system owner approves it on the desktop's device access screen, where it shows as an Android device.
    await office.getByRole('button', { name: 'Device permissions' }).click();
    const request = office
      .locator('li, article, div')
      .filter({ hasText: 'Switcher Tablet 1' })
      .filter({ hasText: fingerprint })
      .last();
    await request.waitFor();
    assert.match(await request.textContent(), /android · Requested by /);
    await request.getByRole('button', { name: 'Review approval' }).click();
    await office.getByRole('button', { name: 'Confirm approval' }).click();
    await office.getByText('Device approved.').waitFor();
    await office.getByRole('button', { name: 'Open Trellik' }).click();
    await office.getByText('Yard Management Dashboard').waitFor();

    await tablet.getByRole('button', { name: 'Refresh status' }).click();
    await tablet.getByText('Approved', { exact: true }).first().waitFor();
    await tablet.getByRole('button', { name: 'Open Trellik' }).click();
    await tablet.getByText('Yard Management Dashboard').waitFor();

    // A reload keeps the key: the approved tablet signs in and enters at once.
    await tablet.reload();
    assert.equal((await storedKey(tablet)).spki, key.spki);
    // The service worker now serves the page's files, and has kept nothing but them.
    assert.equal(await tablet.evaluate(() => Boolean(navigator.serviceWorker.controller)), true);
    const kept = await tablet.evaluate(async () =>
      (await (await caches.open('trellik-page-v1')).keys()).map((request) => request.url),
    );
    assert.ok(kept.length > 0 && kept.every((url) => url.startsWith(stand.tabletUrl)), kept.join('\n'));
    await signIn(tablet, accounts.get('switcher_driver'));
    await tablet.getByText('Yard Management Dashboard').waitFor();
  });

  test('a swipe that starts on a trailer pans the map; a press and hold drags it, and the desktop sees the move live', async () => {
    assert.ok(tablet, 'the tablet entered');
    const viewport = tablet.locator('.map-viewport');
    const block = tablet.getByRole('button', { name: /^Select TR-104;/ });
    await block.scrollIntoViewIfNeeded();
    const scrollOf = () => viewport.evaluate((element) => [element.scrollLeft, element.scrollTop]);
    const before = await scrollOf();
    const from = center(await block.boundingBox());
    await touchDrag(tablet, from, { x: from.x - 120, y: from.y }, { steps: 8 });
    const panned = await scrollOf();
    assert.ok(panned[0] > before[0] + 60, `the map panned: ${before} → ${panned}`);
    assert.equal(await tablet.locator('.trailer-drag-preview').count(), 0);

    // Two fingers, one of them on a trailer, spread to twice their distance: the map zooms, nothing is dragged.
    const sizer = () => tablet.evaluate(() => parseFloat(document.querySelector('.map-sizer').style.width));
    const widthBefore = await sizer();
    const at = center(await block.boundingBox());
    const cdp = await tablet.context().newCDPSession(tablet);
    const fingers = (type, spread) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints:
          spread === null
            ? []
            : [
                { x: at.x, y: at.y, id: 1 },
                { x: at.x + 60 + spread, y: at.y, id: 2 },
              ],
      });
    await fingers('touchStart', 0);
    for (let step = 1; step <= 6; step += 1) await fingers('touchMove', step * 10);
    await fingers('touchEnd', null);
    await tablet.waitForFunction(
      (before) => parseFloat(document.querySelector('.map-sizer').style.width) >= before * 1.9,
      widthBefore,
    );
    assert.equal(await tablet.locator('.trailer-drag-preview').count(), 0);
    // And closed to half their distance: back to where it was.
    await fingers('touchStart', 60);
    for (let step = 5; step >= 0; step -= 1) await fingers('touchMove', step * 10);
    await fingers('touchEnd', null);
    await cdp.detach();
    await tablet.waitForFunction(
      (before) => Math.abs(parseFloat(document.querySelector('.map-sizer').style.width) - before) < 2,
      widthBefore,
    );

    const spot = (
      await card(tablet, 'TR-104')
        .getByRole('combobox', { name: 'Move Trailer' })
        .locator('option')
        .allTextContents()
    ).find((text) => / - parking - Open$/.test(text));
    const spotName = spot.split(' - ')[0];
    const target = tablet
      .locator('[data-position-id]')
      .filter({ hasText: new RegExp(`^${spotName}`) })
      .first();
    await target.scrollIntoViewIfNeeded();
    const start = center(await block.boundingBox());
    const to = center(await target.boundingBox());
    await touchDrag(tablet, start, to, { holdMs: 600, steps: 12 });
    await mainMessage(tablet, `TR-104 moved to ${spotName}.`).waitFor();
    await office
      .locator('[data-position-id]')
      .filter({ hasText: spotName })
      .locator('.trailer-block', { hasText: 'TR-104' })
      .waitFor({ timeout: 5000 });
  });

  test('in portrait and landscape the map has the width, room is left to scroll the page, and every control is at least 44 px', async () => {
    assert.ok(tablet, 'the tablet entered');
    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) mkdirSync(shots, { recursive: true });
    for (const orientation of ['portrait', 'landscape']) {
      const { viewport: size } = tabletContextOptions(orientation);
      await tablet.setViewportSize(size);
      const map = await tablet.locator('.map-viewport').boundingBox();
      assert.ok(map.width >= size.width - 80, `${orientation}: the map is ${map.width} px of ${size.width}`);
      assert.ok(
        map.height <= size.height - 150 && map.height >= 360,
        `${orientation}: the map is ${map.height} px high of ${size.height}`,
      );
      const small = await tablet.evaluate(() =>
        [
          ...document.querySelectorAll(
            '.dashboard button, .dashboard select, .dashboard input:not([type=checkbox]):not([type=hidden])',
          ),
        ]
          .filter((element) => element.getClientRects().length > 0 && !element.closest('.map-canvas'))
          .map((element) => ({
            label: element.getAttribute('aria-label') ?? element.textContent.trim().slice(0, 30),
            height: element.getBoundingClientRect().height,
          }))
          .filter(({ height }) => height < 44),
      );
      assert.deepEqual(small, [], `${orientation}: controls under 44 px`);
      if (!shots) continue;
      for (const theme of ['light', 'dark']) {
        const dark = (await tablet.getByRole('button', { name: 'Light theme' }).count()) > 0;
        if ((theme === 'dark') !== dark)
          await tablet.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
        await tablet.evaluate(() => window.scrollTo(0, 0));
        await tablet.screenshot({ path: join(shots, `tablet-${orientation}-${theme}.png`) });
        await tablet.locator('.map-viewport').scrollIntoViewIfNeeded();
        await tablet.screenshot({ path: join(shots, `tablet-${orientation}-${theme}-map.png`) });
      }
    }
    await tablet.setViewportSize(tabletContextOptions('portrait').viewport);
  });
});
