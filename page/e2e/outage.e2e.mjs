// A server outage end to end: the built page in Chromium against a real
// trellik-server that is stopped and started again on the same port and data
// folder in the middle of a notes edit. The dashboard stays with the edit and
// says the connection is lost; after the restart the same device session goes
// on without a new sign-in. A revoked device still leaves the dashboard, and
// what was typed before comes back after the device is approved again. The
// device access screen, shown while the server is away, loads by itself once
// it is back.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/outage.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of the offline dashboard and
// device access screen (800 and 1,280 px wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  deviceIdOf,
  enterAsNewDevice,
  fingerprintOf,
  launchBrowser,
  parseDemo,
  startStand,
} from './harness.mjs';

const gateMessage = 'Device access could not be verified. Refresh device status to continue.';
const connectionLost =
  'Connection to the Trellik server lost. What you typed stays here; Trellik carries on by itself when the server is back.';
const unreachableRetrying =
  'The Trellik server cannot be reached. Check the connection; Trellik tries again by itself.';

let stand;
let browser;
let organizationId;
let accounts;
const opened = [];

async function enterDashboard(role) {
  const entered = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role));
  opened.push(entered.context);
  await entered.page.getByRole('heading', { name: 'Trailer Operations' }).waitFor();
  return entered;
}

/** Runs the gate's check now, as the window gaining focus does, instead of waiting up to 15 s. */
const checkNow = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

/** The first trailer card of the yard whose notes this account may edit. */
async function firstCard(page) {
  const card = page
    .getByRole('article')
    .filter({ has: page.getByRole('textbox', { name: /^Trailer Notes for / }) })
    .first();
  const unit = await card.getAttribute('aria-label');
  return { unit, card, notes: card.getByRole('textbox', { name: `Trailer Notes for ${unit}` }) };
}

/** Requests that would mean a new sign-in or a new device session. */
function watchSignIns(page) {
  const seen = [];
  page.on('request', (request) => {
    const url = request.url();
    if (/accounts:signIn|\/openDeviceSession|\/deviceSessionChallenge/.test(url)) seen.push(url);
  });
  return seen;
}

/** Sets the theme as the user would: the header's button on the dashboard, the stored choice elsewhere. */
async function setTheme(page, theme) {
  const toggle = page.getByRole('button', { name: /^(Light|Dark) theme$/ });
  if ((await toggle.count()) > 0) {
    const dark = (await page.getByRole('button', { name: 'Light theme' }).count()) > 0;
    if ((theme === 'dark') !== dark) await toggle.click();
    return;
  }
  await page.evaluate((wanted) => {
    document.documentElement.dataset.theme = wanted;
    document.documentElement.style.colorScheme = wanted;
  }, theme);
}

