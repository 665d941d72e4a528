// The reports end to end: the built page in Chromium against a real
// trellik-server seeded with the demo organization. The system owner builds
// each report with its filters, downloads the CSV and the Excel workbook
// (read back by the tests' own XLSX reader) and prints the report to PDF;
// the first printed page is kept as a picture for a look by eye.
//
// Run: node --test page/e2e/reports.e2e.mjs
// The printed page is written to $TRELLIK_REPORT_PRINT_PNG when set, and
// the screen at 800 and 1,280 px in both themes into $TRELLIK_REPORT_SHOTS.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readXlsx } from '../reports/testing/xlsxReader.mjs';
import { launchBrowser, newDeviceKey, openDevice, startStand } from './harness.mjs';

let stand;
let browser;
let context;
let page;
const scratch = mkdtempSync(join(tmpdir(), 'trellik-reports-e2e-'));

/** The local day `offset` days from today, as the date fields take it. */
function day(offset = 0) {
  const at = new Date();
  at.setDate(at.getDate() + offset);
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
}
const today = () => day(0);

async function bodyRows() {
  const rows = page.locator('.report-table tbody tr');
  const out = [];
  for (const row of await rows.all())
    out.push((await row.locator('td').allTextContents()).map((cell) => cell.trim()));
  return out;
}

/** A control of the reports view (the dashboard has a "Yard" drop-down of its own). */
function control(label) {
  return page.locator('.report-controls').getByLabel(label, { exact: true });
}

async function choose(label, option) {
  await control(label).selectOption({ label: option });
}

async function download(buttonName) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: buttonName }).click(),
  ]);
  const path = join(scratch, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), bytes: readFileSync(path) };
}

before(async () => {
  stand = await startStand();
  browser = await launchBrowser();
  const output = stand.admin(['demo']);
  const owner = output.match(/^\s+system_owner\s+(\S+@\S+)\s+(\S+)\s*$/m);
  assert.ok(owner, `unexpected demo output:\n${output}`);
  ({ context, page } = await openDevice(browser, stand.origin, newDeviceKey()));
  await page.getByLabel('Email', { exact: true }).fill(owner[1]);
  await page.getByLabel('Password', { exact: true }).fill(owner[2]);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.getByLabel('Device name').fill('Reports desk');
  await page.getByRole('button', { name: 'Request device approval' }).click();
  // The demo approves the system owner's first machine itself.
  await page.getByRole('button', { name: 'Open Trellik' }).click();
  await page.getByRole('tab', { name: 'Reports', exact: true }).click();
  await page.getByRole('heading', { name: 'Trellik — Current Yard Inventory' }).waitFor();
});

