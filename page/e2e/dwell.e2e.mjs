// Dwell end to end: the built page in Chromium against a real trellik-server
// with the demo organization, whose trailers came in hours ago. The office
// tightens the yard's limits to a warning after 1 h and an alert after 2 h;
// the trailers turn red on the map and on their cards at 800 and 1,280 px in
// both themes, and the Dwell report prints with its chart on page one.
//
// Run: DBUS_SESSION_BUS_ADDRESS=disabled: node --test page/e2e/dwell.e2e.mjs
// TRELLIK_E2E_SHOTS=DIR also saves pictures of the Yard tab and the report.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { enterAsNewDevice, launchBrowser, parseDemo, startStand } from './harness.mjs';

let stand;
let browser;
let demoOrganization;
let demoAccounts;
let context;
const scratch = mkdtempSync(join(tmpdir(), 'trellik-dwell-'));

const tab = (page, name) => page.getByRole('tab', { name, exact: true }).click();

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  ({ organizationId: demoOrganization, accounts: demoAccounts } = parseDemo(stand.admin(['demo'])));
});

after(async () => {
  await context?.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

async function useTheme(page, theme) {
  const dark = (await page.getByRole('button', { name: 'Light theme' }).count()) > 0;
  if ((theme === 'dark') !== dark) await page.getByRole('button', { name: /^(Light|Dark) theme$/ }).click();
}

describe('dwell', () => {
  test('a trailer past the alert limit is red on the map and its card, and the Dwell report prints its chart', async () => {
    let page;
    ({ context, page } = await enterAsNewDevice(browser, stand, demoOrganization, demoAccounts.get('admin')));
    await page.getByText('Yard Management Dashboard').waitFor();

    await page.getByText(/^Dwell: warning after 48 h, alert after 96 h\.$/).click();
    const limits = page.getByRole('form', { name: 'Dwell limits' });
    await limits.getByLabel('Warning after (hours)').fill('1');
    await limits.getByLabel('Alert after (hours)').fill('2');
    await limits.getByRole('button', { name: 'Save Limits' }).click();
    await page.getByText('Dwell limits saved.', { exact: true }).waitFor();
    await page.getByText(/^Dwell: warning after 1 h, alert after 2 h\.$/).waitFor();

    const block = page
      .locator('.trailer-block')
      .filter({ has: page.locator('.map-dwell-mark--alert') })
      .first();
    await block.waitFor();
    const trailerId = await block.getAttribute('data-trailer-id');
    assert.match(
      await block.getAttribute('aria-label'),
      /^Select TR-\S+; .* In yard \d+ h \d+ min(, estimated)?, past the alert limit\.$/,
    );
    const card = page.locator(`article[data-trailer-id="${trailerId}"]`);
    const line = card.locator('.dwell-line--alert');
    await line.waitFor();
    assert.match(await line.textContent(), /^In yard \d+ h \d+ min(, estimated)? · past the alert limit$/);

    // The summary counts them and opens the list longest first.
    const pastAlert = page
      .getByRole('region', { name: 'Summary' })
      .getByRole('button', { name: /^Past Alert Limit [1-9]/ });
    await pastAlert.waitFor();

    const shots = process.env.TRELLIK_E2E_SHOTS;
    if (shots) mkdirSync(shots, { recursive: true });
    const expectedLine = { light: 'rgb(185, 28, 28)', dark: 'rgb(252, 165, 165)' };
    for (const width of [800, 1280]) {
      for (const theme of ['light', 'dark']) {
        await page.setViewportSize({ width, height: 900 });
        await useTheme(page, theme);
        const mark = block.locator('.map-dwell-mark--alert');
        assert.equal(
          await mark.evaluate((element) => getComputedStyle(element).backgroundColor),
          'rgb(220, 38, 38)',
        );
        assert.ok((await mark.boundingBox()).width >= 12, `the mark is visible at ${width} px`);
        assert.equal(await line.evaluate((element) => getComputedStyle(element).color), expectedLine[theme]);
        if (shots) {
          await block.scrollIntoViewIfNeeded();
          await page.screenshot({ path: join(shots, `dwell-map-${width}-${theme}.png`) });
          await card.scrollIntoViewIfNeeded();
          await card.screenshot({ path: join(shots, `dwell-card-${width}-${theme}.png`) });
          await page
            .getByRole('region', { name: 'Summary' })
            .screenshot({ path: join(shots, `dwell-summary-${width}-${theme}.png`) });
        }
      }
    }

    await pastAlert.click();
    await page.getByRole('tab', { name: 'Trailer List', exact: true, selected: true }).waitFor();
    assert.equal(await page.getByLabel('Sort').inputValue(), 'dwell');
    if (shots) await page.screenshot({ path: join(shots, 'dwell-list-800-dark.png') });

    await useTheme(page, 'light');
    await tab(page, 'Reports');
    await page.getByLabel('Report').selectOption({ label: 'Dwell' });
    await page.getByRole('heading', { name: 'Trellik — Dwell' }).waitFor();
    await page.locator('.report-chart svg .recharts-bar-rectangle').first().waitFor();
    if (shots)
      await page.locator('.report-paper').screenshot({ path: join(shots, 'dwell-report-1280-light.png') });
    for (const theme of ['light', 'dark']) {
      await useTheme(page, theme);
      await page.emulateMedia({ media: 'print' });
      const pdfPath = join(scratch, `dwell-${theme}.pdf`);
      writeFileSync(pdfPath, await page.pdf({ preferCSSPageSize: true }));
      await page.emulateMedia({ media: null });
      const first = spawnSync('pdftotext', ['-f', '1', '-l', '1', '-layout', pdfPath, '-'], {
        encoding: 'utf8',
      });
      assert.equal(first.status, 0, first.stderr);
      assert.match(first.stdout, /Trailers by days in yard/);
      assert.match(first.stdout, /Days in yard/);
      if (shots) {
        const picture = spawnSync('pdftoppm', [
          '-png',
          '-r',
          '60',
          '-f',
          '1',
          '-l',
          '1',
          '-singlefile',
          pdfPath,
          join(shots, `dwell-print-${theme}`),
        ]);
        assert.equal(picture.status, 0, String(picture.stderr));
      }
    }
  });
});
