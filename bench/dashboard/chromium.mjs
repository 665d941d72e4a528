// Builds the dashboard harness (production build) into a temporary folder,
// serves it on 127.0.0.1 and drives it in headless Chromium: the benchmark,
// and on request screenshots of the dashboard in both themes.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { formatFigures } from './measure.format.mjs';

const harness = fileURLToPath(new URL('./harness', import.meta.url));

export async function withHarness(work) {
  const outDir = await mkdtemp(join(tmpdir(), 'trellik-dashboard-harness-'));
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
    const address = server.httpServer.address();
    const origin = `http://127.0.0.1:${address.port}/`;
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    return await work(browser, origin);
  } finally {
    await browser?.close();
    await server?.close();
    await rm(outDir, { recursive: true, force: true });
  }
}

export function runInChromium() {
  return withHarness(async (browser, origin) => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await page.goto(`${origin}?mode=bench`);
    await page.waitForFunction(() => window.benchResults !== undefined, null, { timeout: 300_000 });
    const results = await page.evaluate(() => window.benchResults);
    if (!Array.isArray(results)) throw new Error(results.error);
    const version = browser.version();
    return formatFigures(
      `Dashboard in Chromium ${version} (production build; model figures: 7 runs, DOM figures: one run)`,
      results,
    );
  });
}

/** Screenshots of every tab in both themes, as `<folder>/<theme>-<tab>.png`. */
export function screenshots(folder, role = 'system_owner') {
  return withHarness(async (browser, origin) => {
    const saved = [];
    for (const theme of ['light', 'dark']) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
      const page = await context.newPage();
      await page.addInitScript((value) => localStorage.setItem('trellik-theme', value), theme);
      await page.goto(`${origin}?mode=fixture&role=${role}`);
      await page.getByText('Yard Management Dashboard').waitFor();
      await page.waitForTimeout(300);
      for (const tab of ['Yard', 'Trailer List', 'Customers', 'Activity']) {
        await page.getByRole('tab', { name: tab }).click();
        await page.waitForTimeout(300);
        const file = join(folder, `${theme}-${tab.toLowerCase().replace(' ', '-')}.png`);
        await page.screenshot({ path: file, fullPage: true });
        saved.push(file);
      }
      await context.close();
    }
    return saved;
  });
}
