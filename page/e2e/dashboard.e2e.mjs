// The dashboard end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization. A manager adds and
// removes customers and trailers and finds each change in the activity log;
// the system owner deletes an activity record and finds it in the archive;
// users without the capabilities see none of the forms or removal controls.
//
// Run: node --test page/e2e/dashboard.e2e.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let organizationId;
/** The demo accounts by role: { role, email, password }. */
let accounts;
const opened = [];
const dashboards = new Map();

/** Reads the organization id and the accounts with their passwords from what `demo` prints. */
/**
 * Signs in on a new machine, has it approved (the demo approves the system
 * owner's first request itself; the others by fingerprint on the command
 * line) and opens the dashboard.
 */
async function enterDashboard(role, deviceName) {
  const { context, page } = await enterAsNewDevice(browser, stand, organizationId, accounts.get(role), {
    deviceName,
  });
  opened.push(context);
  await page.getByRole('button', { name: 'Sign Out', exact: true }).waitFor();
  await page.getByRole('tab', { name: 'Yard', exact: true }).waitFor();
  return page;
}

/** One dashboard per role, opened on first use and kept for the later tests. */
function dashboardOf(role) {
  if (!dashboards.has(role)) dashboards.set(role, enterDashboard(role, `${role} desk PC`));
  return dashboards.get(role);
}

