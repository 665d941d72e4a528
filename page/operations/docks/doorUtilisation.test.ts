import { describe, expect, it } from 'vitest';
import { stored } from '../testing/fakeCloud';
import {
  prepareReports,
  reportTable,
  scopeLine,
  type ReportData,
  type ReportFilters,
} from '../../reports/reportModel';
import { doorShares } from './DoorUtilisationChart';
import { daysBetween, doorUtilisation, occupiedSpans } from './doorUtilisation';

const at = (day: number, hour: number) => new Date(2027, 0, day, hour);

// North Yard: docks D1 and D2, parking P1; South Yard dock S1. On 4 Jan,
// D1 has a booked slot 08:00–12:00 and a cancelled one 14:00–16:00, and is
// booked 22:00 until 02:00 the next day; TR-1 stood on D1 10:00–13:00 and TR-2
// is on D2 since 23:00 without a recorded landing after 20:00's departure.
const input = {
  positions: [
    stored('D1', { yardId: 'N', name: 'Dock 1', type: 'dock' }),
    stored('D2', { yardId: 'N', name: 'Dock 2', type: 'dock', occupiedByTrailerId: 't2' }),
    stored('P1', { yardId: 'N', name: 'P-1', type: 'parking' }),
    stored('S1', { yardId: 'S', name: 'South 1', type: 'dock' }),
  ],
  dockSlots: [
    stored('a', { yardId: 'N', positionId: 'D1', startsAt: at(4, 8), endsAt: at(4, 12), status: 'done' }),
    stored('b', {
      yardId: 'N',
      positionId: 'D1',
      startsAt: at(4, 14),
      endsAt: at(4, 16),
      status: 'cancelled',
    }),
    stored('c', { yardId: 'N', positionId: 'D1', startsAt: at(4, 22), endsAt: at(5, 2), status: 'booked' }),
  ],
  events: [
    stored('m1', {
      action: 'TRAILER_MOVED',
      occurredAt: at(4, 10),
      fromPositionId: 'P1',
      toPositionId: 'D1',
    }),
    stored('m2', {
      action: 'TRAILER_MOVED',
      occurredAt: at(4, 13),
      fromPositionId: 'D1',
      toPositionId: 'P1',
    }),
    stored('m3', { action: 'TRAILER_SHIPPED_OUT', occurredAt: at(4, 20), fromPositionId: 'D2' }),
  ],
  generated: at(5, 6),
};

describe('door utilisation', () => {
  it('counts hours booked and occupied per door and day, cancelled slots left out, a slot across midnight split', () => {
    const rows = doorUtilisation(input, 'N', '2027-01-04', '2027-01-05');
    expect(rows.map((r) => [r.day, r.door, r.hoursBooked, r.hoursOccupied])).toEqual([
      ['2027-01-04', 'Dock 1', 6, 3],
      // D2: occupied from the start until 20:00's departure, then from it to the snapshot (no landing recorded).
      ['2027-01-04', 'Dock 2', 0, 24],
      ['2027-01-05', 'Dock 1', 2, 0],
      ['2027-01-05', 'Dock 2', 0, 6],
    ]);
  });

  it('a trailer still on the door counts until the snapshot; one leaving with no landing from the beginning', () => {
    const spans = occupiedSpans(input);
    expect(spans.get('D1')).toEqual([{ startsAt: at(4, 10).getTime(), endsAt: at(4, 13).getTime() }]);
    expect(spans.get('D2')?.[0]).toEqual({ startsAt: -Infinity, endsAt: at(4, 20).getTime() });
  });

  it('runs from the first slot or move when From is empty, through the snapshot day', () => {
    expect(new Set(doorUtilisation(input, '', '', '').map((r) => r.day))).toEqual(
      new Set(['2027-01-04', '2027-01-05']),
    );
    expect(daysBetween('2027-01-30', '2027-02-02')).toEqual([
      '2027-01-30',
      '2027-01-31',
      '2027-02-01',
      '2027-02-02',
    ]);
    expect(daysBetween('2027-02-02', '2027-01-30')).toEqual([]);
  });

  it('is a report kind with percentages of the day, the range in its scope, and a chart per door', () => {
    const data: ReportData = {
      trailers: [],
      assignments: [],
      customers: [],
      yards: [stored('N', { name: 'North Yard' })],
      organization: {},
      ...input,
      generated: input.generated,
    };
    const filters: ReportFilters = {
      type: 'doors',
      yard: 'N',
      customer: '',
      from: '2027-01-04',
      through: '2027-01-04',
    };
    const prepared = prepareReports(data);
    const table = reportTable(prepared, filters);
    expect(table.headers).toEqual([
      'Date',
      'Yard',
      'Door',
      'Hours Booked',
      'Booked %',
      'Hours Occupied',
      'Occupied %',
    ]);
    expect(table.rows[0]).toEqual(['2027-01-04', 'North Yard', 'Dock 1', 6, 25, 3, 12.5]);
    expect(scopeLine(prepared, filters)).toBe('North Yard | All dock doors | 2027-01-04 through 2027-01-04');
    expect(doorShares(table.rows)).toEqual([
      { label: 'North Yard · Dock 1', booked: 25, occupied: 12.5 },
      { label: 'North Yard · Dock 2', booked: 0, occupied: 100 },
    ]);
  });
});
