// The Yard tab of the demo organization in the desktop program itself: the
// system owner's first machine enters (the demo approves it at once), and
// the map shows the primary yard's positions with their trailers, the legend
// and the layer picker, drawn by WebKit from the page bundle. When the
// primary yard carries the built-in layout, its aerial layer must be the
// built-in picture served from the bundle (1137 × 1383). Then a switcher on
// the same machine drags a trailer onto an open spot with WebKit's own
// pointer events.
//
// With TRELLIK_SCREENSHOTS=DIR the window is saved as DIR/desktop-yard-map.png
// and, after the move, DIR/desktop-trailer-moved.png, for a look by eye.
// trellik-server listens on a free port that the home's settings file names.
// Server binary: TRELLIK_SERVER_BIN, else the trellik-server beside TRELLIK_BIN.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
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
} from './harness.mjs';

/** Saves a screenshot into TRELLIK_SCREENSHOTS, which need not exist yet. */
function saveScreenshot(name, png) {
  mkdirSync(process.env.TRELLIK_SCREENSHOTS, { recursive: true });
  writeFileSync(path.join(process.env.TRELLIK_SCREENSHOTS, name), Buffer.from(png, 'base64'));
}

const password = 'demo password for the map test';

/** trellik-server with the demo organization, every account on `password`. */
async function startDemoBackend(dataDir, home) {
  const emails = seedDemo(dataDir, password);
  const backend = await startBackend(dataDir, { home });
  return { ...backend, ownerEmail: emails.get('system_owner'), switcherEmail: emails.get('switcher_driver') };
}

describe('the yard map in the desktop program', () => {
  let home;
  let backend;
  let app;

  before(async () => {
    home = makeHome();
    const dataDir = path.join(home.dir, 'server');
    mkdirSync(dataDir);
    backend = await startDemoBackend(dataDir, home);
    app = await startUnderDriver(home);
  });

  after(async () => {
    await app?.close();
    await backend?.stop();
    home?.remove();
  });

  test('the demo organization’s Yard tab shows the map of the primary yard', async () => {
    const { driver } = app;
    await signIn(driver, backend.ownerEmail, password);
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
    assert.deepEqual(map.legend, ['Open', 'Occupied', 'Dock', 'Past warning limit', '! Past alert limit']);
    assert.ok(map.spots >= 13, `only ${map.spots} positions drawn`);
    assert.ok(map.trailers >= 1, 'no trailer drawn on the map');
    assert.equal(map.layers.length, 3);
    if (!map.layers[0].endsWith(' - not added yet') && !map.imageSource.startsWith('blob:')) {
      // The built-in layout's yard: the aerial layer is the picture from the page bundle.
      assert.equal(map.shownLayer, 'aerial');
      assert.deepEqual(map.image, [1137, 1383]);
      assert.match(map.imageSource, /larkfield-yard-2025-no-cars-[\w-]+\.png$/);
    }

    // The dashboard and the layout editor are chunks of their own, loaded
    // from the bundle (their style sheets come with them); the editor opens.
    const sheets = await driver.executeScript(
      `return [...document.querySelectorAll('link[rel=stylesheet]')].map((link) => link.href)`,
    );
    for (const chunk of ['Dashboard', 'LayoutEditorView']) {
      assert.ok(
        sheets.some((href) => new RegExp(`^trellik://app/assets/${chunk}-[\\w-]+\\.css$`).test(href)),
        `no ${chunk} chunk among ${sheets.join(', ')}`,
      );
    }
    await clickButton(driver, 'Edit Yard Layout');
    await waitFor(
      () =>
        driver.executeScript(
          `return document.querySelector('.editor-notice')?.textContent.includes('Yard Layout Editor') || null`,
        ),
      'the layout editor notice',
    );
    await clickButton(driver, 'Exit Layout Editor');

    if (process.env.TRELLIK_SCREENSHOTS) {
      await clickButton(driver, 'Fit Yard');
      await driver.executeScript(`document.querySelector('.map-viewport').scrollIntoView({ block: 'end' })`);
      await new Promise((done) => setTimeout(done, 500));
      saveScreenshot('desktop-yard-map.png', await driver.takeScreenshot());
    }
  });

  test('a switcher drags a trailer onto an open spot and the map and the main message show the move', async () => {
    const { driver } = app;
    // Moving trailers is the switchers' and admins' work: the same approved machine, another account.
    await clickButton(driver, 'Sign Out');
    await signIn(driver, backend.switcherEmail, password);
    await waitFor(
      () =>
        driver.executeScript(`
          const open = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Open Trellik' && !b.disabled);
          if (open) open.click();
          return document.querySelectorAll('.map-viewport [data-position-id] .trailer-block--interactive').length > 0;
        `),
      "the switcher's map with trailers to drag",
      30_000,
    );
    // The trailer and the nearest open parking spot, both brought into the map's view.
    const pick = await waitFor(
      () =>
        driver.executeScript(`
          const viewport = document.querySelector('.map-viewport');
          const block = viewport?.querySelector('[data-position-id] .trailer-block--interactive');
          if (!block) return null;
          const from = block.closest('[data-position-id]');
          const center = (el) => { const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; };
          const [fx, fy] = center(from);
          const open = [...viewport.querySelectorAll('.map-spot--open.map-spot--parking')]
            .map((el) => { const [x, y] = center(el); return { el, d: Math.hypot(x - fx, y - fy) }; })
            .sort((a, b) => a.d - b.d)[0]?.el;
          if (!open) return null;
          from.scrollIntoView({ block: 'center', inline: 'center' });
          return {
            unit: block.querySelector('.trailer-unit')?.textContent.trim() ?? block.textContent.trim(),
            fromId: from.dataset.positionId,
            toId: open.dataset.positionId,
            toName: open.querySelector('.spot-name')?.textContent.trim(),
          };
        `),
      'a trailer and an open spot on the map',
    );
    const find = (id) =>
      driver.executeScript(`return document.querySelector('[data-position-id="' + arguments[0] + '"]');`, id);
    const block = await driver.executeScript(
      `return document.querySelector('[data-position-id="' + arguments[0] + '"] .trailer-block');`,
      pick.fromId,
    );
    const target = await find(pick.toId);
    // A real pointer drag through the web view: press, move in steps past the drag threshold, release over the spot.
    await driver
      .actions({ async: true })
      .move({ origin: block })
      .press()
      .move({ origin: block, x: 10, y: 10, duration: 100 })
      .move({ origin: target, duration: 300 })
      .release()
      .perform();

    const moved = await waitFor(
      () =>
        driver.executeScript(
          `const spot = document.querySelector('[data-position-id="' + arguments[0] + '"]');
           const old = document.querySelector('[data-position-id="' + arguments[1] + '"]');
           const message = document.querySelector('.trailer-operations > .status-line')?.textContent ?? '';
           return spot?.querySelector('.trailer-block')?.textContent.includes(arguments[2]) && !old?.querySelector('.trailer-block')
             ? message : null;`,
          pick.toId,
          pick.fromId,
          pick.unit,
        ),
      `${pick.unit} drawn on ${pick.toName}`,
      30_000,
    );
    assert.equal(moved, `${pick.unit} moved to ${pick.toName}.`);

    if (process.env.TRELLIK_SCREENSHOTS) {
      await driver.executeScript(
        `document.querySelector('[data-position-id="' + arguments[0] + '"]').scrollIntoView({ block: 'center', inline: 'center' })`,
        pick.toId,
      );
      await new Promise((done) => setTimeout(done, 300));
      saveScreenshot('desktop-trailer-moved.png', await driver.takeScreenshot());
    }
  });
});
