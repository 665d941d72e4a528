// The desktop program against a backend over HTTPS whose certificate comes
// from a private authority, both named by the user's settings file (backend,
// ca-file): the program accepts the backend's certificate, and a machine
// signs in and opens the dashboard through the SDK over TLS. With another
// authority named by TRELLIK_CA_FILE, which takes the place of the file's
// ca-file, the certificate is refused and sign-in says the server cannot be
// reached. The page bundle is the same as for every other backend.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  clickButton,
  fieldByLabel,
  makeHome,
  seedDemo,
  signIn,
  startBackend,
  startUnderDriver,
  waitFor,
  writeSettings,
} from './harness.mjs';
import { makeCertificates } from '../../../../server/tests/conformance/certificates.mjs';

const password = 'demo password for the HTTPS test';

describe('the desktop program with a backend over HTTPS', () => {
  let home;
  let backend;
  let authority;
  let stranger;
  let ownerEmail;

  before(async () => {
    home = makeHome();
    authority = makeCertificates(home.dir, 'company');
    stranger = makeCertificates(home.dir, 'stranger');
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    ownerEmail = seedDemo(dataDir, password).get('system_owner');
    // Listens on a free port; the settings written for each program name it.
    backend = await startBackend(dataDir, {
      home,
      scheme: 'https',
      serveArgs: ['--tls-cert', authority.cert, '--tls-key', authority.key],
    });
  });

  after(async () => {
    await backend?.stop();
    home?.remove();
  });

  /**
   * The program under WebDriver, in a home of its own whose settings file
   * names the backend and the company's authority; `caOverride` is put in
   * TRELLIK_CA_FILE when given.
   */
  async function open(caOverride) {
    const own = makeHome();
    try {
      writeSettings(own, `backend = ${backend.origin}\nca-file = ${authority.ca}\n`);
      const env = caOverride ? { ...own.env, TRELLIK_CA_FILE: caOverride } : own.env;
      const app = await startUnderDriver({ ...own, env });
      return { driver: app.driver, close: () => app.close().finally(own.remove) };
    } catch (error) {
      own.remove();
      throw error;
    }
  }

  test('with the backend’s authority named, the owner signs in and the dashboard opens over TLS', async () => {
    const app = await open();
    try {
      const { driver } = app;
      await signIn(driver, ownerEmail, password);
      await (await fieldByLabel(driver, 'Device name')).sendKeys('Yard office PC');
      await clickButton(driver, 'Request device approval');
      await clickButton(driver, 'Open Trellik');
      const trailers = await waitFor(
        () =>
          driver.executeScript(
            `const cards = [...document.querySelectorAll('.summary-card')];
             const total = cards.find((c) => c.querySelector('.summary-label')?.textContent === 'Total Trailers');
             return total ? Number(total.querySelector('.summary-count')?.textContent) || null : null;`,
          ),
        'the dashboard with its trailers read over HTTPS',
        30_000,
      );
      assert.ok(trailers > 0);
    } finally {
      await app.close();
    }
  });

  test('with another authority in TRELLIK_CA_FILE, the certificate is refused and sign-in says the server cannot be reached', async () => {
    const app = await open(stranger.ca);
    try {
      const { driver } = app;
      await signIn(driver, ownerEmail, password);
      const message = await waitFor(
        () =>
          driver.executeScript(
            `const text = document.body.innerText;
             return /cannot be reached/.test(text) ? text : null;`,
          ),
        'the refusal on the sign-in screen',
        30_000,
      );
      assert.match(message, /The Trellik server cannot be reached\. Check the connection and try again\./);
      assert.doesNotMatch(message, /Device name|Open Trellik/);
    } finally {
      await app.close();
    }
  });
});