after(async () => {
  await context?.close().catch(() => undefined);
  await browser?.close();
  await stand?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

describe('reports with the demo organization', () => {
  test('inventory: every trailer in a yard, by unit, with the yard and customer filters', async () => {
    const all = await bodyRows();
    // TR-108 has shipped out; the others are in a yard, on a spot or not.
    assert.deepEqual(
      all.map((row) => row[0]),
      ['TR-101', 'TR-102', 'TR-103', 'TR-104', 'TR-105', 'TR-106', 'TR-107'],
    );
    assert.deepEqual(all[1], ['TR-102', 'Larkfield Yard', 'P-002', 'Acme Foods', 'loaded', '']);
    assert.deepEqual(all[5], ['TR-106', 'Larkfield Yard', 'Unassigned', 'Unassigned', 'available', '']);
    assert.match(
      await page.locator('.report-meta').textContent(),
      /^Organization: Larkfield Freight \(demo\) · Generated: .+ · 7 records$/,
    );

    await choose('Yard', 'North Overflow Yard');
    assert.deepEqual(
      (await bodyRows()).map((row) => row[0]),
      ['TR-107'],
    );
    assert.equal(
      await page.locator('.report-scope').textContent(),
      'North Overflow Yard | All customers | Current snapshot',
    );
    await choose('Customer', 'Acme Foods');
    assert.deepEqual(await bodyRows(), []);
    await page.getByText('No records match these filters.', { exact: true }).waitFor();
    await choose('Yard', 'All company yards');
    assert.deepEqual(
      (await bodyRows()).map((row) => row[0]),
      ['TR-102'],
    );
    await choose('Customer', 'All customers');
  });

  test('customer summary: groups per customer and yard with numeric counts in the workbook', async () => {
    await choose('Report', 'Customer Trailer Summary');
    assert.deepEqual(await bodyRows(), [
      ['Acme Foods', 'Larkfield Yard', '1', '0', '0', '1', '0'],
      ['Unassigned', 'Larkfield Yard', '5', '3', '1', '1', '0'],
      ['Unassigned', 'North Overflow Yard', '1', '0', '1', '0', '0'],
    ]);
    assert.match(await page.locator('.report-meta').textContent(), / · 3 groups$/);

    const csv = await download('Export CSV');
    assert.equal(csv.name, `trellik-customers-${today()}.csv`);
    assert.deepEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = csv.bytes.toString('utf8').slice(1).split('\r\n');
    assert.deepEqual(lines, [
      '"Customer","Yard","Total","Available","Empty","Loaded","Other"',
      '"Acme Foods","Larkfield Yard","1","0","0","1","0"',
      '"Unassigned","Larkfield Yard","5","3","1","1","0"',
      '"Unassigned","North Overflow Yard","1","0","1","0","0"',
    ]);

    const xlsx = await download('Export Excel (.xlsx)');
    assert.equal(xlsx.name, `trellik-customers-${today()}.xlsx`);
    const book = readXlsx(xlsx.bytes);
    assert.deepEqual(book.sheetNames, ['Report']);
    const values = (row) => (book.rows.get(row) ?? []).map((cell) => cell?.value ?? null);
    assert.deepEqual(values(1), ['Trellik — Customer Trailer Summary']);
    assert.equal(book.rows.get(1)[0].bold, true);
    assert.deepEqual(values(2), ['All company yards | All customers | Current snapshot']);
    assert.match(values(3)[0], /^Generated: .+ \| Organization: Larkfield Freight \(demo\)$/);
    assert.deepEqual(values(5), ['Customer', 'Yard', 'Total', 'Available', 'Empty', 'Loaded', 'Other']);
    assert.ok(book.rows.get(5).every((cell) => cell.bold && cell.fill === 'FFDBEAFE'));
    assert.deepEqual(
      book.rows.get(7).map((cell) => [cell.kind, cell.value]),
      [
        ['s', 'Unassigned'],
        ['s', 'Larkfield Yard'],
        ['n', 5],
        ['n', 3],
        ['n', 1],
        ['n', 1],
        ['n', 0],
      ],
    );
    const widths = book.columns.flatMap((column) =>
      Array(column.max - column.min + 1).fill([column.width, column.customWidth]),
    );
    assert.deepEqual(widths, Array(7).fill([25, true]));
    await page.getByRole('button', { name: 'Export Excel (.xlsx)' }).waitFor();
  });

  test('arrivals and departures: date range, unknown yard and the invalid range', async () => {
    await choose('Report', 'Arrivals & Departures');
    await page.getByText(/^Historical returns may include .* Time zone: .+\.$/).waitFor();
    const [shipped] = await bodyRows();
    assert.deepEqual(shipped.slice(1, 6), [
      'Shipped Out',
      'TR-108',
      'Larkfield Yard',
      'Blue River Paper',
      'Dana Driver',
    ]);
    assert.ok(shipped[6] && shipped[6] !== 'Not recorded');
    assert.equal((await bodyRows()).length, 1);

    await choose('Yard', 'Yard not recorded');
    assert.deepEqual(await bodyRows(), []);
    assert.match(
      await page.locator('.report-scope').textContent(),
      /^Yard not recorded \| All customers \| \d{4}-\d\d-01 through \d{4}-\d\d-\d\d$/,
    );
    await choose('Yard', 'Larkfield Yard');
    // The demo's shipment is 30 minutes older than the demo: yesterday's when the tests start just after midnight.
    await control('From').fill(day(-1));
    await control('Through').fill(today());
    assert.equal((await bodyRows()).length, 1);
    await control('From').fill('2099-01-02');
    await control('Through').fill('2099-01-01');
    await page.getByRole('alert').filter({ hasText: 'From must be on or before Through.' }).waitFor();
    assert.equal(await page.locator('.report-paper').count(), 0);
    for (const name of ['Print / Save PDF', 'Export Excel (.xlsx)', 'Export CSV']) {
      assert.equal(await page.getByRole('button', { name }).isDisabled(), true, name);
    }
    await control('From').fill('');
    await control('Through').fill('');
    assert.match(await page.locator('.report-scope').textContent(), /\| Beginning through Today$/);

    // Switching away from the events drops the "Yard not recorded" filter.
    await choose('Yard', 'Yard not recorded');
    await choose('Report', 'Current Yard Inventory');
    assert.equal(await control('Yard').inputValue(), '');
  });

  test('a trailer number that looks like a formula stays text in both files', async () => {
    const unit = '=HYPERLINK("x") "Łódź" 🚚';
    await page.getByRole('tab', { name: 'Trailer List', exact: true }).click();
    await page.getByLabel('Trailer number (required)', { exact: true }).fill(unit);
    await page.getByRole('button', { name: 'Add Trailer' }).click();
    await page.getByText(`${unit} added as available without a location.`, { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Reports', exact: true }).click();
    await page.getByRole('button', { name: 'Refresh Report' }).click();
    await page.getByRole('cell', { name: unit, exact: true }).waitFor();

    const csv = (await download('Export CSV')).bytes.toString('utf8');
    assert.ok(
      csv.includes(
        `\r\n"'=HYPERLINK(""x"") ""Łódź"" 🚚","Larkfield Yard","Unassigned","Unassigned","available",""`,
      ),
      csv,
    );
    const book = readXlsx((await download('Export Excel (.xlsx)')).bytes);
    assert.equal(book.formulas, 0);
    const found = [...book.rows.values()].find((cells) => cells[0]?.value === unit);
    assert.equal(found?.[0].kind, 's');
  });

  test('the print layout: landscape, only the report paper, header row on every page', async () => {
    await choose('Report', 'Current Yard Inventory');
    await page.emulateMedia({ media: 'print' });
    const hidden = await page.evaluate(() =>
      ['.dash-header', '.report-controls', '.summary-cards', '[role="tablist"]', '.shell-gate-bar'].map(
        (selector) => {
          const element = document.querySelector(selector);
          return element ? element.getClientRects().length === 0 : true;
        },
      ),
    );
    assert.deepEqual(hidden, [true, true, true, true, true]);
    assert.equal(
      await page.locator('.report-table thead').evaluate((head) => getComputedStyle(head).display),
      'table-header-group',
    );
    await page.emulateMedia({ media: null });

    const pdf = await page.pdf({ preferCSSPageSize: true });
    const pdfPath = join(scratch, 'report.pdf');
    writeFileSync(pdfPath, pdf);
    const info = spawnSync('pdfinfo', [pdfPath], { encoding: 'utf8' });
    const size = info.stdout.match(/^Page size:\s+([\d.]+) x ([\d.]+) pts/m);
    assert.ok(size && Number(size[1]) > Number(size[2]), `landscape pages: ${info.stdout}`);
    // Eight rows fit one page: nothing hidden still takes room on paper.
    assert.match(info.stdout, /^Pages:\s+1$/m);
    const picture = spawnSync('pdftoppm', [
      '-png',
      '-r',
      '80',
      '-f',
      '1',
      '-l',
      '1',
      '-singlefile',
      pdfPath,
      join(scratch, 'first-page'),
    ]);
    assert.equal(picture.status, 0, String(picture.stderr));
    if (process.env.TRELLIK_REPORT_PRINT_PNG)
      copyFileSync(join(scratch, 'first-page.png'), process.env.TRELLIK_REPORT_PRINT_PNG);
  });

  test('a long unbroken trailer number wraps in its cell instead of widening its column', async () => {
    const unit = `TR-${'9'.repeat(87)}`;
    await page.getByRole('tab', { name: 'Trailer List', exact: true }).click();
    await page.getByLabel('Trailer number (required)', { exact: true }).fill(unit);
    await page.getByRole('button', { name: 'Add Trailer' }).click();
    await page.getByText(`${unit} added as available without a location.`, { exact: true }).waitFor();
    await page.getByRole('tab', { name: 'Reports', exact: true }).click();
    await page.getByRole('button', { name: 'Refresh Report' }).click();
    await page.getByRole('cell', { name: unit, exact: true }).waitFor();
    for (const width of [800, 1280]) {
      await page.setViewportSize({ width, height: 900 });
      const sizes = await page.locator('.report-table').evaluate((table, number) => {
        const cell = [...table.querySelectorAll('td')].find((td) => td.textContent === number);
        const text = document.createRange();
        text.selectNodeContents(cell);
        // One client rectangle per line the text takes.
        return {
          table: table.getBoundingClientRect().width,
          wrap: table.parentElement.clientWidth,
          lines: text.getClientRects().length,
        };
      }, unit);
      // The table keeps to its frame (no sideways scrolling) and the number breaks over lines.
      assert.ok(sizes.table <= sizes.wrap + 1, `at ${width} px: ${JSON.stringify(sizes)}`);
      assert.ok(sizes.lines >= 2, `at ${width} px: ${JSON.stringify(sizes)}`);
    }
  });

  test('the view fits 800 px without sideways scrolling, in both themes', async () => {
    await choose('Report', 'Arrivals & Departures');
    for (const theme of ['light', 'dark']) {
      const toggle = page.getByRole('button', { name: theme === 'dark' ? 'Dark theme' : 'Light theme' });
      if (await toggle.count()) await toggle.click();
      for (const width of [800, 1280]) {
        await page.setViewportSize({ width, height: 900 });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `${theme} at ${width} px overflows by ${overflow} px`);
        if (process.env.TRELLIK_REPORT_SHOTS) {
          await page
            .locator('.reports-view')
            .screenshot({ path: join(process.env.TRELLIK_REPORT_SHOTS, `reports-${theme}-${width}.png`) });
        }
      }
    }
  });
});
