// The Reports tab over the big organization in headless Chromium (the page
// built by Vite and served on 127.0.0.1): the tab opened to its table, each
// report kind, and the CSV export, the page's way (the activity log in
// pages, the preparation a slice at a time) beside the baseline (one whole
// read, the preparation in one go), in turn, and the floor (the data in
// memory, the tab not open). Medians and ranges over the rounds; each figure
// of the page's way also as a ratio to the baseline of the same rounds.
//   node bench/reports/open/run.mjs [--rounds N]
//   taskset -c 0,1 node bench/reports/open/run.mjs      # held to 2 cores
//   node bench/reports/open/run.mjs --screenshots DIR   # the tab building and built, both themes, 800 and 1,280 px
import { mkdtemp, rm } from 'node:fs/promises';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));
const roundsArg = process.argv.indexOf('--rounds');
const rounds = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 5;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const range = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
const figure = (values) => `${median(values).toFixed(0).padStart(5)} ms (${range(values)})`.padEnd(22);
const ratio = (mine, base) =>
  median(base) === 0
    ? median(mine) === 0
      ? '   –  '
      : '   ∞  '
    : `${(median(mine) / median(base)).toFixed(2)}×`.padStart(6);

const outDir = await mkdtemp(join(tmpdir(), 'trellik-bench-reports-open-'));
let server;
let browser;
try {
  await build({
    configFile: false,
    root,
    base: './',
    logLevel: 'error',
    plugins: [react()],
    worker: { format: 'es' },
    build: { outDir, emptyOutDir: true },
  });
  server = await preview({
    configFile: false,
    root,
    logLevel: 'error',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false },
  });
  const origin = `http://127.0.0.1:${server.httpServer.address().port}/`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const shots = process.argv.indexOf('--screenshots');
  if (shots > 0) {
    for (const show of ['building', 'table'])
      for (const theme of ['light', 'dark'])
        for (const width of [800, 1280]) {
          const page = await browser.newPage({ viewport: { width, height: 900 } });
          await page.goto(`${origin}?show=${show}&theme=${theme}`);
          await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 120_000 });
          const file = join(process.argv[shots + 1], `reports-${show}-${theme}-${width}.png`);
          await page.screenshot({ path: file });
          console.log(file);
          await page.close();
        }
  } else {
    await bench(browser, origin);
  }
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}

async function bench(browser, origin) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const load = loadavg()[0].toFixed(1);
  await page.goto(`${origin}?rounds=${rounds}`);
  await page.waitForFunction(() => window.benchResults !== undefined, null, {
    timeout: 900_000,
    polling: 500,
  });
  const answer = await page.evaluate(() => window.benchResults);
  if (answer.error) throw new Error(answer.error);
  const { results, counts } = answer;
  console.log(
    `Reports tab in Chromium ${browser.version()}, ${availableParallelism()} cores, load average ${load} → ${loadavg()[0].toFixed(1)}, ${rounds} rounds, pages and slices, and the baseline (whole, one go), in turn`,
  );
  console.log(
    `  organization: ${Object.entries(counts)
      .map(([name, count]) => `${name} ${count}`)
      .join(', ')}`,
  );
  console.log(
    '  (longest: the longest page task over 50 ms in the stretch, 0 when none; over 50: their count)',
  );
  console.log(
    `  ${''.padEnd(40)} ${'pages and slices'.padEnd(54)} ${'baseline: whole, one go'.padEnd(54)} ratio`,
  );
  console.log(
    `  ${'step'.padEnd(40)} ${'time'.padEnd(22)} ${'longest'.padEnd(22)} over 50  ${'time'.padEnd(22)} ${'longest'.padEnd(22)} over 50  time   longest`,
  );
  const mine = 'pages and slices';
  const base = 'whole, one go';
  const steps = [...new Set(results.filter((r) => r.mode === mine).map((r) => r.step))];
  for (const step of steps) {
    const of = (mode, key) => results.filter((r) => r.mode === mode && r.step === step).map((r) => r[key]);
    console.log(
      `  ${step.padEnd(40)} ${figure(of(mine, 'ms'))} ${figure(of(mine, 'longest'))} ${String(median(of(mine, 'overFifty'))).padStart(7)}  ${figure(of(base, 'ms'))} ${figure(of(base, 'longest'))} ${String(median(of(base, 'overFifty'))).padStart(7)}  ${ratio(of(mine, 'ms'), of(base, 'ms'))} ${ratio(of(mine, 'longest'), of(base, 'longest'))}`,
    );
  }
  const floor = results.filter((r) => r.mode === 'floor');
  console.log(
    `  floor, the tab not open, as long as an opening: longest ${figure(floor.map((r) => r.longest))} over 50 ${median(floor.map((r) => r.overFifty))}`,
  );
}
