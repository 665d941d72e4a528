// Long tasks on the page while an Excel workbook is written, on the page's
// thread beside the worker, in headless Chromium (the page built by Vite and
// served on 127.0.0.1). Medians and ranges over the rounds.
//   node bench/reports/export/run.mjs [--rounds N]
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));
const roundsArg = process.argv.indexOf('--rounds');
const rounds = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 5;

const outDir = await mkdtemp(join(tmpdir(), 'trellik-bench-export-'));
let server;
let browser;
try {
  await build({
    configFile: false,
    root,
    base: './',
    logLevel: 'error',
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
  const page = await browser.newPage();
  await page.goto(`${origin}?rounds=${rounds}`);
  await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 600_000 });
  const results = await page.evaluate(() => window.benchResults);
  if (!Array.isArray(results)) throw new Error(results.error);
  console.log(`Excel export in Chromium ${browser.version()}, ${rounds} rounds, page and worker alternately`);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const range = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
  for (const kind of [...new Set(results.map((r) => `${r.report}|${r.rows}`))]) {
    const [report, rows] = kind.split('|');
    const byPath = (path) => results.filter((r) => r.report === report && r.path === path);
    const page = byPath('page');
    const worker = byPath('worker');
    for (const [label, set] of [
      ['on the page', page],
      ['in the worker', worker],
    ]) {
      console.log(
        `  ${report} (${Number(rows).toLocaleString('en-US')} rows) ${label.padEnd(13)}: ${median(set.map((r) => r.ms)).toFixed(0)} ms (${range(set.map((r) => r.ms))}), longest page task ${median(set.map((r) => r.longest)).toFixed(0)} ms (${range(set.map((r) => r.longest))}), tasks over 50 ms ${median(set.map((r) => r.overFifty))}`,
      );
    }
  }
} finally {
  await browser?.close();
  await server?.close();
  await rm(outDir, { recursive: true, force: true });
}
