// Accessibility end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization, checked by axe-core
// against WCAG 2.2 A and AA on every screen in both themes (sign-in with its
// error line, the device access screen of an employee and of the system
// owner reviewing requests, every dashboard tab, the Users tab with a new
// user's one-time password, the first sign-in with it and the password
// forms, the layout editor and each report), and keyboard focus kept where
// the user works: after sign-in, after entering the dashboard and after each
// trailer card action, focus is on a control or heading, never dropped to
// the page body.
//
// Findings may be set aside, in `setAside` below, each with its reason; nothing
// else is excluded. axe-core leaves text over the yard's aerial image as
// "incomplete" (it cannot tell the picture's colours); the map's own colours
// are checked on the grid background that a yard without an image shows.
//
// Run: node --test page/e2e/accessibility.e2e.mjs
// Screenshots of every checked screen go to $TRELLIK_A11Y_SHOTS when set.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, newDeviceKey, openDevice, parseDemo, startStand } from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const wcagTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];
const themes = ['light', 'dark'];

let stand;
let browser;
let accounts;
const opened = [];

/** Wears `theme` as the page does at start and on the header's toggle. */
async function wearTheme(page, theme) {
  await page.evaluate((value) => {
    localStorage.setItem('trellik-theme', value);
    document.documentElement.dataset.theme = value;
  }, theme);
}

/** Findings set aside, as [rule, selector of the elements, reason]: none. */
const setAside = [];

/** axe-core's WCAG 2.2 A/AA violations on the page as it stands, one line per failing element. */
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  return page.evaluate(
    async ({ tags, aside }) => {
      const result = await window.axe.run(document, {
        runOnly: { type: 'tag', values: tags },
        resultTypes: ['violations'],
      });
      const kept = (rule, node) =>
        !aside.some(
          ([id, selector]) => id === rule.id && document.querySelector(node.target[0])?.matches(selector),
        );
      return result.violations.flatMap((rule) =>
        rule.nodes
          .filter((node) => kept(rule, node))
          .map(
            (node) => `${rule.id}: ${node.target.join(' ')} — ${node.failureSummary.replace(/\s+/g, ' ')}`,
          ),
      );
    },
    { tags: wcagTags, aside: setAside },
  );
}

/** Checks the screen in both themes (and at both widths for the screenshots). */
async function checkScreen(page, name) {
  for (const theme of themes) {
    await wearTheme(page, theme);
    const found = await violations(page);
    if (process.env.TRELLIK_A11Y_SHOTS) {
      for (const width of [800, 1280]) {
        await page.setViewportSize({ width, height: 900 });
        await page.screenshot({
          path: join(process.env.TRELLIK_A11Y_SHOTS, `${name}-${theme}-${width}.png`),
          fullPage: true,
        });
      }
      await page.setViewportSize({ width: 1280, height: 900 });
    }
    assert.deepEqual(found, [], `${name}, ${theme} theme`);
  }
  await wearTheme(page, 'light');
}

/**
 * What has keyboard focus: its tag and name, and the trailer card it is in
 * ("BUTTON Mark Empty @TR-101"); "BODY" when focus fell to the page.
 */
function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'BODY';
    const name =
      element.getAttribute('aria-label') ?? element.labels?.[0]?.textContent ?? element.textContent ?? '';
    const card = element.closest('[data-trailer-id]')?.getAttribute('aria-label');
    return `${element.tagName} ${name.trim().slice(0, 60)}${card ? ` @${card}` : ''}`;
  });
}

async function assertFocusKept(page, after) {
  // Focus may move only once the page has settled; give it the time a user would.
  const deadline = Date.now() + 5_000;
  let now = await focused(page);
  while (now === 'BODY' && Date.now() < deadline) {
    await page.waitForTimeout(100);
    now = await focused(page);
  }
  assert.notEqual(now, 'BODY', `focus fell to the page body after ${after}`);
  return now;
}

async function signIn(page, account) {
  await page.getByLabel('Email', { exact: true }).fill(account.email);
  await page.getByLabel('Password', { exact: true }).fill(account.password);
  await page.getByLabel('Password', { exact: true }).press('Enter');
}

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ accounts } = parseDemo(stand.admin(['demo'])));
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

async function newMachine() {
  const device = newDeviceKey();
  const machine = await openDevice(browser, stand.origin, device);
  opened.push(machine.context);
  return { ...machine, device };
}

/** The trailer card of `unit` on the Yard tab. */
function card(page, unit) {
  return page.getByRole('article', { name: unit, exact: true });
}

