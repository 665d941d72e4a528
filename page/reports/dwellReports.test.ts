import { describe, expect, it } from 'vitest';
import { detentionOf, formatMoney } from '../operations/dwell/dwell';
import { reportCsv } from './csv';
import { buildReport, prepareReports, type ReportData, type ReportFilters } from './reportModel';

const H = 3_600_000;
const D = 24 * H;
const generated = new Date(Date.UTC(2027, 0, 10, 12));
const at = (millisBefore: number) => new Date(generated.getTime() - millisBefore);
const doc = (id: string, data: Record<string, unknown>) => ({ id, data });

// North warns after 24 h and alerts after 72 h; South keeps the defaults (48 and 96).
// Acme: 24 h free at 75.50 a day. Globex: no rate. TR-1 and TR-2 are Acme's,
// TR-3 Globex's; TR-4 stands in South unassigned; TR-5 left (closed stay).
function snapshot(organization: Record<string, unknown> = {}): ReportData {
  return {
    generated,
    organization: { name: 'Org', ...organization },
    yards: [
      doc('N', { name: 'North', isPrimary: true, dwellWarnHours: 24, dwellAlertHours: 72 }),
      doc('S', { name: 'South' }),
    ],
    positions: [
      doc('p1', { yardId: 'N', name: 'P1' }),
      doc('p2', { yardId: 'N', name: 'P2' }),
      doc('p3', { yardId: 'N', name: 'P3' }),
      doc('s1', { yardId: 'S', name: 'S1' }),
    ],
    customers: [
      doc('acme', { name: 'Acme', active: true, freeTimeHours: 24, detentionRateCents: 7550 }),
      doc('globex', { name: 'Globex', active: true, freeTimeHours: 0 }),
    ],
    assignments: [
      doc('a1', { status: 'active', assignedCustomerId: 'acme', assignedAt: at(4 * D), shippedAt: null }),
      doc('a2', { status: 'active', assignedCustomerId: 'acme', assignedAt: at(24 * H), shippedAt: null }),
      doc('a3', { status: 'active', assignedCustomerId: 'globex', assignedAt: at(9 * D), shippedAt: null }),
    ],
    trailers: [
      doc('t1', { unitNumber: 'TR-1', positionId: 'p1', activeAssignmentId: 'a1', status: 'loaded' }),
      doc('t2', { unitNumber: 'TR-2', positionId: 'p2', activeAssignmentId: 'a2', status: 'loaded' }),
      doc('t3', { unitNumber: 'TR-3', positionId: 'p3', activeAssignmentId: 'a3', status: 'empty' }),
      doc('t4', { unitNumber: 'TR-4', positionId: 's1', status: 'available' }),
      doc('t5', { unitNumber: 'TR-5', active: false }),
    ],
    events: [],
    visits: [
      doc('v1', { trailerId: 't1', yardId: 'N', arrivedAt: at(5 * D + 2 * H), departedAt: null }),
      doc('v2', { trailerId: 't2', yardId: 'N', arrivedAt: at(30 * H), departedAt: null }),
      doc('v3', {
        trailerId: 't3',
        yardId: 'N',
        arrivedAt: at(20 * H),
        departedAt: null,
        arrivalEstimated: true,
      }),
      doc('v4', { trailerId: 't4', yardId: 'S', arrivedAt: at(15 * D), departedAt: null }),
      // An earlier stay of TR-1 and the removed trailer's stay are not in the report.
      doc('v0', { trailerId: 't1', yardId: 'N', arrivedAt: at(30 * D), departedAt: at(20 * D) }),
      doc('v5', { trailerId: 't5', yardId: 'N', arrivedAt: at(2 * D), departedAt: null }),
    ],
  };
}

const filters = (type: ReportFilters['type'], rest: Partial<ReportFilters> = {}): ReportFilters => ({
  type,
  yard: '',
  customer: '',
  from: '',
  through: '',
  ...rest,
});

describe('the Dwell report', () => {
  it('lists every in-yard trailer longest first, with its state against its own yard', () => {
    const report = buildReport(prepareReports(snapshot()), filters('dwell'));
    expect(report.title).toBe('Dwell');
    expect(report.table.rows.map((row) => [row[0], row[1], row[4], row[5], row[6]])).toEqual([
      ['TR-4', 'South', '15 d 0 h', 360, 'Past the alert limit'],
      ['TR-1', 'North', '5 d 2 h', 122, 'Past the alert limit'],
      ['TR-2', 'North', '1 d 6 h', 30, 'Past the warning limit'],
      ['TR-3', 'North', '20 h 0 min', 20, 'Within limits'],
    ]);
    expect(String(report.table.rows[3]![3])).toMatch(/\(estimated\)$/);
  });

  it('narrows by yard and customer, and draws the histogram of what it lists', () => {
    const prepared = prepareReports(snapshot());
    const north = buildReport(prepared, filters('dwell', { yard: 'N' }));
    expect(north.table.rows.map((row) => row[0])).toEqual(['TR-1', 'TR-2', 'TR-3']);
    expect(north.chart?.bars).toEqual([
      { label: '0 d', value: 1 },
      { label: '1 d', value: 1 },
      { label: '2 d', value: 0 },
      { label: '3 d', value: 0 },
      { label: '4 d', value: 0 },
      { label: '5 d', value: 1 },
    ]);
    expect(buildReport(prepared, filters('dwell')).chart?.bars.at(-1)).toEqual({ label: '14+ d', value: 1 });
    expect(
      buildReport(prepared, filters('dwell', { customer: 'acme' })).table.rows.map((row) => row[0]),
    ).toEqual(['TR-1', 'TR-2']);
  });
});

describe('the Detention report', () => {
  it('charges started days past the free time, per customer, with the trailers behind it', () => {
    const report = buildReport(prepareReports(snapshot()), filters('detention'));
    // TR-1: 4 days held, 24 h free: 3 days over. TR-2: exactly its free time: nothing. Globex has no rate.
    expect(report.table.headers).toEqual([
      'Customer',
      'Trailers over free time',
      'Days over',
      'Amount (USD)',
      'Trailers',
    ]);
    expect(report.table.rows).toEqual([['Acme', 1, 3, '226.50 USD', 'TR-1 (3 d, 226.50 USD)']]);
    expect(report.chart?.bars).toEqual([{ label: 'Acme', value: 226.5 }]);
  });

  it('exports the same amount, to the byte, as the page computes for the trailer', () => {
    const data = snapshot({ currency: 'EUR' });
    const page = detentionOf(
      { customerId: 'acme', startedAtMillis: generated.getTime() - 4 * D, endedAtMillis: undefined },
      { freeTimeHours: 24, rateCents: 7550 },
      generated.getTime(),
    );
    const csv = reportCsv(buildReport(prepareReports(data), filters('detention')).table);
    expect(csv).toContain(`"${formatMoney(page.cents, 'EUR')}"`);
    expect(csv.split('\r\n')[0]).toContain('"Amount (EUR)"');
  });

  it('leaves out other yards and customers when filtered', () => {
    const prepared = prepareReports(snapshot());
    expect(buildReport(prepared, filters('detention', { yard: 'S' })).table.rows).toEqual([]);
    expect(buildReport(prepared, filters('detention', { customer: 'globex' })).table.rows).toEqual([]);
  });
});
