// Device enrollment end to end: the built page in Chromium against a real
// trellik-server, with the native commands played by the test. Covers a new
// machine from request to the dashboard, its revocation by the system owner
// while the dashboard is open, and the refusals of a replayed challenge, a
// signature by another key and a device that is not approved.
//
// Run: node --test page/e2e/*.e2e.mjs
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  deviceIdOf,
  fingerprintOf,
  launchBrowser,
  newDeviceKey,
  openDevice,
  startStand,
} from './harness.mjs';

const password = 'correct horse battery staple';
const gateMessage = 'Device access could not be verified. Refresh device status to continue.';

let stand;
let browser;
let organizationId;
const opened = [];

function addUser(email, name, role) {
  stand.admin(
    ['user', 'add', '--org', organizationId, '--email', email, '--name', name, '--role', role],
    `${password}\n`,
  );
}

/** Opens a machine with a fresh device key and signs in on it. */
async function signedInDevice(email, { remember = false } = {}) {
  const device = newDeviceKey();
  const { context, page } = await openDevice(browser, stand.origin, device);
  opened.push(context);
  await page.getByLabel('Email', { exact: true }).fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  if (remember) await page.getByLabel('Remember my email on this device').check();
  await page.getByRole('button', { name: 'Sign in' }).click();
  return { device, page };
}

/** Sends the request form and checks what the screen shows for it. */
async function requestApproval(page, device, name) {
  await page.getByText('Not Enrolled').waitFor();
  await page.getByLabel('Device name').fill(name);
  await page.getByRole('button', { name: 'Request device approval' }).click();
  await page.getByText('Approval request sent to the system owner.').waitFor();
  await page.getByText('Pending', { exact: true }).waitFor();
  const fingerprint = fingerprintOf(deviceIdOf(organizationId, device.pem));
  await page.getByText(fingerprint).waitFor();
  return fingerprint;
}

/** Request, approval from the command line, refresh: the machine shows Approved. */
async function approvedDevice(email, name) {
  const { device, page } = await signedInDevice(email);
  const fingerprint = await requestApproval(page, device, name);
  stand.admin(['device', 'approve', '--org', organizationId, '--fingerprint', fingerprint]);
  await page.getByRole('button', { name: 'Refresh status' }).click();
  await page.getByText('Device status refreshed.').waitFor();
  await page.getByText('Approved', { exact: true }).first().waitFor();
  return { device, page };
}

async function alertText(page) {
  const alert = page.getByRole('alert');
  await alert.waitFor();
  return (await alert.textContent()).trim();
}

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  organizationId = stand.admin(['org', 'create', '--name', 'Quillmoor Freight']).split(/\s+/).pop();
  addUser('olive@quillmoor.test', 'Olive Owner', 'system_owner');
  addUser('sam@quillmoor.test', 'Sam Switch', 'switcher_driver');
  addUser('ada@quillmoor.test', 'Ada Admin', 'admin');
  addUser('max@quillmoor.test', 'Max Maker', 'maker');
});

after(async () => {
  for (const context of opened) await context.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
});

