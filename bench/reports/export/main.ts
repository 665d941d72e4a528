// Writes the Excel workbook of large reports on the page's thread and through
// the worker, alternately, and records the page's long tasks (over 50 ms)
// while each is written. Results go to window.benchResults.
import type { BuiltReport, Cell } from '../../../page/reports/reportModel';
import { loadXlsxWriter, reportWorkbook } from '../../../page/reports/xlsx';
import { workbookBytes } from '../../../page/reports/xlsxOffThread';

declare global {
  interface Window {
    benchResults?: unknown;
  }
}

function report(
  type: BuiltReport['type'],
  headers: string[],
  rows: number,
  cell: (row: number, column: number) => Cell,
): BuiltReport {
  return {
    type,
    title: type,
    scope: 'All company yards | All customers',
    organizationLabel: 'Bench Freight',
    generated: new Date(2026, 11, 1, 9, 0),
    table: { headers, rows: Array.from({ length: rows }, (_, r) => headers.map((_h, c) => cell(r, c))) },
  };
}

const reports = [
  report(
    'inventory',
    ['Trailer', 'Yard', 'Position', 'Customer', 'Status', 'Notes'],
    4_583,
    (r, c) =>
      [
        `TR-${10000 + r}`,
        `Yard ${r % 4}`,
        `P-${r % 2500}`,
        `Customer ${r % 1000}`,
        ['empty', 'loaded', 'available'][r % 3],
        r % 5 ? '' : 'Seal checked at the gate',
      ][c],
  ),
  report(
    'events',
    ['Date / Time', 'Event', 'Trailer', 'Yard', 'Customer', 'Driver', 'Recorded By'],
    8_000,
    (r, c) =>
      [
        `12/01/2026 ${String(r % 24).padStart(2, '0')}:${String(r % 60).padStart(2, '0')}`,
        'Moved',
        `TR-${10000 + r}`,
        `Yard ${r % 4}`,
        `Customer ${r % 1000}`,
        `Driver ${r % 40}`,
        `clerk${r % 9}@bench.test`,
      ][c],
  ),
];

async function measure(write: () => Promise<Uint8Array>) {
  const tasks: number[] = [];
  const observer = new PerformanceObserver((list) =>
    tasks.push(...list.getEntries().map((entry) => entry.duration)),
  );
  observer.observe({ type: 'longtask' });
  const started = performance.now();
  const bytes = await write();
  const ms = performance.now() - started;
  // Long-task entries are delivered after the task; give them a moment.
  await new Promise((done) => setTimeout(done, 100));
  observer.disconnect();
  return { ms, bytes: bytes.length, longest: Math.max(0, ...tasks), overFifty: tasks.length };
}

async function run() {
  const rounds = Number(new URLSearchParams(location.search).get('rounds') ?? 5);
  const excel = await loadXlsxWriter();
  const results = [];
  for (const built of reports) {
    for (let round = 0; round < rounds; round++) {
      results.push({
        report: built.type,
        rows: built.table.rows.length,
        path: 'page',
        ...(await measure(() => reportWorkbook(excel, built))),
      });
      results.push({
        report: built.type,
        rows: built.table.rows.length,
        path: 'worker',
        ...(await measure(() => workbookBytes(built))),
      });
    }
  }
  return results;
}

run().then(
  (results) => (window.benchResults = results),
  (failure: unknown) => (window.benchResults = { error: String(failure) }),
);
