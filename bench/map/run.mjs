// The yard map benchmark: builds the harness (the real dashboard over an
// in-memory yard of 500 positions and 450 trailers) into a temporary folder,
// serves it on 127.0.0.1 only, runs it in headless Chromium and prints the
// figures, with the size of the built-in aerial picture.
//   node bench/map/run.mjs [--runs N] [--positions N]   default 500 positions; more are drawn only around the view
//   node bench/map/run.mjs --screenshots DIR   the map at 800 and 1280 px wide in both themes, as PNG
//   node bench/map/run.mjs --trace DIR         also records a Chromium trace of each run's zoom and pan
//                                              into DIR and prints where its time went
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { chromiumCpuMs } from './chromiumCpu.mjs';
import { summarize, traced } from './traceSummary.mjs';

/** Sorted values' p-quantile (nearest rank). */
function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

const harness = fileURLToPath(new URL('./harness', import.meta.url));
const aerial = fileURLToPath(new URL('../../page/assets/larkfield-yard-2025-no-cars.png', import.meta.url));
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 3;
const shotsAt = process.argv.indexOf('--screenshots');
const traceAt = process.argv.indexOf('--trace');
const positionsAt = process.argv.indexOf('--positions');
const positions = positionsAt > 0 ? Number(process.argv[positionsAt + 1]) : 500;
const query = positions === 500 ? '' : `positions=${positions}`;
// --dwell: each run measures the page without dwell marks and then with them
// (every trailer on an open stay, two in three marked), and prints the ratios.
const dwell = process.argv.includes('--dwell');
const variants = dwell ? [query, [query, 'dwell=1'].filter(Boolean).join('&')] : [query];

/** Waits until the map has drawn what belongs in its view. */
async function settled(page) {
  await page.waitForTimeout(300);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=map-canvas]')?.getAttribute('aria-busy') !== 'true',
  );
  await page.waitForTimeout(200);
}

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
      await page.goto(`${origin}?mode=view&role=${role}${query ? `&${query}` : ''}`);
      await page
        .locator('.map-background')
        .waitFor({ state: 'attached', timeout: 60_000 })
        .catch(() => console.log('no background shown'));
      await page.waitForTimeout(500);
      const file = join(folder, `map-${theme}-${width}-${role}.png`);
      await page.screenshot({ path: file, fullPage: true });
      console.log(file);
      if (query && role === 'system_owner') {
        // A yard drawn around the view: panned into its middle, then zoomed out there and panned again.
        const viewport = page.locator('.map-viewport');
        const moves = [
          [
            'middle',
            async () =>
              viewport.evaluate((element) => element.scrollTo({ left: 700, top: element.scrollHeight / 2 })),
          ],
          [
            'zoomed-out',
            async () => {
              await page.getByRole('button', { name: 'Zoom out' }).click();
              await page.getByRole('button', { name: 'Zoom out' }).click();
              await viewport.evaluate((element) =>
                element.scrollTo({ left: 200, top: element.scrollHeight * 0.8 }),
              );
            },
          ],
        ];
        for (const [name, move] of moves) {
          await move();
          await settled(page);
          const shot = join(folder, `map-${theme}-${width}-${name}.png`);
          await viewport.screenshot({ path: shot });
          console.log(shot);
        }
      }
      await context.close();
    }
  }
}