describe('device enrollment', () => {
  test('a new machine is approved and enters; a revocation by the system owner sends it back within 15 s', async () => {
    const sam = await approvedDevice('sam@quillmoor.test', 'Dock office PC');
    await sam.page.getByRole('button', { name: 'Open Trellik' }).click();
    await sam.page.getByRole('button', { name: 'Device permissions' }).waitFor();

    const olive = await approvedDevice('olive@quillmoor.test', 'Owner laptop');
    const entry = olive.page.getByRole('listitem').filter({ hasText: 'Dock office PC' });
    await entry.getByRole('button', { name: 'Revoke access' }).click();
    await entry
      .getByText('Revoke Dock office PC? This will block company access from this device.')
      .waitFor();
    await entry.getByRole('button', { name: 'Confirm revocation' }).click();
    await olive.page.getByText('Device revoked.').waitFor();
    const revokedAt = Date.now();

    await sam.page.getByText(gateMessage).waitFor({ timeout: 16_000 });
    assert.ok(Date.now() - revokedAt <= 16_000);
    // Still signed in: the screen shows this machine's record, now revoked.
    await sam.page.getByText('Revoked', { exact: true }).waitFor();
    assert.equal(await sam.page.getByRole('button', { name: 'Open Trellik' }).count(), 0);
  });

  test('a replayed challenge and a signature by another key are refused', async () => {
    const ada = await approvedDevice('ada@quillmoor.test', 'Front desk PC');
    let firstOpen;
    ada.page.on('request', (request) => {
      if (!firstOpen && request.url().endsWith('/openDeviceSession')) firstOpen = request.postDataJSON().data;
    });
    await ada.page.getByRole('button', { name: 'Open Trellik' }).click();
    await ada.page.getByRole('button', { name: 'Device permissions' }).click();
    assert.ok(firstOpen?.challengeId && firstOpen?.signature);

    // The page asks for a new challenge; the request carries the old, used one.
    await ada.page.route('**/openDeviceSession', (route) => {
      const body = route.request().postDataJSON();
      body.data = { ...body.data, challengeId: firstOpen.challengeId, signature: firstOpen.signature };
      return route.continue({ postData: JSON.stringify(body) });
    });
    await ada.page.getByRole('button', { name: 'Open Trellik' }).click();
    assert.equal(await alertText(ada.page), 'This challenge was already used. Please try again.');
    await ada.page.unroute('**/openDeviceSession');

    ada.device.signingKey = newDeviceKey().privateKey;
    await ada.page.getByRole('button', { name: 'Open Trellik' }).click();
    await ada.page.getByText('The device signature could not be verified.').waitFor();
    assert.equal(await ada.page.getByRole('button', { name: 'Device permissions' }).count(), 0);

    delete ada.device.signingKey;
    await ada.page.getByRole('button', { name: 'Open Trellik' }).click();
    await ada.page.getByRole('button', { name: 'Device permissions' }).waitFor();
  });

  test('a pending machine is refused a device session; a reload signs out and keeps only the e-mail', async () => {
    const max = await signedInDevice('max@quillmoor.test', { remember: true });
    await requestApproval(max.page, max.device, 'Yard tablet');
    assert.equal(await max.page.getByRole('button', { name: 'Open Trellik' }).count(), 0);

    // Make the page believe it is approved; the backend still refuses.
    await max.page.route('**/getDeviceEnrollment', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      return route.fulfill({ response, json: { result: { ...body.result, status: 'approved' } } });
    });
    await max.page.getByRole('button', { name: 'Refresh status' }).click();
    await max.page.getByRole('button', { name: 'Open Trellik' }).click();
    assert.equal(await alertText(max.page), 'System-owner device approval is required.');
    assert.equal(await max.page.getByRole('button', { name: 'Device permissions' }).count(), 0);

    await max.page.reload();
    await max.page.getByRole('heading', { name: 'Sign in' }).waitFor();
    assert.equal(await max.page.getByLabel('Email', { exact: true }).inputValue(), 'max@quillmoor.test');
    assert.equal(await max.page.getByLabel('Password', { exact: true }).inputValue(), '');
  });
  test('a sign-in that gets no answer says the server did not answer in time while the server answers, and cannot be reached once it does not', async () => {
    const { context, page } = await openDevice(browser, stand.origin, newDeviceKey());
    opened.push(context);
    await page.getByLabel('Email', { exact: true }).fill('max@quillmoor.test');
    await page.getByLabel('Password', { exact: true }).fill(password);
    // The sign-in request breaks on its way, as a loaded machine's may; the server itself still answers.
    await page.route('**/accounts:signInWithPassword*', (route) => route.abort('connectionreset'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    assert.equal(
      await alertText(page),
      'The Trellik server did not answer in time. It may be busy; please try again.',
    );

    // Nothing answers at all any more, not even its health check.
    await page.route('**/healthz', (route) => route.abort('connectionrefused'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page
      .getByText('The Trellik server cannot be reached. Check the connection and try again.')
      .waitFor();
  });
});