/** Retries `check` until it passes or the time is up; the last failure is thrown. */
async function eventually(check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await check();
    } catch (failure) {
      if (Date.now() > deadline) throw failure;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** The summary cards as { label: count }. */
function summaryCounts(page) {
  return page
    .getByRole('region', { name: 'Summary' })
    .evaluate((section) =>
      Object.fromEntries(
        [...section.children].map((card) => [
          card.firstElementChild.textContent.trim(),
          Number(card.lastElementChild.textContent.replace(/\D/g, '')),
        ]),
      ),
    );
}

function plus(counts, changes) {
  const next = { ...counts };
  for (const [label, by] of Object.entries(changes)) next[label] += by;
  return next;
}

async function openTab(page, name) {
  await page.getByRole('tab', { name, exact: true }).click();
}

function rowOf(page, text) {
  return page.getByRole('row').filter({ has: page.getByText(text, { exact: true }) });
}

/** A row's cells as their texts; the arrival line under a position (from the trailer's visit) is left out. */
async function cellsOf(row) {
  return row.getByRole('cell').evaluateAll((cells) =>
    cells.map((cell) => {
      const copy = cell.cloneNode(true);
      for (const line of copy.querySelectorAll('.arrival-line')) line.remove();
      return copy.textContent.trim();
    }),
  );
}

/** The activity rows shown, newest first, as their summaries. */
async function activitySummaries(page) {
  return (await page.locator('.activity-summary').allTextContents()).map((text) => text.trim());
}

function activityRow(page, summary) {
  return page.getByRole('article').filter({ has: page.getByText(summary, { exact: true }) });
}

/** Shows only the records matching `search` on the Activity tab (clears the other filters). */
async function searchActivity(page, search) {
  await openTab(page, 'Activity');
  await page.getByRole('button', { name: 'Clear Filters' }).click();
  await page.getByLabel('Search', { exact: true }).fill(search);
}

async function detailsOf(row) {
  return (await row.locator('.activity-details span').allTextContents()).map((text) => text.trim());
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

describe('dashboard with the demo organization', () => {
  test("a manager adds and removes a customer; a duplicate name is refused with the server's text", async () => {
    const page = await dashboardOf('admin');
    await openTab(page, 'Customers');
    await rowOf(page, 'Acme Foods').waitFor();
    const countLine = page.getByText(/^\d+ active customers$/);
    const before = parseInt(await countLine.textContent(), 10);

    await page.getByLabel('Customer name').fill('  Harbor Line Logistics ');
    await page.getByRole('button', { name: 'Add Customer' }).click();
    await page.getByText('Harbor Line Logistics added.', { exact: true }).waitFor();
    await rowOf(page, 'Harbor Line Logistics').waitFor();
    assert.equal(await countLine.textContent(), `${before + 1} active customers`);
    assert.equal(await page.getByLabel('Customer name').inputValue(), '');

    // Offered customers never share a name, whatever the letter case.
    await page.getByLabel('Customer name').fill('acme foods');
    await page.getByRole('button', { name: 'Add Customer' }).click();
    await page.getByText('A customer named acme foods already exists.', { exact: true }).waitFor();
    assert.equal(await page.getByLabel('Customer name').inputValue(), 'acme foods');
    assert.equal(await countLine.textContent(), `${before + 1} active customers`);

    await page.getByRole('button', { name: 'Remove Harbor Line Logistics' }).click();
    const row = rowOf(page, 'Harbor Line Logistics');
    await row.getByText('Remove Harbor Line Logistics from customer choices? History stays.').waitFor();
    await row.getByRole('button', { name: 'Confirm Remove' }).click();
    await page.getByText('Harbor Line Logistics removed from customer choices.', { exact: true }).waitFor();
    await eventually(async () => assert.equal(await row.count(), 0));
    assert.equal(await countLine.textContent(), `${before} active customers`);

    // Both changes are in the log, newest first, under today, with the actor the server knows.
    await searchActivity(page, 'harbor line');
    const removed = 'Adam Admin removed customer Harbor Line Logistics from customer choices.';
    const added = 'Adam Admin added customer Harbor Line Logistics.';
    await eventually(async () => assert.deepEqual(await activitySummaries(page), [removed, added]));
    const day = page.locator('.activity-day');
    assert.equal(await day.count(), 1);
    assert.match(await day.getByRole('heading').textContent(), /^Today\s*2 events$/);
    for (const [summary, badge] of [
      [removed, 'Customer Removed'],
      [added, 'Customer Added'],
    ]) {
      const entry = activityRow(page, summary);
      assert.equal((await entry.locator('.activity-badge').textContent()).trim(), badge);
      assert.deepEqual(await detailsOf(entry), [
        'User: Adam Admin',
        'Role: admin',
        'Customer: Harbor Line Logistics',
      ]);
    }
  });

  test('a manager adds and removes trailers; the list, the counts and the log follow the server', async () => {
    const page = await dashboardOf('admin');
    await openTab(page, 'Trailer List');
    await rowOf(page, 'TR-101').waitFor();
    const start = await summaryCounts(page);
    const listLine = page.getByText(/^\d+ of \d+ trailers$/);
    assert.equal(
      await listLine.textContent(),
      `${start['Total Trailers']} of ${start['Total Trailers']} trailers`,
    );

    const form = {
      'Trailer number (required)': 'TR-900',
      Type: 'Refrigerated',
      Year: '2024',
      Make: 'Utility',
      Model: '3000R',
    };
    for (const [label, value] of Object.entries(form))
      await page.getByLabel(label, { exact: true }).fill(value);
    await page.getByRole('button', { name: 'Add Trailer' }).click();
    await page.getByText('TR-900 added as available without a location.', { exact: true }).waitFor();
    const added = rowOf(page, 'TR-900');
    await added.waitFor();
    assert.deepEqual(await cellsOf(added), [
      'TR-900',
      'Available',
      'Unassigned',
      'Refrigerated',
      '2024',
      'Utility 3000R',
      '-',
      '-',
      'Remove',
    ]);
    assert.equal(await page.getByLabel('Trailer number (required)').inputValue(), 'TR-');
    await eventually(async () =>
      assert.deepEqual(await summaryCounts(page), plus(start, { 'Total Trailers': 1, Available: 1 })),
    );

    // An active trailer's number is taken, whatever the case; the form keeps what was typed.
    await page.getByLabel('Trailer number (required)').fill('tr-101');
    await page.getByRole('button', { name: 'Add Trailer' }).click();
    await page.getByText('A trailer numbered tr-101 already exists.', { exact: true }).waitFor();
    assert.equal(await page.getByLabel('Trailer number (required)').inputValue(), 'tr-101');

    await added.getByRole('button', { name: 'Remove' }).click();
    await added
      .getByText('Remove TR-900? Its location will clear and any assignment will close. History stays.')
      .waitFor();
    await added.getByRole('button', { name: 'Confirm Remove' }).click();
    await page.getByText('TR-900 removed. History retained.', { exact: true }).waitFor();
    await eventually(async () => assert.equal(await added.count(), 0));
    await eventually(async () => assert.deepEqual(await summaryCounts(page), start));

    // TR-102 is loaded, stands on a spot and has an open assignment: removal
    // frees the spot and closes the assignment.
    const assigned = rowOf(page, 'TR-102');
    // The position cell also says how long the trailer has been in the yard.
    const [unit, status, position] = await cellsOf(assigned);
    assert.deepEqual([unit, status], ['TR-102', 'Loaded']);
    assert.match(position, /^P-002(In yard .*)?$/);
    await assigned.getByRole('button', { name: 'Remove' }).click();
    await assigned.getByRole('button', { name: 'Confirm Remove' }).click();
    await page.getByText('TR-102 removed. History retained.', { exact: true }).waitFor();
    await eventually(async () =>
      assert.deepEqual(
        await summaryCounts(page),
        plus(start, { 'Total Trailers': -1, Loaded: -1, 'Active Assignments': -1, 'Open Positions': 1 }),
      ),
    );
    assert.equal(await assigned.count(), 0);

    await searchActivity(page, 'TR-900');
    const created = 'Adam Admin added trailer TR-900.';
    const dropped = 'Adam Admin removed trailer TR-900 from the fleet.';
    await eventually(async () => assert.deepEqual(await activitySummaries(page), [dropped, created]));
    for (const [summary, badge] of [
      [dropped, 'Trailer Removed'],
      [created, 'Trailer Added'],
    ]) {
      const entry = activityRow(page, summary);
      assert.equal((await entry.locator('.activity-badge').textContent()).trim(), badge);
      assert.deepEqual(await detailsOf(entry), ['User: Adam Admin', 'Role: admin', 'Trailer: TR-900']);
    }

    // The removal of an assigned trailer names the customer whose assignment it closed.
    await searchActivity(page, 'TR-102');
    await page.getByLabel('Activity Type').selectOption({ label: 'Trailer removed' });
    const closed = 'Adam Admin removed trailer TR-102 from the fleet.';
    await eventually(async () => assert.deepEqual(await activitySummaries(page), [closed]));
    assert.deepEqual(await detailsOf(activityRow(page, closed)), [
      'User: Adam Admin',
      'Role: admin',
      'Trailer: TR-102',
      'Customer: Acme Foods',
    ]);
  });

  test('the system owner deletes an activity record and finds it in the deleted-activity archive', async () => {
    const page = await dashboardOf('system_owner');
    const moved = 'Sam Switcher moved TR-104 from P-004 to P-005.';
    await openTab(page, 'Activity');

    await page.getByRole('button', { name: 'Deleted Activity' }).click();
    await page.getByText('System Owner-Only Deleted Activity').waitFor();
    await page.getByText('No deleted activity').waitFor();
    await page.getByText('No activity records have been deleted.').waitFor();

    await page.getByRole('button', { name: 'Active Activity' }).click();
    const row = activityRow(page, moved);
    await row.waitFor();
    const confirmation =
      'Delete this activity record?\n\nIt will be moved to the System Owner-only deleted activity archive.';

    const deletions = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/deleteAuditLog')) deletions.push(request.postDataJSON().data.auditLogId);
    });

    // Declining changes nothing.
    const declined = page.waitForEvent('dialog').then(async (dialog) => {
      assert.equal(dialog.type(), 'confirm');
      assert.equal(dialog.message(), confirmation);
      await dialog.dismiss();
    });
    await row.getByRole('button', { name: 'Delete' }).click();
    await declined;
    assert.equal(await row.count(), 1);
    assert.equal(await page.getByText('Activity record deleted.').count(), 0);

    page.once('dialog', (dialog) => dialog.accept());
    await row.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Activity record deleted.', { exact: true }).waitFor();
    assert.equal(await row.count(), 0);
    // One call, from the accepted confirmation only.
    assert.equal(deletions.length, 1);
    const [auditLogId] = deletions;

    await page.getByRole('button', { name: 'Deleted Activity' }).click();
    const card = activityRow(page, moved);
    await card.waitFor();
    assert.equal(await page.locator('.activity-row--deleted').count(), 1);
    assert.equal((await card.locator('.activity-badge').textContent()).trim(), 'Moved');
    assert.deepEqual(await detailsOf(card), [
      'Original User: Sam Switcher',
      'Original Role: switcher_driver',
      'Deleted By: Olivia Owner',
      'Deleted By Role: system_owner',
      `Original Log ID: ${auditLogId}`,
    ]);
    const deletedAt = (await card.locator('.activity-deleted-at').textContent()).trim();
    assert.match(deletedAt, /^Deleted: \S.*\d/);

    // The record has left the organization's log for everyone, not only on this screen.
    const other = await dashboardOf('admin');
    await openTab(other, 'Activity');
    await other.getByRole('button', { name: 'Clear Filters' }).click();
    await other.getByRole('button', { name: 'Refresh' }).click();
    await activityRow(other, 'Sam Switcher shipped TR-108 out of the yard for Blue River Paper.').waitFor();
    assert.equal(await activityRow(other, moved).count(), 0);
    assert.equal(await other.getByRole('button', { name: 'Deleted Activity' }).count(), 0);
  });

  // What each role may change; everyone sees the lists themselves.
  const roles = [
    { role: 'driver', editsFleet: false },
    { role: 'maker', editsFleet: true },
  ];
  for (const { role, editsFleet } of roles) {
    test(`a ${role} sees the lists without the forms and controls of the roles above it`, async () => {
      const page = await dashboardOf(role);
      const tabs = (await page.getByRole('tab').allTextContents()).map((text) => text.trim());
      assert.deepEqual(tabs, ['Yard', 'Trailer List', 'Customers', 'Activity']);
      assert.equal(await page.getByText('Add a yard').count(), 0);

      await openTab(page, 'Trailer List');
      await rowOf(page, 'TR-101').waitFor();
      const fleetControls = {
        'add-trailer form': page.getByRole('button', { name: 'Add Trailer' }),
        'trailer number field': page.getByLabel('Trailer number (required)'),
        'Actions column': page.getByRole('columnheader', { name: 'Actions' }),
      };
      for (const [what, control] of Object.entries(fleetControls)) {
        assert.equal(await control.count(), editsFleet ? 1 : 0, what);
      }
      assert.equal((await page.getByRole('button', { name: 'Remove', exact: true }).count()) > 0, editsFleet);

      await openTab(page, 'Customers');
      await rowOf(page, 'Acme Foods').waitFor();
      assert.equal(await page.getByLabel('Customer name').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Add Customer' }).count(), 0);
      assert.equal(await page.getByRole('columnheader', { name: 'Actions' }).count(), 0);
      assert.equal(await page.getByRole('button', { name: /^Remove/ }).count(), 0);

      await openTab(page, 'Activity');
      await page.getByRole('button', { name: 'Clear Filters' }).click();
      await activityRow(page, 'Adam Admin added customer Acme Foods.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Delete', exact: true }).count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Deleted Activity' }).count(), 0);
    });
  }
});

