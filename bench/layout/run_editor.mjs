// The layout editor benchmark: builds the harness (the real dashboard over an
// in-memory yard of 500 positions with a row of 50, editor open) into a
// temporary folder, serves it on 127.0.0.1 only, runs it in headless
// Chromium and prints frame times while dragging a position and while
// turning the row.
//   node bench/layout/run_editor.mjs [--runs N]
//   node bench/layout/run_editor.mjs --trace DIR   also records a Chromium trace of each step into DIR
//                                                  and prints where its time went
//   node bench/layout/run_editor.mjs --screenshots DIR   the map with the editor open and a row selected and
//                                                        turned, at 800 and 1280 px wide in both themes, as PNG
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { chromiumCpuMs } from '../map/chromiumCpu.mjs';
import { summarize, traced } from '../map/traceSummary.mjs';

const harness = fileURLToPath(new URL('./editor', import.meta.url));
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 3;
const traceAt = process.argv.indexOf('--trace');
const shotsAt = process.argv.indexOf('--screenshots');

async function screenshots(browser, origin, folder) {
  for (const theme of ['light', 'dark']) {
    for (const width of [1280, 800]) {
      const context = await browser.newContext({ viewport: { width, height: 900 } });
      const page = await context.newPage();
      await page.addInitScript((value) => localStorage.setItem('trellik-theme', value), theme);
      await page.goto(origin);
      await page.waitForFunction(() => window.benchSteps !== undefined);
      await page.evaluate(() => window.benchSteps.open());
      await page.evaluate(() => window.benchSteps.showTurnedRow());
      const file = join(folder, `editor-row-${theme}-${width}.png`);
      await page.locator('.yard-map').screenshot({ path: file });
      console.log(file);
      await context.close();
    }
  }
}

const outDir = await mkdtemp(join(tmpdir(), 'trellik-editor-harness-'));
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
  console.log(
    `Layout editor in Chromium ${browser.version()}, 500 positions, a row of 50, 1280 × 900 window (production build)`,
  );
  for (let run = 1; run <= runs; run += 1) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(origin);
    await page.waitForFunction(() => window.benchSteps !== undefined);
    await page.evaluate(() => window.benchSteps.open());
    console.log(`run ${run}`);
    for (const name of ['idle', 'drag', 'turnRow']) {
      const measure = async () => {
        const before = chromiumCpuMs();
        const figures = await page.evaluate((which) => window.benchSteps[which](), name);
        return { figures, cpu: chromiumCpuMs() - before };
      };
      const traceFile =
        traceAt > 0 ? join(process.argv[traceAt + 1] ?? '.', `editor-${name}-${run}.json`) : '';
      const { figures, cpu } = traceFile ? await traced(browser, page, traceFile, measure) : await measure();
      for (const { name: label, value } of figures) console.log(`  ${label.padEnd(58)} ${value}`);
      console.log(
        `  ${`${figures[0].name.split(':')[0]}: CPU time of Chromium's processes`.padEnd(58)} ${cpu.toFixed(0)} ms`,
      );
      if (traceFile) for (const line of await summarize(traceFile)) console.log(`    ${line}`);
    }
    await page.close();
  }
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}