describe('every screen passes axe-core in both themes, and focus stays with the user', () => {
  let owner;
  let employee;

  test('sign-in, with and without its error line', async () => {
    employee = await newMachine();
    const { page } = employee;
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    await checkScreen(page, 'sign-in');
    await signIn(page, { email: accounts.get('admin').email, password: 'not the password' });
    await page.getByRole('alert').waitFor();
    assert.match(await assertFocusKept(page, 'a refused sign-in'), /^INPUT/);
    await checkScreen(page, 'sign-in-error');
  });

  test('device access of an employee: the request form, then the pending request', async () => {
    const { page } = employee;
    await signIn(page, accounts.get('admin'));
    await page.getByText('Not Enrolled').waitFor();
    // On the one field there is to fill.
    assert.equal(
      await page.getByLabel('Device name').evaluate((field) => field === document.activeElement),
      true,
    );
    await checkScreen(page, 'device-request-form');
    await page.getByLabel('Device name').fill('Front office PC');
    await page.getByLabel('Device name').press('Enter');
    await page.getByText('Approval request sent to the system owner.').waitFor();
    assert.match(await assertFocusKept(page, 'requesting approval'), /This device/);
    await checkScreen(page, 'device-pending');
  });

  test('device access of the system owner reviewing a request', async () => {
    owner = await newMachine();
    const { page } = owner;
    await signIn(page, accounts.get('system_owner'));
    await page.getByText('Not Enrolled').waitFor();
    await page.getByLabel('Device name').fill('Owner desk PC');
    await page.getByRole('button', { name: 'Request device approval' }).click();
    const entry = page
      .getByRole('listitem')
      .filter({ has: page.getByRole('heading', { name: 'Front office PC' }) });
    await entry.waitFor();
    await checkScreen(page, 'device-owner-list');
    await entry.getByRole('button', { name: 'Review approval' }).press('Enter');
    assert.match(await assertFocusKept(page, 'opening the confirmation'), /Confirm approval/);
    await checkScreen(page, 'device-owner-confirm');
    await page.keyboard.press('Enter');
    await page.getByText('Device approved.').waitFor();
    assert.match(await assertFocusKept(page, 'approving a device'), /Revoke access/);
    await checkScreen(page, 'device-owner-approved');
  });

  test('the approved employee enters the dashboard with focus on its title', async () => {
    const { page } = employee;
    await page.getByRole('button', { name: 'Refresh status' }).press('Enter');
    await page.getByText('Device status refreshed.').waitFor();
    assert.match(await assertFocusKept(page, 'refreshing the status'), /Refresh status/);
    await page.getByRole('button', { name: 'Open Trellik' }).press('Enter');
    await page.getByRole('tab', { name: 'Yard', exact: true }).waitFor();
    assert.match(await assertFocusKept(page, 'entering the dashboard'), /^H1 Trellik/);
  });

  test('trailer card actions keep focus on the card that was used', async () => {
    const { page } = employee;
    page.on('dialog', (dialog) => void dialog.accept());
    await card(page, 'TR-101').waitFor();

    // The pressed button stays; once it is disabled by the result, the next one takes focus.
    await card(page, 'TR-101').getByRole('button', { name: 'Mark Loaded' }).press('Enter');
    await card(page, 'TR-101').getByText('TR-101 marked loaded.').waitFor();
    assert.equal(await assertFocusKept(page, 'Mark Loaded'), 'BUTTON Mark Empty @TR-101');

    await card(page, 'TR-104')
      .getByRole('textbox', { name: 'Trailer Notes for TR-104' })
      .fill('Door seal checked');
    await checkScreen(page, 'card-unsaved-notes');
    await card(page, 'TR-104').getByRole('button', { name: 'Save Notes' }).press('Enter');
    await card(page, 'TR-104').getByText('Notes saved.').waitFor();
    await checkScreen(page, 'card-notes-saved');
    assert.match(await assertFocusKept(page, 'Save Notes'), / @TR-104$/);

    // The card moves to the shipped-out group: focus stays on the place it leaves, which says where it went.
    await card(page, 'TR-102').getByRole('button', { name: 'Ship Out / Leave Yard' }).first().press('Enter');
    await card(page, 'TR-102').getByText('Left Yard / Shipped Out', { exact: true }).waitFor();
    assert.equal(await assertFocusKept(page, 'Ship Out'), 'ARTICLE TR-102 (left this list)');

    // The card leaves this yard: focus stays on its held place, and goes on to the next card when the places close.
    const transferred = card(page, 'TR-103');
    await transferred
      .getByRole('combobox', { name: 'Transfer to another yard' })
      .selectOption({ label: 'North Overflow Yard' });
    await transferred.getByRole('button', { name: 'Transfer Trailer' }).press('Enter');
    await transferred.waitFor({ state: 'detached' });
    assert.equal(await assertFocusKept(page, 'Transfer Trailer'), 'ARTICLE TR-103 (left this list)');
    await card(page, 'TR-104').hover();
    await page.mouse.move(5, 5);
    await page.getByRole('article', { name: 'TR-103 (left this list)' }).waitFor({ state: 'detached' });
    assert.equal(await assertFocusKept(page, 'the held places closing'), 'ARTICLE TR-104 @TR-104');
  });

  test('every dashboard tab', async () => {
    const { page } = owner;
    await page.getByRole('button', { name: 'Open Trellik' }).click();
    await page.locator('.trailer-card').first().waitFor();
    await checkScreen(page, 'tab-yard');
    // A yard without an aerial image shows the map's own colours on its grid.
    const yard = page.getByRole('combobox', { name: 'Current yard' });
    await yard.selectOption({ label: 'North Overflow Yard' });
    await page.getByText('N-1', { exact: true }).waitFor();
    await checkScreen(page, 'tab-yard-grid');
    await yard.selectOption({ label: 'Larkfield Yard' });
    await page.locator('.trailer-card').first().waitFor();
    for (const [tab, ready] of [
      ['Trailer List', () => page.getByRole('columnheader', { name: 'Trailer' }).first()],
      ['Customers', () => page.getByText(/^\d+ active customers$/)],
      ['Activity', () => page.locator('.activity-day-heading').first()],
    ]) {
      await page.getByRole('tab', { name: tab, exact: true }).click();
      await ready().waitFor();
      await checkScreen(page, `tab-${tab.toLowerCase().replace(/\W+/g, '-')}`);
    }
    await page.getByRole('button', { name: 'Deleted Activity' }).click();
    await page.getByText('System Owner-Only Deleted Activity').waitFor();
    await checkScreen(page, 'tab-activity-deleted');
  });

  test('people: the Users tab with a one-time password, the first sign-in with it, and the password forms', async () => {
    const { page } = owner;
    page.on('dialog', (dialog) => void dialog.accept());
    await page.getByRole('tab', { name: 'Users', exact: true }).click();
    await page.getByRole('row', { name: /Olivia Owner/ }).waitFor();
    await checkScreen(page, 'tab-users');
    await page.getByText('Add user', { exact: true }).click();
    await page.getByLabel('E-mail').fill('nina.new@larkfield.example');
    await page.getByLabel('Name', { exact: true }).fill('Nina New');
    await page.getByLabel('Role', { exact: true }).selectOption('switcher_driver');
    await page.getByRole('button', { name: 'Add User' }).click();
    const panel = page.getByRole('region', { name: 'One-time password' });
    await panel.waitFor();
    await checkScreen(page, 'tab-users-one-time');
    const oneTime = (await panel.locator('code').textContent()).trim();

    const newcomer = await newMachine();
    await signIn(newcomer.page, { email: 'nina.new@larkfield.example', password: oneTime });
    await newcomer.page.getByRole('heading', { name: 'Choose your password' }).waitFor();
    assert.match(
      await assertFocusKept(newcomer.page, 'signing in with a one-time password'),
      /^H2 Choose your password/,
    );
    await checkScreen(newcomer.page, 'first-password');

    await page.getByRole('button', { name: 'Change my password' }).click();
    await page.getByRole('dialog', { name: 'Change my password' }).waitFor();
    await checkScreen(page, 'my-password');
    await page
      .getByRole('dialog', { name: 'Change my password' })
      .getByRole('button', { name: 'Cancel' })
      .click();
  });

  test('each report, built', async () => {
    const { page } = owner;
    await page.getByRole('tab', { name: 'Reports', exact: true }).click();
    await page.getByRole('heading', { name: 'Trellik — Current Yard Inventory' }).waitFor();
    await checkScreen(page, 'report-inventory');
    const report = page.locator('.report-controls').getByLabel('Report', { exact: true });
    await report.selectOption({ label: 'Customer Trailer Summary' });
    await page.getByRole('heading', { name: 'Trellik — Customer Trailer Summary' }).waitFor();
    await checkScreen(page, 'report-customers');
    await report.selectOption({ label: 'Arrivals & Departures' });
    await page.getByRole('heading', { name: 'Trellik — Arrivals & Departures' }).waitFor();
    await checkScreen(page, 'report-events');
  });

  test('the layout editor open, with its add panel', async () => {
    const { page } = owner;
    await page.getByRole('tab', { name: 'Yard', exact: true }).click();
    await page.getByRole('button', { name: 'Edit Yard Layout' }).click();
    await page.getByText('Yard Layout Editor').waitFor();
    await checkScreen(page, 'layout-editor');
    await page.getByRole('button', { name: 'Add Position' }).click();
    await page.getByRole('button', { name: 'Create Position' }).waitFor();
    await checkScreen(page, 'layout-editor-add');
    await page.getByRole('button', { name: 'Exit Layout Editor' }).click();
    await page.getByRole('button', { name: 'Edit Yard Layout' }).waitFor();
  });
});
