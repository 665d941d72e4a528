// A new machine's way into Trellik in the desktop program itself, with its
// own device key: sign-in, the approval request, the system owner's approval
// from the server's command line, entry to the dashboard, and the way back to
// the access screen once the device is revoked.
//
// trellik-server listens on a free port, which the user's settings file in
// the test's home names. Server binary: TRELLIK_SERVER_BIN, else the
// trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, makeHome, startBackend, startUnderDriver, waitFor } from './harness.mjs';

const ownerEmail = 'olive@quillmoor.test';
const ownerPassword = 'correct horse battery staple';
const gateMessage = 'Device access could not be verified. Refresh device status to continue.';
// The gate checks the device session every 15 s; allow one check's round trip on top.
const revocationNoticedWithinMs = 17_000;

// The screen as its user reads it: elements are found by the text they show
// and fields by their label, not by class names.

const visibleText = (driver) => driver.executeScript('return document.body.innerText');

/** The first element matching `selector` whose whole text is `text`, or null. */
function elementWithText(driver, text, selector = '*') {
  return driver.executeScript(
    `const [selector, text] = arguments;
     return [...document.querySelectorAll(selector)]
       .find((el) => el.textContent.replace(/\\s+/g, ' ').trim() === text) ?? null;`,
    selector,
    text,
  );
}

async function waitForText(driver, text, { selector = '*', timeoutMs = 15000 } = {}) {
  try {
    return await waitFor(() => elementWithText(driver, text, selector), `"${text}"`, timeoutMs);
  } catch (error) {
    throw new Error(`${error.message}; the screen shows:\n${await visibleText(driver)}`);
  }
}

const button = (driver, label) => waitForText(driver, label, { selector: 'button' });

/** The input or select of the field labelled `label`. */
function field(driver, label) {
  return waitFor(
    () =>
      driver.executeScript(
        `const label = [...document.querySelectorAll('label')]
           .find((l) => l.querySelector('span')?.textContent.trim() === arguments[0]);
         return label?.querySelector('input, select') ?? null;`,
        label,
      ),
    `the field "${label}"`,
  );
}

/** The value shown beside the term `term` of a definition list. */
function definition(driver, term) {
  return driver.executeScript(
    `const dt = [...document.querySelectorAll('dt')].find((d) => d.textContent.trim() === arguments[0]);
     return dt?.nextElementSibling?.textContent.trim() ?? null;`,
    term,
  );
}

async function clickEnabled(driver, label) {
  const target = await button(driver, label);
  await waitFor(() => target.isEnabled(), `"${label}" to be enabled`);
  await target.click();
}

describe('a new machine in the desktop program', () => {
  let home;
  let backend;
  let app;
  let driver;
  let organizationId;
  let fingerprint;

  before(async () => {
    home = makeHome();
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    backend = await startBackend(dataDir, { home });
    organizationId = backend.admin(['org', 'create', '--name', 'Quillmoor Freight']);
    assert.match(organizationId, /^\S+$/);
    backend.admin(
      [
        'user',
        'add',
        '--org',
        organizationId,
        '--email',
        ownerEmail,
        '--name',
        'Olive Owner',
        '--role',
        'system_owner',
      ],
      `${ownerPassword}\n`,
    );
    app = await startUnderDriver(home);
    driver = app.driver;
  });

  after(async () => {
    await app?.close();
    await backend?.stop();
    home?.remove();
  });

  test('signs in and shows the machine as not enrolled', async () => {
    await waitForText(driver, 'Sign in', { selector: 'h2' });
    await (await field(driver, 'Email')).sendKeys(ownerEmail);
    await (await field(driver, 'Password')).sendKeys(ownerPassword);
    await clickEnabled(driver, 'Sign in');
    await waitForText(driver, 'Not Enrolled');
    await waitForText(driver, 'Request device approval', { selector: 'button' });
  });

  test('requests approval with the device key held in the user data folder', async () => {
    await (await field(driver, 'Device name')).sendKeys('Dock office tablet');
    const type = await field(driver, 'Device type');
    await type.findElement({ xpath: "option[normalize-space()='Android tablet']" }).click();
    assert.equal(await type.getAttribute('value'), 'android');
    await clickEnabled(driver, 'Request device approval');
    await waitForText(driver, 'Approval request sent to the system owner.');
    await waitForText(driver, 'Pending');
    assert.equal(await definition(driver, 'Name'), 'Dock office tablet');
    assert.equal(await definition(driver, 'Platform'), 'Android');

    // The device key was made on first use, in this user's key folder, and
    // readable by nobody else.
    const keys = path.join(home.env.XDG_DATA_HOME, 'trellik', 'keys');
    const files = readdirSync(keys);
    assert.deepEqual(files, ['Quillmoor.Trellik.Enrollment.v1.key']);
    assert.equal(statSync(path.join(keys, files[0])).mode & 0o077, 0, 'the key file is open to other users');
    assert.equal(statSync(keys).mode & 0o077, 0, 'the key folder is open to other users');

    // The fingerprint on screen is that of the program's own key in this organization.
    const pem = await invoke(driver, 'enrollment_public_key', {});
    assert.equal(pem.fulfilled, true, pem.value);
    const deviceId = createHash('sha256').update(`${organizationId}\n${pem.value}`, 'utf8').digest('hex');
    fingerprint = await definition(driver, 'Key fingerprint');
    assert.equal(fingerprint, deviceId.toUpperCase().match(/.{4}/g).join(' '));
    // The server knows the request by the same fingerprint.
    const listed = backend.admin(['device', 'list', '--org', organizationId]);
    assert.ok(listed.includes(fingerprint), listed);
    assert.match(listed, /pending/);
  });

  test('is approved from the command line and enters the dashboard', async () => {
    backend.admin(['device', 'approve', '--org', organizationId, '--fingerprint', fingerprint]);
    await clickEnabled(driver, 'Refresh status');
    await waitForText(driver, 'Device status refreshed.');
    await waitForText(driver, 'Approved');
    await clickEnabled(driver, 'Open Trellik');
    await waitForText(driver, 'Device permissions', { selector: 'button' });
    await waitForText(driver, 'Yard Management Dashboard');
    await waitForText(driver, 'Sign Out', { selector: 'button' });
    // The dashboard read the account's profile over the device session.
    await waitForText(driver, 'Signed in as Olive Owner', { selector: 'p' });
    assert.equal(await elementWithText(driver, 'Request device approval', 'button'), null);
  });

  test('leaves the dashboard once the device is revoked', async () => {
    backend.admin(['device', 'revoke', '--org', organizationId, '--fingerprint', fingerprint]);
    const revokedAt = Date.now();
    await waitForText(driver, gateMessage, { timeoutMs: revocationNoticedWithinMs });
    assert.ok(Date.now() - revokedAt <= revocationNoticedWithinMs);
    assert.equal(await elementWithText(driver, 'Yard Management Dashboard'), null);
    assert.equal(await elementWithText(driver, 'Device permissions', 'button'), null);
    // Still signed in: the access screen shows this machine's record, revoked,
    // and offers no way back in.
    await waitForText(driver, 'Revoked');
    assert.equal(await definition(driver, 'Key fingerprint'), fingerprint);
    assert.equal(await elementWithText(driver, 'Open Trellik', 'button'), null);
    await clickEnabled(driver, 'Refresh status');
    await waitForText(driver, 'Device status refreshed.');
    assert.equal(await elementWithText(driver, 'Open Trellik', 'button'), null);
    assert.ok((await visibleText(driver)).includes(gateMessage), 'the gate message went away');
  });
});