const outDir = await mkdtemp(join(tmpdir(), 'trellik-map-harness-'));
let server;
let browser;
try {
  await build({
    configFile: false,
    root: harness,
    base: './',
    logLevel: 'error',
    plugins: [react()],
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  server = await preview({
    configFile: false,
    root: harness,
    logLevel: 'error',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false },
  });
  const origin = `http://127.0.0.1:${server.httpServer.address().port}/`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  if (shotsAt > 0) {
    await screenshots(browser, origin, process.argv[shotsAt + 1] ?? '.');
    process.exit(0);
  }
  const trailers = positions === 500 ? 450 : Math.floor(positions * 0.9);
  console.log(
    `Yard map in Chromium ${browser.version()}, ${positions} positions, ${trailers} trailers, 1280 × 900 window (production build)`,
  );
  console.log("wall time, and in brackets the CPU time all of Chromium's processes used meanwhile");
  const rows = [];
  for (let run = 1; run <= runs; run += 1) {
    for (const variant of variants) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
      await page.goto(`${origin}${variant ? `?${variant}` : ''}`);
      await page.waitForFunction(() => window.benchSteps !== undefined);
      const step = async (name) => {
        const before = chromiumCpuMs();
        const value = await page.evaluate((which) => window.benchSteps[which](), name);
        return { value, cpu: chromiumCpuMs() - before };
      };
      const traceFile =
        traceAt > 0 ? join(process.argv[traceAt + 1] ?? '.', `map-zoom-and-pan-${run}.json`) : '';
      const mount = await step('mount');
      const marks = await page.locator('.map-dwell-mark').count();
      await step('leaveYard');
      const chosen = await step('chooseYard');
      const frames = traceFile
        ? await traced(browser, page, traceFile, () => step('zoomAndPan'))
        : await step('zoomAndPan');
      const frameFigures = ({ value: { pinch, pan }, cpu }) => {
        const all = [...pinch, ...pan];
        const sorted = [...all].sort((a, b) => a - b);
        const over = (list) => list.filter((interval) => interval > 16.7).length;
        // A frame shown a display refresh late lasts about 33 ms; one over 25 ms missed a refresh.
        const missed = (list) => list.filter((interval) => interval > 25).length;
        return {
          frames: all.length,
          cpu,
          median: percentile(sorted, 0.5),
          p95: percentile(sorted, 0.95),
          over: over(all),
          missed: missed(all),
          missedPinch: missed(pinch),
          missedPan: missed(pan),
        };
      };
      // The floors: the same page standing still, and the same gesture with no position drawn.
      const idle = frameFigures(await step('idle'));
      await page.evaluate(() => document.querySelector('.map-viewport').scrollTo({ left: 0, top: 0 }));
      const bare = frameFigures(await step('zoomAndPanWithoutPositions'));
      rows.push({
        dwellMarks: variant.includes('dwell=1'),
        marks,
        mount: mount.value,
        mountCpu: mount.cpu,
        chosen: chosen.value,
        chosenCpu: chosen.cpu,
        gesture: frameFigures(frames),
        idle,
        bare,
        trace: traceFile ? await summarize(traceFile) : [],
      });
      await page.close();
    }
  }
  const ms = (value) => `${value.toFixed(1)} ms`;
  for (const [index, r] of rows.entries()) {
    console.log(
      dwell
        ? `run ${Math.floor(index / 2) + 1}, ${r.dwellMarks ? 'with' : 'without'} dwell marks (${r.marks} drawn)`
        : `run ${index + 1}`,
    );
    console.log(`  dashboard mounted to the map's first complete paint  ${ms(r.mount)} [${ms(r.mountCpu)}]`);
    console.log(
      `  Yard tab chosen to the map's complete paint          ${ms(r.chosen)} [${ms(r.chosenCpu)}]  target <= 300 ms`,
    );
    const line = (f) =>
      `${f.frames} frames [${ms(f.cpu)}], median ${ms(f.median)}, 95th percentile ${ms(f.p95)}, ${f.over} over 16.7 ms, ${f.missed} over 25 ms, a refresh missed (${f.missedPinch} in the pinch half, ${f.missedPan} in the pan half)`;
    console.log(`  3 s of pinch zoom and pan (target: 95th percentile <= 16.7 ms): ${line(r.gesture)}`);
    console.log(`  floor, 3 s standing still:                                   ${line(r.idle)}`);
    console.log(`  floor, the same zoom and pan with no position drawn:         ${line(r.bare)}`);
    for (const line of r.trace) console.log(`    ${line}`);
  }
  if (dwell) {
    for (let i = 0; i + 1 < rows.length; i += 2) {
      const [without, withMarks] = [rows[i], rows[i + 1]];
      console.log(
        `run ${i / 2 + 1}, with dwell marks against without (target <= 1.1 x): Yard tab to complete paint ${(withMarks.chosen / without.chosen).toFixed(2)} x, zoom and pan 95th percentile ${(withMarks.gesture.p95 / without.gesture.p95).toFixed(2)} x`,
      );
    }
  }
  const { size } = await stat(aerial);
  console.log(
    `built-in aerial picture: ${(size / 1024).toFixed(0)} KiB (1137 × 1383 RGB PNG), beside 3.4 MB for the original photograph`,
  );
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}
