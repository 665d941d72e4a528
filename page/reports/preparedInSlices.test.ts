// The snapshot prepared a slice at a time, with a turn of the page at every
// checkpoint, against the same snapshot prepared in one go: every report
// kind gives the same table, chart, CSV and Excel workbook.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { stored } from '../operations/testing/fakeCloud';
import { reportCsv } from './csv';
import {
  buildReport,
  prepareReports,
  prepareReportsInSlices,
  REPORT_TYPES,
  type ReportData,
  type ReportFilters,
} from './reportModel';
import { loadXlsxWriter, reportWorkbook } from './xlsx';

const DAY = 24 * 3_600_000;
const generated = new Date(2025, 2, 20, 15, 45);

/** A snapshot big enough for hundreds of slices, with equal times and equal units that only a stable order keeps apart. */
function snapshot(): ReportData {
  const at = (i: number) => new Date(generated.getTime() - (i % 997) * 3_600_000 - (i % 3) * DAY);
  const yards = [
    stored('N', { name: 'North Yard', isPrimary: true }),
    stored('S', { name: 'South Yard', dwellWarnHours: 24 }),
  ];
  const positions = Array.from({ length: 1200 }, (_, i) =>
    stored(`p${i}`, {
      yardId: i % 2 ? 'S' : 'N',
      name: i % 10 ? `P-${i}` : `Door ${i}`,
      type: i % 10 ? 'parking' : 'dock',
      occupiedByTrailerId: i % 7 ? '' : `t${i}`,
    }),
  );
  const customers = Array.from({ length: 40 }, (_, i) =>
    stored(`c${i}`, { name: `Customer ${i % 30}`, freeTimeHours: 24, detentionRateCents: 7500 + i }),
  );
  const trailers = Array.from({ length: 3000 }, (_, i) =>
    stored(`t${i}`, {
      unitNumber: `TR-${i % 1700}`,
      status: ['loaded', 'empty', 'available', 'Available'][i % 4],
      positionId: i % 5 ? `p${i % 1200}` : '',
      yardId: i % 5 ? '' : 'S',
      activeAssignmentId: i % 3 ? `a${i}` : '',
      ...(i % 11 ? {} : { currentCustomerId: null }),
      notes: i % 13 ? undefined : `Note ${i}`,
    }),
  );
  const assignments = trailers.map((_, i) =>
    stored(`a${i}`, {
      status: 'active',
      assignedCustomerId: `c${i % 40}`,
      assignedAt: at(i),
      shippedAt: null,
    }),
  );
  const actions = ['TRAILER_RETURNED', 'TRAILER_SHIPPED_OUT', 'TRAILER_MOVED', 'NOTE_ADDED'];
  const events = Array.from({ length: 8000 }, (_, i) =>
    stored(`e${i}`, {
      action: actions[i % 4],
      // Every time comes up several times: ties.
      occurredAt: at(Math.floor(i / 4)),
      trailerUnitNumber: `TR-${i % 1700}`,
      customerId: `c${i % 40}`,
      yardId: i % 6 ? '' : 'N',
      fromPositionId: i % 4 === 2 ? `p${(i * 10) % 1200}` : '',
      toPositionId: i % 4 === 2 ? `p${(i * 10 + 10) % 1200}` : '',
    }),
  );
  const visits = trailers.map((trailer, i) =>
    stored(`v${i}`, {
      trailerId: trailer.id,
      yardId: i % 2 ? 'S' : 'N',
      arrivedAt: at(i),
      departedAt: i % 4 ? null : at(i - 1),
      carrierName: `Carrier ${i % 9}`,
    }),
  );
  const dockSlots = Array.from({ length: 600 }, (_, i) =>
    stored(`d${i}`, {
      yardId: 'N',
      positionId: `p${(i * 10) % 1200}`,
      startsAt: at(i),
      endsAt: new Date(at(i).getTime() + 3_600_000),
      status: 'booked',
    }),
  );
  const tasks = Array.from({ length: 2000 }, (_, i) =>
    stored(`k${i}`, {
      yardId: i % 2 ? 'S' : 'N',
      kind: ['move', 'spot_at_door'][i % 2],
      createdAt: at(i),
      startedAt: at(i - 1),
      startedByName: `Switcher ${i % 5}`,
      status: 'done',
      doneAt: at(i - 2),
    }),
  );
  return {
    trailers,
    positions,
    assignments,
    customers,
    yards,
    events,
    visits,
    dockSlots,
    tasks,
    organization: { name: 'Larkfield Freight' },
    generated,
  };
}

const ALL: ReportFilters = { type: 'inventory', yard: '', customer: '', from: '', through: '' };

describe('the snapshot prepared a slice at a time', () => {
  const data = snapshot();
  const atOnce = prepareReports(data);
  let turns = 0;
  const inSlices = prepareReportsInSlices(data, {
    budgetMs: 0,
    now: () => 0,
    yieldToPage: async () => void turns++,
  });

  beforeAll(() => {
    // The workbook is stamped with the time it is written.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(generated);
  });
  afterAll(() => vi.useRealTimers());

  it('takes many slices', async () => {
    await inSlices;
    expect(turns).toBeGreaterThan(100);
  });

  it.each(
    REPORT_TYPES.flatMap((type) => [
      { ...ALL, type },
      { ...ALL, type, yard: 'S', customer: 'c7', from: '2025-03-01', through: '2025-03-15' },
    ]),
  )('gives the same report, table and CSV: %o', async (filters) => {
    const sliced = buildReport(await inSlices, filters);
    const whole = buildReport(atOnce, filters);
    expect(sliced).toEqual(whole);
    expect(reportCsv(sliced.table)).toBe(reportCsv(whole.table));
    if (filters.yard === '') expect(whole.table.rows.length).toBeGreaterThan(0);
  });

  it.each(['inventory', 'events'] as const)(
    'gives the same Excel workbook, byte for byte: %s',
    async (type) => {
      const excel = await loadXlsxWriter();
      const sliced = await reportWorkbook(excel, buildReport(await inSlices, { ...ALL, type }));
      const whole = await reportWorkbook(excel, buildReport(atOnce, { ...ALL, type }));
      expect(sliced.length).toBeGreaterThan(10_000);
      expect(Buffer.from(sliced).equals(Buffer.from(whole))).toBe(true);
    },
  );
});