async function shoot(page, name, focus) {
  const shots = process.env.TRELLIK_E2E_SHOTS;
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  for (const width of [800, 1280]) {
    for (const theme of ['light', 'dark']) {
      await page.setViewportSize({ width, height: 900 });
      await setTheme(page, theme);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: join(shots, `${name}-${width}-${theme}.png`) });
      if (focus) {
        await focus.scrollIntoViewIfNeeded();
        await page.screenshot({ path: join(shots, `${name}-card-${width}-${theme}.png`) });
      }
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await setTheme(page, 'light');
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

describe('a server outage', () => {
  test('keeps the dashboard and the notes edit, and the session goes on after the restart without a new sign-in', async () => {
    const { page } = await enterDashboard('admin');
    const { unit, card, notes } = await firstCard(page);
    const before = await notes.inputValue();
    await notes.fill(`${before} Checked by the night shift.`);
    const signIns = watchSignIns(page);

    await stand.stopServer();
    try {
      await checkNow(page);
      await page.getByRole('status').filter({ hasText: connectionLost }).waitFor({ timeout: 10_000 });
      assert.equal(await page.getByText(gateMessage).count(), 0);
      await page.getByRole('button', { name: 'Device permissions' }).waitFor();
      assert.equal(await notes.inputValue(), `${before} Checked by the night shift.`);

      // Typing goes on; a save while the server is away fails and keeps the edit.
      await notes.pressSequentially(' Tyre 3 low.');
      await card.getByRole('button', { name: 'Save Notes' }).click();
      await card.getByText('Unable to save notes.').waitFor();
      await card.getByText('Unsaved changes').waitFor();
      // Further checks fail the same way and still do not leave.
      const failedCheck = page.waitForEvent('requestfailed', {
        predicate: (request) => request.url().endsWith('/deviceSessionStatus'),
      });
      await checkNow(page);
      await failedCheck;
      await page.getByRole('button', { name: 'Device permissions' }).waitFor();
      assert.equal(await page.getByText(gateMessage).count(), 0);
      await shoot(page, 'outage-dashboard', card);
    } finally {
      await stand.startServer();
    }

    await checkNow(page);
    await page.getByText(connectionLost).waitFor({ state: 'detached', timeout: 10_000 });
    assert.equal(await page.getByRole('heading', { name: 'Sign in' }).count(), 0);
    const expected = `${before} Checked by the night shift. Tyre 3 low.`;
    assert.equal(await notes.inputValue(), expected);

    await card.getByRole('button', { name: 'Save Notes' }).click();
    await card.getByText('Notes saved.').waitFor();
    await card.getByText('Saved', { exact: true }).waitFor();
    assert.deepEqual(signIns, [], `${unit}: no new sign-in or device session`);
  });

  test('a revoked device still leaves the dashboard, and the draft typed before comes back after approval', async () => {
    const { page, device } = await enterDashboard('switcher_driver');
    const { notes } = await firstCard(page);
    const draft = `${await notes.inputValue()} Door seal torn.`;
    await notes.fill(draft);

    const fingerprint = fingerprintOf(deviceIdOf(organizationId, device.pem));
    stand.admin(['device', 'revoke', '--org', organizationId, '--fingerprint', fingerprint]);
    await checkNow(page);
    await page.getByText(gateMessage).waitFor({ timeout: 10_000 });
    await page.getByText('Revoked', { exact: true }).waitFor();
    assert.equal(await page.getByRole('heading', { name: 'Trailer Operations' }).count(), 0);

    stand.admin(['device', 'approve', '--org', organizationId, '--fingerprint', fingerprint]);
    await page.getByRole('button', { name: 'Refresh status' }).click();
    await page.getByRole('button', { name: 'Open Trellik' }).click();
    await page.getByRole('heading', { name: 'Trailer Operations' }).waitFor();
    const back = await firstCard(page);
    assert.equal(await back.notes.inputValue(), draft);
    await back.card.getByText('Unsaved changes').waitFor();
  });

  test('the device access screen shown meanwhile offers Refresh status and loads by itself once the server is back', async () => {
    const { page } = await enterDashboard('admin');
    const { notes } = await firstCard(page);
    const draft = `${await notes.inputValue()} Parked nose out.`;
    await notes.fill(draft);

    await stand.stopServer();
    try {
      await page.getByRole('button', { name: 'Device permissions' }).click();
      await page.getByRole('alert').filter({ hasText: unreachableRetrying }).waitFor({ timeout: 10_000 });
      await page.getByRole('button', { name: 'Refresh status' }).waitFor();
      assert.equal(await page.getByRole('heading', { name: 'Sign in' }).count(), 0);
      await shoot(page, 'outage-device-access');
    } finally {
      await stand.startServer();
    }

    // No click: the screen tries again every 5 s.
    await page.getByRole('button', { name: 'Open Trellik' }).waitFor({ timeout: 12_000 });
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.getByRole('button', { name: 'Open Trellik' }).click();
    await page.getByRole('heading', { name: 'Trailer Operations' }).waitFor();
    assert.equal(await (await firstCard(page)).notes.inputValue(), draft);
  });
});