/** Saves a screenshot when TRELLIK_E2E_SCREENSHOTS names a folder (for looking at by eye). */
async function screenshot(page, name) {
  const folder = process.env.TRELLIK_E2E_SCREENSHOTS;
  if (folder) await page.screenshot({ path: `${folder}/${name}.png`, fullPage: true });
}

/**
 * What sticks out of the visible panel: elements whose right edge passes the
 * panel's, and buttons or clipped cells whose text is cut off without an
 * ellipsis and its tooltip.
 */
function overflowIn(page) {
  return page.evaluate(() => {
    const panel = [...document.querySelectorAll('.tab-panel')].find((element) => !element.hidden);
    const box = panel.getBoundingClientRect();
    const problems = [];
    for (const element of panel.querySelectorAll('table, tr, td, .activity-row, button, .activity-summary')) {
      const right = element.getBoundingClientRect().right;
      if (right > box.right + 1)
        problems.push(
          `${element.tagName} ${element.textContent.slice(0, 30)} ends at ${right} > ${box.right}`,
        );
    }
    // A row's details stay in its middle column, clear of the time and the Delete button.
    for (const detail of panel.querySelectorAll('.activity-details span')) {
      const column = detail.closest('.activity-main').getBoundingClientRect();
      if (detail.getBoundingClientRect().right > column.right + 1)
        problems.push(`detail "${detail.textContent.slice(0, 30)}" leaves its column`);
    }
    for (const button of panel.querySelectorAll('button')) {
      if (button.scrollWidth > button.clientWidth + 1) problems.push(`button "${button.textContent}" is cut`);
    }
    for (const clipped of panel.querySelectorAll('.clipped')) {
      const cut = clipped.scrollWidth > clipped.clientWidth + 1;
      if (cut && clipped.title !== clipped.textContent)
        problems.push(`"${clipped.textContent.slice(0, 20)}" is cut without its full text`);
      if (cut && clipped.textContent.length <= 10) problems.push(`the short "${clipped.textContent}" is cut`);
    }
    return problems;
  });
}

