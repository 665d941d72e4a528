// The yard map benchmark: builds the harness (the real dashboard over an
// in-memory yard of 500 positions and 450 trailers) into a temporary folder,
// serves it on 127.0.0.1 only, runs it in headless Chromium and prints the
// figures, with the size of the built-in aerial picture.
//   node bench/map/run.mjs [--runs N]
//   node bench/map/run.mjs --screenshots DIR   the map at 800 and 1280 px wide in both themes, as PNG
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const harness = fileURLToPath(new URL('./harness', import.meta.url));
const aerial = fileURLToPath(new URL('../../page/assets/larkfield-yard-2025-no-cars.png', import.meta.url));
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 3;
const shotsAt = process.argv.indexOf('--screenshots');

async function screenshots(browser, origin, folder) {
  for (const theme of ['light', 'dark']) {
    for (const [width, role] of [
      [1280, 'system_owner'],
      [800, 'system_owner'],
      [1280, 'switcher_driver'],
    ]) {
      const context = await browser.newContext({ viewport: { width, height: 900 } });
      const page = await context.newPage();
      await page.addInitScript((value) => localStorage.setItem('trellik-theme', value), theme);
      await page.goto(`${origin}?mode=view&role=${role}`);
      await page.locator('.map-background').waitFor({ state: 'attached', timeout: 60_000 }).catch(() => console.log('no background shown'));
      await page.waitForTimeout(500);
      const file = join(folder, `map-${theme}-${width}-${role}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(file);
      await context.close();
    }
  }
}

const outDir = await mkdtemp(join(tmpdir(), 'trellik-map-harness-'));
let server;
let browser;
try {
  await build({ configFile: false, root: harness, base: './', logLevel: 'error', plugins: [react()], build: { outDir, emptyOutDir: true, assetsInlineLimit: 0 } });
  server = await preview({ configFile: false, root: harness, logLevel: 'error', build: { outDir }, preview: { host: '127.0.0.1', port: 0, strictPort: false } });
  const origin = `http://127.0.0.1:${server.httpServer.address().port}/`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  if (shotsAt > 0) {
    await screenshots(browser, origin, process.argv[shotsAt + 1] ?? '.');
    process.exit(0);
  }
  console.log(`Yard map in Chromium ${browser.version()}, 500 positions, 450 trailers, 1280 × 900 window (production build)`);
  for (let run = 1; run <= runs; run += 1) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(origin);
    await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 120_000 });
    const results = await page.evaluate(() => window.benchResults);
    if (!Array.isArray(results)) throw new Error(results.error);
    console.log(`run ${run}`);
    for (const { name, value } of results) console.log(`  ${name.padEnd(52)} ${value}`);
    await page.close();
  }
  const { size } = await stat(aerial);
  console.log(`built-in aerial picture: ${(size / 1024).toFixed(0)} KiB (1137 × 1383 RGB PNG), beside 3.4 MB for the original photograph`);
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}
