// The Docks view benchmark: builds the harness (the real dashboard over an
// in-memory yard of 20 dock doors and 400 slots today) into a temporary
// folder, serves it on 127.0.0.1 only, runs it in headless Chromium and
// prints the Docks tab's first paint and the frame intervals of a slot drag,
// beside the same page standing still (the floor, measured in the same run).
// Target: the drag's 95th percentile <= 16.7 ms.
//   node bench/docks/run.mjs [--runs N]   default 3 runs
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil(p * sorted.length) - 1))];
}

const harness = fileURLToPath(new URL('./harness', import.meta.url));
const runsAt = process.argv.indexOf('--runs');
const runs = runsAt > 0 ? Number(process.argv[runsAt + 1]) : 3;

const outDir = await mkdtemp(join(tmpdir(), 'trellik-docks-harness-'));
let server;
let browser;
try {
  await build({
    configFile: false,
    root: harness,
    base: './',
    logLevel: 'error',
    plugins: [react()],
    build: { outDir, emptyOutDir: true },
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
  console.log(
    `Docks view in Chromium ${browser.version()}, 20 doors, 400 slots, 1280 × 900 window (production build)`,
  );
  const ms = (value) => `${value.toFixed(1)} ms`;
  const figures = (intervals) => {
    const sorted = [...intervals].sort((a, b) => a - b);
    return `${intervals.length} frames, median ${ms(percentile(sorted, 0.5))}, 95th percentile ${ms(percentile(sorted, 0.95))}, ${intervals.filter((i) => i > 25).length} over 25 ms`;
  };
  for (let run = 1; run <= runs; run += 1) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(origin);
    await page.waitForFunction(() => window.benchSteps !== undefined);
    const step = (name) => page.evaluate((which) => window.benchSteps[which](), name);
    await step('mount');
    const first = await step('chooseDocks');
    await step('leaveDocks');
    const again = await step('chooseDocks');
    const drag = await step('drag');
    const idle = await step('idle');
    console.log(`run ${run}`);
    console.log(
      `  Docks tab chosen to its first paint, 400 slots    ${ms(first)}; chosen again ${ms(again)}`,
    );
    console.log(`  3 s dragging a slot (target: 95th percentile <= 16.7 ms): ${figures(drag)}`);
    console.log(`  floor, 3 s standing still:                                ${figures(idle)}`);
    await page.close();
  }
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}