/** The owner's active activity view (an earlier test leaves the archive open), with `search` in it. */
async function searchActiveActivity(page, search) {
  await openTab(page, 'Activity');
  const active = page.getByRole('button', { name: 'Active Activity' });
  if ((await active.count()) > 0) await active.click();
  await searchActivity(page, search);
}

describe('what a new user sees', () => {
  const longUnit = `TR-${'9'.repeat(97)}`;
  const longCustomer = `Harbor${'X'.repeat(94)}`;

  test('long values keep the Trailer List and the activity log inside their panels at 800 and 1,280 px', async () => {
    const admin = await dashboardOf('admin');
    await openTab(admin, 'Trailer List');
    await admin.getByLabel('Trailer number (required)', { exact: true }).fill(longUnit);
    await admin.getByLabel('Make', { exact: true }).fill(`Wabash${'W'.repeat(60)}`);
    await admin.getByRole('button', { name: 'Add Trailer' }).click();
    const added = admin.getByText(`${longUnit} added as available without a location.`, { exact: true });
    await added.waitFor();
    // A confirmation reads as one: green, not the neutral line.
    assert.equal(await added.getAttribute('data-tone'), 'success');
    await openTab(admin, 'Customers');
    await admin.getByLabel('Customer name', { exact: true }).fill(longCustomer);
    await admin.getByRole('button', { name: 'Add Customer' }).click();
    await admin.getByText(`${longCustomer} added.`, { exact: true }).waitFor();
    // The emptied field is not marked invalid after a success.
    assert.notEqual(
      await admin
        .getByLabel('Customer name', { exact: true })
        .evaluate((input) => getComputedStyle(input).borderTopColor),
      'rgb(220, 38, 38)',
    );
    await admin.getByLabel('Customer name', { exact: true }).fill(longCustomer.toLowerCase());
    await admin.getByRole('button', { name: 'Add Customer' }).click();
    const refused = admin.getByText(`A customer named ${longCustomer.toLowerCase()} already exists.`, {
      exact: true,
    });
    await refused.waitFor();
    assert.equal(await refused.getAttribute('data-tone'), 'error');

    const owner = await dashboardOf('system_owner');
    for (const width of [800, 1280]) {
      await admin.setViewportSize({ width, height: 900 });
      await openTab(admin, 'Trailer List');
      const row = rowOf(admin, longUnit);
      await row.getByRole('button', { name: 'Remove' }).click();
      await row.getByRole('button', { name: 'Confirm Remove' }).waitFor();
      assert.deepEqual(await overflowIn(admin), [], `Trailer List at ${width} px`);
      await screenshot(admin, `trailer-list-${width}`);
      await row.getByRole('button', { name: 'Cancel' }).click();

      await owner.setViewportSize({ width, height: 900 });
      await searchActiveActivity(owner, '');
      await owner.getByRole('button', { name: 'Refresh' }).click();
      await activityRow(owner, `Adam Admin added customer ${longCustomer}.`).waitFor();
      assert.deepEqual(await overflowIn(owner), [], `activity log at ${width} px`);
      await screenshot(owner, `activity-${width}`);
    }
  });

  test('the activity log names device requests and decisions, and the person each device belongs to', async () => {
    const owner = await dashboardOf('system_owner');
    await dashboardOf('admin');
    await searchActiveActivity(owner, 'admin desk PC');
    await owner.getByRole('button', { name: 'Refresh' }).click();
    const approved = 'Server command line approved device admin desk PC (Windows computer) of Adam Admin.';
    await activityRow(owner, approved).waitFor();
    assert.deepEqual(await activitySummaries(owner), [
      approved,
      'Adam Admin requested approval for device admin desk PC (Windows computer).',
    ]);
    assert.equal(
      (await activityRow(owner, approved).locator('.activity-badge').textContent()).trim(),
      'Device Approved',
    );
    assert.deepEqual((await detailsOf(activityRow(owner, approved))).slice(0, 2), [
      'User: Server command line',
      'Role: command line',
    ]);
    await owner.getByLabel('Activity Type').selectOption({ label: 'Device approval requested' });
    assert.deepEqual(await activitySummaries(owner), [
      'Adam Admin requested approval for device admin desk PC (Windows computer).',
    ]);
    await owner.getByRole('button', { name: 'Clear Filters' }).click();
    await owner.getByLabel('Search', { exact: true }).fill('device');
    await screenshot(owner, 'activity-devices-light');
  });

  test('the dark theme reaches the page background, the gate button and native controls', async () => {
    const owner = await dashboardOf('system_owner');
    await owner.setViewportSize({ width: 1280, height: 900 });
    await owner.getByRole('button', { name: 'Dark theme' }).click();
    const look = () =>
      owner.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const gate = [...document.querySelectorAll('button')].find(
          (button) => button.textContent === 'Device permissions',
        );
        return {
          page: root.backgroundColor,
          scheme: root.colorScheme,
          gateButton: getComputedStyle(gate).backgroundColor,
          select: getComputedStyle(document.querySelector('select')).colorScheme,
        };
      });
    assert.deepEqual(await look(), {
      page: 'rgb(11, 19, 34)',
      scheme: 'dark',
      gateButton: 'rgb(24, 34, 53)',
      select: 'dark',
    });
    await screenshot(owner, 'activity-devices-dark');
    await openTab(owner, 'Trailer List');
    await screenshot(owner, 'trailer-list-dark');
    await owner.getByRole('button', { name: 'Light theme' }).click();
    assert.equal((await look()).page, 'rgb(241, 245, 249)');
  });
});
