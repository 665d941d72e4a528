// The Yard tab of the demo organization in the desktop program itself: the
// system owner's first machine enters (the demo approves it at once), and
// the map shows the primary yard's positions with their trailers, the legend
// and the layer picker, drawn by WebKit from the page bundle. When the
// primary yard carries the built-in layout, its aerial layer must be the
// built-in picture served from the bundle (1137 × 1383).
//
// With TRELLIK_SCREENSHOTS=DIR the window is saved as DIR/desktop-yard-map.png
// for a look by eye. The page talks to 127.0.0.1:8790, so trellik-server must
// listen exactly there. Server binary: TRELLIK_SERVER_BIN, else the
// trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { backendPort, backendPortOpen, makeHome, repoRoot, startUnderDriver, trellikBin, waitFor } from './harness.mjs';

const serverBin = process.env.TRELLIK_SERVER_BIN
  ? path.resolve(repoRoot, process.env.TRELLIK_SERVER_BIN)
  : path.join(path.dirname(trellikBin), 'trellik-server');
const password = 'demo password for the map test';

async function startBackend(dataDir) {
  if (!existsSync(serverBin)) throw new Error(`trellik-server not found at ${serverBin}; build it or set TRELLIK_SERVER_BIN`);
  if (await backendPortOpen()) throw new Error(`127.0.0.1:${backendPort} is already in use; the program's page needs its backend there`);
  const admin = (args, input) => {
    const result = spawnSync(serverBin, [...args, '--data', dataDir], { input, encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`trellik-server ${args.join(' ')} failed:\n${result.stdout}${result.stderr}`);
    return result.stdout.trim();
  };
  const demo = admin(['demo', '--password-stdin'], `${password}\n`);
  const owner = demo.match(/^\s+system_owner\s+(\S+@\S+)/m);
  assert.ok(owner, `unexpected demo output:\n${demo}`);
  let log = '';
  const child = spawn(serverBin, ['serve', '--listen', `127.0.0.1:${backendPort}`, '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (chunk) => (log += chunk));
  child.stderr.on('data', (chunk) => (log += chunk));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  };
  try {
    await waitFor(async () => {
      if (child.exitCode !== null) throw new Error(`trellik-server ended before listening:\n${log}`);
      return backendPortOpen();
    }, 'trellik-server');
  } catch (error) {
    await stop();
    throw error;
  }
  return { ownerEmail: owner[1], stop };
}

/** Clicks the first button whose text is `label`, once it is enabled. */
async function clickButton(driver, label) {
  const target = await waitFor(
    () =>
      driver.executeScript(
        `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
        label,
      ),
    `the button "${label}"`,
    30_000,
  );
  await target.click();
}

async function fieldByLabel(driver, label) {
  return waitFor(
    () =>
      driver.executeScript(
        `const label = [...document.querySelectorAll('label')].find((l) => l.querySelector('span')?.textContent.trim() === arguments[0]);
         return label?.querySelector('input') ?? null;`,
        label,
      ),
    `the field "${label}"`,
  );
}

describe('the yard map in the desktop program', () => {
  let home;
  let backend;
  let app;

  before(async () => {
    home = makeHome();
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    backend = await startBackend(dataDir);
    app = await startUnderDriver(home);
  });

  after(async () => {
    await app?.close();
    await backend?.stop();
    home?.remove();
  });

  test('the demo organization’s Yard tab shows the map of the primary yard', async () => {
    const { driver } = app;
    await (await fieldByLabel(driver, 'Email')).sendKeys(backend.ownerEmail);
    await (await fieldByLabel(driver, 'Password')).sendKeys(password);
    await clickButton(driver, 'Sign in');
    await (await fieldByLabel(driver, 'Device name')).sendKeys('Yard office PC');
    await clickButton(driver, 'Request device approval');
    await clickButton(driver, 'Open Trellik');

    const map = await waitFor(
      () =>
        driver.executeScript(`
          const section = [...document.querySelectorAll('section')].find((s) => s.querySelector('h2')?.textContent === 'Yard Map');
          if (!section || section.querySelector('.muted-line')?.textContent === 'Loading positions...') return null;
          const spots = [...section.querySelectorAll('[data-position-id]')];
          if (spots.length === 0) return null;
          const select = section.querySelector('select');
          const image = section.querySelector('img.map-background');
          if (image && !(image.complete && image.naturalWidth > 0)) return null;
          return {
            spots: spots.length,
            trailers: section.querySelectorAll('.trailer-block').length,
            legend: [...section.querySelectorAll('.map-legend li')].map((li) => li.textContent.trim()),
            layers: [...select.options].map((o) => o.textContent),
            shownLayer: select.value,
            image: image ? [image.naturalWidth, image.naturalHeight] : null,
            imageSource: image?.getAttribute('src') ?? '',
          };
        `),
      'the yard map with its positions',
      30_000,
    );
    assert.deepEqual(map.legend, ['Open', 'Occupied', 'Dock']);
    assert.ok(map.spots >= 13, `only ${map.spots} positions drawn`);
    assert.ok(map.trailers >= 1, 'no trailer drawn on the map');
    assert.equal(map.layers.length, 3);
    if (!map.layers[0].endsWith(' - not added yet') && !map.imageSource.startsWith('blob:')) {
      // The built-in layout's yard: the aerial layer is the picture from the page bundle.
      assert.equal(map.shownLayer, 'aerial');
      assert.deepEqual(map.image, [1137, 1383]);
      assert.match(map.imageSource, /larkfield-yard-2025-no-cars-[\w-]+\.png$/);
    }

    if (process.env.TRELLIK_SCREENSHOTS) {
      await clickButton(driver, 'Fit Yard');
      await driver.executeScript(`document.querySelector('.map-viewport').scrollIntoView({ block: 'end' })`);
      await new Promise((done) => setTimeout(done, 500));
      const png = await driver.takeScreenshot();
      writeFileSync(path.join(process.env.TRELLIK_SCREENSHOTS, 'desktop-yard-map.png'), Buffer.from(png, 'base64'));
    }
  });
});
