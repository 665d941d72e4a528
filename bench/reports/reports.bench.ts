// The reports over the big organization, timed: the snapshot load (the
// reads from the in-memory cloud, which copies every document as a real read
// hands out new objects, the activity log in pages, for each of which the
// test cloud sorts the whole log; the network and the server are not in it)
// and the one-time preparation of a loaded snapshot (in one go), the rebuild of each report table
// on a filter change, and the CSV and XLSX files of the largest tables.
import { BENCH_ORG, reportsOrganization } from './bigOrganization';
import { fakeCloud } from '../../page/operations/testing/fakeCloud';
import { reportCsv } from '../../page/reports/csv';
import { loadReportData } from '../../page/reports/reportData';
import {
  buildReport,
  formatDateTime,
  prepareReports,
  type ReportFilters,
} from '../../page/reports/reportModel';
import { detentionGroups, dwellEntries } from '../../page/reports/dwellReports';
import { occupiedSpans } from '../../page/operations/docks/doorUtilisation';
import { loadXlsxWriter, reportWorkbook } from '../../page/reports/xlsx';

export interface Figure {
  name: string;
  /** Milliseconds. */
  median: number;
  max: number;
  target?: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

async function time(name: string, runs: number, work: () => unknown, target?: number): Promise<Figure> {
  const samples: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const start = performance.now();
    await work();
    samples.push(performance.now() - start);
  }
  return { name, median: median(samples), max: Math.max(...samples), target };
}

export async function run(): Promise<{ title: string; figures: Figure[]; notes: string[] }> {
  const collections = reportsOrganization();
  const cloud = fakeCloud(collections);
  const figures: Figure[] = [];

  let data = await loadReportData(cloud.source, BENCH_ORG);
  figures.push(
    await time(
      'snapshot load (reads copied, log in pages)',
      5,
      async () => (data = await loadReportData(cloud.source, BENCH_ORG)),
    ),
  );
  let prepared = prepareReports(data);
  figures.push(
    await time('snapshot preparation (once per load)', 5, () => (prepared = prepareReports(data))),
  );

  const base: ReportFilters = { type: 'inventory', yard: '', customer: '', from: '', through: '' };
  const customer = String(collections.customers?.[3]?.id ?? '');
  const changes: Array<[string, ReportFilters]> = [
    ['filter change: inventory, yard', { ...base, yard: 'yard-1' }],
    ['filter change: inventory, all yards', base],
    ['filter change: customer summary, all', { ...base, type: 'customers' }],
    ['filter change: customer summary, one customer', { ...base, type: 'customers', customer }],
    ['filter change: events, all time', { ...base, type: 'events' }],
    [
      'filter change: events, one month, one yard',
      { ...base, type: 'events', yard: 'yard-2', from: monthStart(), through: '' },
    ],
  ];
  for (const [name, filters] of changes)
    figures.push(await time(name, 15, () => buildReport(prepared, filters), 100));
  // The Dwell and Detention reports: a filter change is their longest task once the snapshot is prepared.
  const dwellChanges: Array<[string, ReportFilters]> = [
    ['filter change: dwell, all yards', { ...base, type: 'dwell' }],
    ['filter change: dwell, one yard', { ...base, type: 'dwell', yard: 'yard-1' }],
    ['filter change: detention, all', { ...base, type: 'detention' }],
    ['filter change: detention, one customer', { ...base, type: 'detention', customer }],
  ];
  for (const [name, filters] of dwellChanges)
    figures.push(await time(name, 15, () => buildReport(prepared, filters), 50));
  // Their share of the preparation: the stays measured and the amounts summed, once per load.
  const inputs = {
    visits: data.visits ?? [],
    yards: data.yards,
    customers: data.customers,
    assignments: data.assignments,
    organization: data.organization,
    inYard: new Map(prepared.inventory.map((row) => [row.trailerId, row])),
    generatedMillis: data.generated.getTime(),
    formatTime: formatDateTime,
  };
  figures.push(
    await time(
      `dwell rows in the preparation (${prepared.dwell.length} stays)`,
      9,
      () => dwellEntries(inputs),
      50,
    ),
  );
  const utilisation = {
    positions: data.positions,
    events: data.events,
    dockSlots: data.dockSlots ?? [],
    generated: data.generated,
  };
  figures.push(
    await time(
      `door occupancy in the preparation (${data.events.length} activity records)`,
      9,
      () => occupiedSpans(utilisation),
      50,
    ),
  );
  figures.push(
    await time(
      `detention in the preparation (${prepared.detention.length} customers owing)`,
      9,
      () => detentionGroups(inputs),
      50,
    ),
  );

  const inventory = buildReport(prepared, base);
  const events = buildReport(prepared, { ...base, type: 'events' });
  figures.push(
    await time(
      `CSV: inventory (${inventory.table.rows.length} rows)`,
      9,
      () => reportCsv(inventory.table),
      300,
    ),
  );
  figures.push(
    await time(
      `CSV: events, all time (${events.table.rows.length} rows)`,
      9,
      () => reportCsv(events.table),
      300,
    ),
  );

  const excel = await loadXlsxWriter();
  figures.push(
    await time(
      `XLSX: inventory (${inventory.table.rows.length} rows)`,
      3,
      () => reportWorkbook(excel, inventory),
      3000,
    ),
  );
  figures.push(
    await time(
      `XLSX: events, all time (${events.table.rows.length} rows)`,
      3,
      () => reportWorkbook(excel, events),
      3000,
    ),
  );

  const sizes = `${collections.trailers?.length} trailers, ${collections.yardPositions?.length} positions, ${collections.auditLogs?.length} activity records`;
  return { title: `Reports over the big organization (${sizes})`, figures, notes: [] };
}

function monthStart(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-01`;
}
