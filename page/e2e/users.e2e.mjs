// People end to end: the built page in Chromium against a real
// trellik-server with the demo organization. The system owner adds a user
// on the Users tab; that user's first sign-in with the one-time password
// asks for a new password before anything else. A role change from
// switcher driver to driver takes the trailer actions off the switcher's
// open dashboard, and disabling the switcher makes that dashboard leave,
// each within a second of the owner's change.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/users.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves screenshots of the Users tab and the
// first-password card (800 and 1,280 px wide, light and dark).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  enterAsNewDevice,
  launchBrowser,
  newDeviceKey,
  openDevice,
  parseDemo,
  startStand,
} from './harness.mjs';

let stand;
let browser;
let organization;
let accounts;
let owner;
let switcher;
const opened = [];

/** How long the owner's change may take to show on the other dashboard. */
const WITHIN_MS = 1000;

async function enterDashboard(account) {
  const { context, page } = await enterAsNewDevice(browser, stand, organization, account);
  opened.push(context);
  await page.getByText('Yard Management Dashboard').waitFor();
  await page.getByRole('status', { name: /^Live:/ }).waitFor();
  return page;
}

const usersRow = (name) => owner.getByRole('row', { name: new RegExp(name) });

/** Runs the owner's action and resolves with the time its callable answered. */
async function ownerDoes(callable, action) {
  const answered = owner.waitForResponse(
    (response) => response.url().endsWith(`/${callable}`) && response.request().method() === 'POST',
  );
  await action();
  const response = await answered;
  assert.equal(response.status(), 200, await response.text());
  return Date.now();
}

/** Waits until `done()` holds; fails when that takes longer than WITHIN_MS after `since`. */
async function within(since, done, what) {
  for (;;) {
    if (await done()) break;
    assert.ok(Date.now() - since <= WITHIN_MS, `${what} took longer than ${WITHIN_MS} ms`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.ok(Date.now() - since <= WITHIN_MS, `${what} took ${Date.now() - since} ms`);
}

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ organizationId: organization, accounts } = parseDemo(stand.admin(['demo'])));
  owner = await enterDashboard(accounts.get('system_owner'));
  owner.on('dialog', (dialog) => void dialog.accept());
  await owner.getByRole('tab', { name: 'Users', exact: true }).click();
  await usersRow('Larkfield|@').first().waitFor();
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

describe('people', () => {
  test('a first sign-in with a one-time password asks for a new password before anything else', async () => {
    await owner.getByText('Add user', { exact: true }).click();
    await owner.getByLabel('E-mail').fill('Nina.New@Larkfield.example');
    await owner.getByLabel('Name', { exact: true }).fill('Nina New');
    await owner.getByLabel('Role', { exact: true }).selectOption('switcher_driver');
    await ownerDoes('addUser', () => owner.getByRole('button', { name: 'Add User' }).click());
    const panel = owner.getByRole('region', { name: 'One-time password' });
    const oneTime = (await panel.locator('code').textContent()).trim();
    assert.match(oneTime, /^[a-z2-9]{4}(-[a-z2-9]{4}){3}$/);
    await usersRow('Nina New').getByText('One-time password').waitFor();
    await shoot(owner, 'users-tab');

    const { context, page } = await openDevice(browser, stand.origin, newDeviceKey());
    opened.push(context);
    await page.getByLabel('Email', { exact: true }).fill('nina.new@larkfield.example');
    await page.getByLabel('Password', { exact: true }).fill(oneTime);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('heading', { name: 'Choose your password' }).waitFor();
    // Nothing else is offered yet: no device card, no request form, no way around it.
    assert.equal(await page.getByRole('heading', { name: 'This device' }).count(), 0);
    assert.equal(await page.getByLabel('Device name').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Change my password' }).count(), 0);
    await shoot(page, 'first-password');

    await page.getByLabel('New password', { exact: true }).fill('nina');
    await page.getByLabel('New password again').fill('nina');
    await page.getByRole('button', { name: 'Set password' }).click();
    await page.getByText('The new password must have at least 12 characters.').waitFor();
    await page.getByLabel('New password', { exact: true }).fill('password1234');
    await page.getByLabel('New password again').fill('password1234');
    await page.getByRole('button', { name: 'Set password' }).click();
    await page.getByText(/one of the most common passwords/).waitFor();
    await page.getByLabel('New password', { exact: true }).fill('ninas own yard password');
    await page.getByLabel('New password again').fill('ninas own yard password');
    await page.getByRole('button', { name: 'Set password' }).click();
    await page.getByText('Your password is set.').waitFor();
    await page.getByText('Not Enrolled').waitFor();
    await page.getByLabel('Device name').waitFor();
    await owner.getByRole('button', { name: 'Refresh' }).click();
    await usersRow('Nina New').getByText('One-time password').waitFor({ state: 'detached' });

    // The owner's own password form sits under the header.
    await owner.getByRole('button', { name: 'Change my password' }).click();
    await owner.getByRole('dialog', { name: 'Change my password' }).getByLabel('Current password').waitFor();
    await shoot(owner, 'my-password', false);
    await owner
      .getByRole('dialog', { name: 'Change my password' })
      .getByRole('button', { name: 'Cancel' })
      .click();
  });

  test('a role change from switcher driver to driver takes the trailer actions off the open dashboard within a second', async () => {
    switcher = await enterDashboard(accounts.get('switcher_driver'));
    const actions = switcher.locator('.card-actions');
    await actions.first().waitFor();
    const row = usersRow(accounts.get('switcher_driver').email);
    await row.getByRole('combobox').selectOption('driver');
    const changed = await ownerDoes('changeUserRole', () =>
      row.getByRole('button', { name: 'Change Role' }).click(),
    );
    await within(changed, async () => (await actions.count()) === 0, 'the trailer actions leaving');
    assert.equal(await switcher.locator('.role-badge').textContent(), 'driver');

    // And back, for the next test: the actions return.
    await row.getByRole('combobox').selectOption('switcher_driver');
    const back = await ownerDoes('changeUserRole', () =>
      row.getByRole('button', { name: 'Change Role' }).click(),
    );
    await within(back, async () => (await actions.count()) > 0, 'the trailer actions returning');
  });

  test("a disabled switcher's open dashboard leaves within a second", async () => {
    assert.ok(switcher, 'the switcher is signed in');
    const row = usersRow(accounts.get('switcher_driver').email);
    const disabled = await ownerDoes('disableUser', () =>
      row.getByRole('button', { name: 'Disable' }).click(),
    );
    await within(
      disabled,
      async () => (await switcher.getByText('Yard Management Dashboard').count()) === 0,
      'the dashboard leaving',
    );
    await switcher
      .getByText('Device access could not be verified. Refresh device status to continue.')
      .waitFor();
    await row.getByText('Disabled', { exact: true }).waitFor();
  });
});

async function shoot(page, name, fullPage = true) {
  const folder = process.env.TRELLIK_E2E_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  for (const width of [800, 1280]) {
    for (const theme of ['light', 'dark']) {
      await page.setViewportSize({ width, height: 900 });
      await page.evaluate((value) => {
        document.documentElement.dataset.theme = value;
      }, theme);
      await page.screenshot({ path: join(folder, `${name}-${width}-${theme}.png`), fullPage });
    }
  }
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'light';
  });
}
