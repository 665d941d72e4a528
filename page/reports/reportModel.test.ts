import { describe, expect, it } from 'vitest';
import { stored } from '../operations/testing/fakeCloud';
import type { StoredDocument } from '../operations/records';
import {
  buildReport,
  dayKey,
  initialRange,
  organizationLabel,
  organizationLine,
  prepareReports,
  rangeInvalid,
  reportFileBaseName,
  reportTable,
  reportTime,
  scopeLine,
  withReportType,
  type ReportData,
  type ReportFilters,
} from './reportModel';

function data(parts: Partial<ReportData> = {}): ReportData {
  return {
    trailers: [],
    positions: [],
    assignments: [],
    customers: [],
    yards: [],
    events: [],
    organization: {},
    generated: new Date(2025, 2, 7, 16, 30),
    ...parts,
  };
}

const ALL: ReportFilters = { type: 'inventory', yard: '', customer: '', from: '', through: '' };

function table(parts: Partial<ReportData>, filters: Partial<ReportFilters> = {}) {
  return reportTable(prepareReports(data(parts)), { ...ALL, ...filters });
}

/** Inventory rows as objects keyed by header, for readable expectations. */
function inventory(parts: Partial<ReportData>, filters: Partial<ReportFilters> = {}) {
  const { headers, rows } = table(parts, filters);
  return rows.map((row) => Object.fromEntries(headers.map((header, index) => [header, row[index]])));
}

const YARDS = [stored('N', { name: 'North Yard', isPrimary: true }), stored('S', { name: 'South Yard' })];
const POSITIONS = [stored('p1', { yardId: 'N', name: 'P-001' }), stored('s1', { yardId: 'S', name: 'S-01' })];

describe('which trailers are in the yard', () => {
  const assignment = (fields: Record<string, unknown>) => [stored('a1', fields)];
  it.each<[string, Record<string, unknown>, StoredDocument[], string | null]>([
    ['active false', { active: false, positionId: 'p1' }, [], null],
    ['no active field', { positionId: 'p1' }, [], 'P-001'],
    [
      'on a spot, assignment shipped',
      { positionId: 'p1', activeAssignmentId: 'a1' },
      assignment({ shippedAt: 5 }),
      'P-001',
    ],
    ['no spot, no assignment id', { yardId: 'N' }, [], 'Unassigned'],
    ['no spot, shippedAt null', { activeAssignmentId: 'a1' }, assignment({ shippedAt: null }), 'Unassigned'],
    [
      'no spot, shippedAt null, status ended',
      { activeAssignmentId: 'a1' },
      assignment({ shippedAt: null, status: 'completed' }),
      'Unassigned',
    ],
    ['no spot, shippedAt set', { activeAssignmentId: 'a1' }, assignment({ shippedAt: { seconds: 1 } }), null],
    ['no spot, no shippedAt field', { activeAssignmentId: 'a1' }, assignment({ status: 'active' }), null],
    ['no spot, no assignment record', { activeAssignmentId: 'gone' }, [], null],
  ])('%s', (_name, trailer, assignments, position) => {
    const rows = inventory({
      trailers: [stored('t1', { unitNumber: 'T1', ...trailer })],
      assignments,
      positions: POSITIONS,
      yards: YARDS,
    });
    expect(rows.map((row) => row.Position)).toEqual(position === null ? [] : [position]);
  });
});

describe('inventory row values', () => {
  const customers = [
    stored('c1', { name: 'Acme', active: true }),
    stored('c2', { name: 'Initech', active: false }),
  ];
  it.each<
    [string, Record<string, unknown>, Record<string, unknown>, Partial<ReportData>, Record<string, string>]
  >([
    ['the position names the yard', { positionId: 's1', yardId: 'N' }, {}, {}, { Yard: 'South Yard' }],
    ['else the trailer yard', { yardId: 'S' }, {}, {}, { Yard: 'South Yard' }],
    ['else the primary yard', {}, {}, {}, { Yard: 'North Yard' }],
    ['else the only yard', {}, {}, { yards: [stored('S', { name: 'South Yard' })] }, { Yard: 'South Yard' }],
    [
      'two yards, none primary',
      {},
      {},
      { yards: [stored('A', { name: 'A' }), stored('B', { name: 'B' })] },
      { Yard: 'Yard not recorded' },
    ],
    [
      'a yard without a name',
      { yardId: 'E' },
      {},
      { yards: [...YARDS, stored('E', { name: '' })] },
      { Yard: 'Yard not recorded' },
    ],
    [
      'an unknown position',
      { positionId: 'gone', yardId: 'S' },
      {},
      {},
      { Position: 'Unassigned', Yard: 'South Yard' },
    ],
    [
      'customer from the trailer',
      { currentCustomerId: 'c1', positionId: 'p1' },
      {},
      {},
      { Customer: 'Acme' },
    ],
    ['a removed customer keeps its name', { currentCustomerId: 'c2' }, {}, {}, { Customer: 'Initech' }],
    [
      'customer from the assignment on a spot',
      { positionId: 'p1', activeAssignmentId: 'a1' },
      { assignedCustomerId: 'c1' },
      {},
      { Customer: 'Acme' },
    ],
    [
      'currentCustomerId null ignores the assignment',
      {
        positionId: 'p1',
        activeAssignmentId: 'a1',
        currentCustomerId: null,
        currentCustomerName: 'Old name',
      },
      { assignedCustomerId: 'c1' },
      {},
      { Customer: 'Old name' },
    ],
    [
      'currentCustomerId null, no name',
      { positionId: 'p1', activeAssignmentId: 'a1', currentCustomerId: null },
      { assignedCustomerId: 'c1' },
      {},
      { Customer: 'Unassigned' },
    ],
    [
      'unknown customer id, stored name',
      { currentCustomerId: 'zz', currentCustomerName: 'Walk-in' },
      {},
      {},
      { Customer: 'Walk-in' },
    ],
    ['unit falls back to the id', { unitNumber: '' }, {}, {}, { Trailer: 't1' }],
    ['numeric unit number', { unitNumber: 4410 }, {}, {}, { Trailer: '4410' }],
    ['no status', { status: '' }, {}, {}, { Status: 'Unknown' }],
    [
      'empty trailer notes are the notes',
      { notes: '', positionId: 'p1', activeAssignmentId: 'a1' },
      { notes: 'from assignment' },
      {},
      { Notes: '' },
    ],
    [
      'null trailer notes fall through',
      { notes: null, positionId: 'p1', activeAssignmentId: 'a1' },
      { notes: 'from assignment' },
      {},
      { Notes: 'from assignment' },
    ],
    ['no notes anywhere', { positionId: 'p1', activeAssignmentId: 'a1' }, { notes: null }, {}, { Notes: '' }],
  ])('%s', (_name, trailer, assignment, parts, expected) => {
    const rows = inventory({
      trailers: [stored('t1', { unitNumber: 'T1', ...trailer })],
      assignments: [stored('a1', { shippedAt: null, ...assignment })],
      positions: POSITIONS,
      yards: YARDS,
      customers,
      ...parts,
    });
    expect(rows[0]).toMatchObject(expected);
  });

  it('sorts units naturally and keeps equal units in read order', () => {
    const trailers = ['T10', 'T2', 'T1', 'T2'].map((unit, index) =>
      stored(`t${index}`, { unitNumber: unit, notes: `#${index}` }),
    );
    expect(table({ trailers, yards: YARDS }).rows.map((row) => `${row[0]}${row[5]}`)).toEqual([
      'T1#2',
      'T2#1',
      'T2#3',
      'T10#0',
    ]);
  });
});

describe('yard and customer filters on the inventory', () => {
  const trailers = [
    stored('t1', { unitNumber: 'A', positionId: 'p1', currentCustomerId: 'c1' }),
    stored('t2', { unitNumber: 'B', positionId: 's1', currentCustomerId: 'c1' }),
    stored('t3', { unitNumber: 'C', positionId: 's1', currentCustomerId: null }),
  ];
  it.each([
    [{ yard: 'S' }, ['B', 'C']],
    [{ customer: 'c1' }, ['A', 'B']],
    [{ yard: 'S', customer: 'c1' }, ['B']],
    [{ yard: 'nowhere' }, []],
  ])('%o', (filters, units) => {
    expect(
      table({ trailers, positions: POSITIONS, yards: YARDS }, filters).rows.map((row) => row[0]),
    ).toEqual(units);
  });
});

describe('customer summary', () => {
  it('groups by customer and yard label, counts by exact status and sorts by customer', () => {
    const yards = [
      stored('N', { name: 'Main' }),
      stored('M', { name: 'Main' }),
      stored('S', { name: 'South Yard' }),
    ];
    const positions = [
      stored('n1', { yardId: 'N' }),
      stored('m1', { yardId: 'M' }),
      stored('s1', { yardId: 'S' }),
    ];
    const customers = [stored('z', { name: 'Zeta' }), stored('a', { name: 'acme' })];
    const trailers = [
      stored('t1', { unitNumber: '1', positionId: 'n1', currentCustomerId: 'z', status: 'loaded' }),
      stored('t2', { unitNumber: '2', positionId: 'm1', currentCustomerId: 'z', status: 'Available' }),
      stored('t3', { unitNumber: '3', positionId: 's1', currentCustomerId: 'a', status: 'available' }),
      stored('t4', { unitNumber: '4', positionId: 's1', status: 'empty' }),
      stored('t5', {
        unitNumber: '5',
        positionId: 's1',
        currentCustomerId: 'gone',
        currentCustomerName: 'Bravo',
      }),
      stored('t6', { unitNumber: '6', positionId: 'n1', currentCustomerId: 'z', status: 'empty' }),
    ];
    const result = table({ trailers, positions, yards, customers }, { type: 'customers' });
    expect(result.headers).toEqual(['Customer', 'Yard', 'Total', 'Available', 'Empty', 'Loaded', 'Other']);
    expect(result.rows).toEqual([
      ['acme', 'South Yard', 1, 1, 0, 0, 0],
      ['Bravo', 'South Yard', 1, 0, 0, 0, 1],
      ['Unassigned', 'South Yard', 1, 0, 1, 0, 0],
      ['Zeta', 'Main', 3, 0, 1, 1, 1],
    ]);
  });

  it.each(['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'counts the status %s under Other, like any other unknown status',
    (status) => {
      const trailers = [stored('t1', { unitNumber: '1', positionId: 'p1', status })];
      expect(table({ trailers, positions: POSITIONS, yards: YARDS }, { type: 'customers' }).rows).toEqual([
        ['Unassigned', 'North Yard', 1, 0, 0, 0, 1],
      ]);
    },
  );

  it('honours the filters before grouping', () => {
    const trailers = [
      stored('t1', { unitNumber: '1', positionId: 'p1', status: 'loaded' }),
      stored('t2', { unitNumber: '2', positionId: 's1', status: 'loaded' }),
    ];
    expect(
      table({ trailers, positions: POSITIONS, yards: YARDS }, { type: 'customers', yard: 'N' }).rows,
    ).toEqual([['Unassigned', 'North Yard', 1, 0, 0, 1, 0]]);
  });
});

describe('arrivals and departures', () => {
  const at = (day: number, hour: number, minute = 0) => new Date(2025, 2, day, hour, minute);
  const event = (id: string, fields: Record<string, unknown>) =>
    stored(id, {
      action: 'TRAILER_RETURNED',
      occurredAt: at(7, 9).getTime(),
      trailerUnitNumber: id,
      ...fields,
    });
  const positions = [...POSITIONS, stored('q1', { yardId: 'S', name: 'Q' })];

  function trailers(events: StoredDocument[], filters: Partial<ReportFilters> = {}) {
    return table({ events, positions, yards: YARDS }, { type: 'events', ...filters }).rows.map(
      (row) => row[2],
    );
  }

  it('keeps returns and shipments with a time, newest first, equal times in read order', () => {
    const events = [
      event('old', { occurredAt: at(1, 8).getTime() }),
      event('moved', { action: 'TRAILER_MOVED' }),
      event('same-1', { action: 'TRAILER_SHIPPED_OUT', occurredAt: at(5, 8).getTime() }),
      event('untimed', { occurredAt: null }),
      event('bad-time', { occurredAt: 'not a date' }),
      event('new', { occurredAt: at(9, 8).getTime() }),
      event('same-2', { occurredAt: at(5, 8).getTime() }),
    ];
    expect(trailers(events)).toEqual(['new', 'same-1', 'same-2', 'old']);
  });

  it.each(['toString', 'constructor', '__proto__', 'hasOwnProperty', 'valueOf'])(
    'ignores the action %s, as any action other than a return or a shipment',
    (action) => {
      expect(trailers([event('odd', { action }), event('kept', {})])).toEqual(['kept']);
    },
  );

  it.each<[string, Record<string, unknown>, string]>([
    ['record yard', { yardId: 'N', newValues: { yardId: 'S' } }, 'North Yard'],
    ['new values', { newValues: { yardId: 'S' }, oldValues: { yardId: 'N' } }, 'South Yard'],
    ['old values', { oldValues: { yardId: 'N' } }, 'North Yard'],
    ['from position', { fromPositionId: 'q1', toPositionId: 'p1' }, 'South Yard'],
    ['to position when from is empty', { fromPositionId: '', toPositionId: 'p1' }, 'North Yard'],
    ['a yard not loaded', { yardId: 'gone' }, 'Yard not recorded'],
    ['nothing', {}, 'Yard not recorded'],
  ])('yard from %s', (_name, fields, yard) => {
    expect(
      table({ events: [event('e', fields)], positions, yards: YARDS }, { type: 'events' }).rows[0][3],
    ).toBe(yard);
  });

  it.each<[string, Partial<ReportFilters>, string[]]>([
    ['no filter', {}, ['from-pos', 'gone-yard', 'none', 'north']],
    ['a yard, found through the from position', { yard: 'S' }, ['from-pos']],
    ['a yard', { yard: 'N' }, ['north']],
    ['yard not recorded: only events without a yard id', { yard: 'unknown' }, ['none']],
    ['a customer', { customer: 'c1' }, ['north']],
  ])('%s', (_name, filters, expected) => {
    const events = [
      event('from-pos', { fromPositionId: 'q1' }),
      event('gone-yard', { yardId: 'gone' }),
      event('none', {}),
      event('north', { yardId: 'N', customerId: 'c1' }),
    ];
    expect(trailers(events, filters).sort()).toEqual(expected);
  });

  it.each<[string, string, string, string[]]>([
    ['open range', '', '', ['d6-2359', 'd7-0000', 'd7-2359', 'd8-0000']],
    ['one day, up to 23:59', '2025-03-07', '2025-03-07', ['d7-0000', 'd7-2359']],
    ['from only', '2025-03-07', '', ['d7-0000', 'd7-2359', 'd8-0000']],
    ['through only', '', '2025-03-06', ['d6-2359']],
  ])('date range: %s', (_name, from, through, expected) => {
    const events = [
      event('d6-2359', { occurredAt: at(6, 23, 59).getTime() }),
      event('d7-0000', { occurredAt: at(7, 0, 0).getTime() }),
      event('d7-2359', { occurredAt: at(7, 23, 59).getTime() }),
      event('d8-0000', { occurredAt: at(8, 0, 0).getTime() }),
    ];
    expect(trailers(events, { from, through }).sort()).toEqual(expected);
  });

  it('fills every cell, with fallbacks for missing fields', () => {
    const when = at(7, 14, 5);
    const rows = table(
      {
        events: [
          stored('e1', {
            action: 'TRAILER_SHIPPED_OUT',
            occurredAt: when.getTime(),
            trailerUnitNumber: 'TR-1',
            yardId: 'N',
            customerName: 'Acme',
            driverName: 'Dee',
            actorDisplayName: 'Riley',
            actorEmail: 'r@x',
          }),
          stored('e2', {
            action: 'TRAILER_RETURNED',
            occurredAt: when.getTime(),
            trailerId: 'raw-id',
            actorEmail: 'r@x',
          }),
          stored('e3', { action: 'TRAILER_RETURNED', occurredAt: when.getTime() }),
        ],
        yards: YARDS,
      },
      { type: 'events' },
    ).rows;
    const shown = when.toLocaleString();
    expect(rows).toEqual([
      [shown, 'Shipped Out', 'TR-1', 'North Yard', 'Acme', 'Dee', 'Riley'],
      [shown, 'Check-in / Return', 'raw-id', 'Yard not recorded', 'Unassigned', 'Not recorded', 'r@x'],
      [
        shown,
        'Check-in / Return',
        'Unknown',
        'Yard not recorded',
        'Unassigned',
        'Not recorded',
        'Not recorded',
      ],
    ]);
  });
});

describe('shared conversions', () => {
  const instant = Date.UTC(2025, 2, 7, 12, 0, 0);
  it.each<[string, unknown, number | undefined]>([
    ['missing', undefined, undefined],
    ['null', null, undefined],
    ['a database timestamp', { toDate: () => new Date(instant), seconds: 0 }, instant],
    ['seconds, fraction ignored', { seconds: instant / 1000 + 0.75, nanoseconds: 5 }, instant],
    ['zero seconds is not a time', { seconds: 0 }, undefined],
    ['milliseconds', instant, instant],
    ['a date text', '2025-03-07T12:00:00Z', instant],
    ['an unreadable text', 'soon', undefined],
    ['an object without seconds', { at: 1 }, undefined],
  ])('time from %s', (_name, value, expected) => {
    expect(reportTime(value)?.getTime()).toBe(expected);
  });

  it.each([
    [new Date(2025, 2, 7, 23, 59), '2025-03-07'],
    [new Date(2025, 0, 5, 0, 0), '2025-01-05'],
  ])('day key of %s', (date, key) => {
    expect(dayKey(date)).toBe(key);
  });

  it('starts the range on the first of the month and ends it today', () => {
    expect(initialRange(new Date(2025, 0, 31, 23, 0))).toEqual({ from: '2025-01-01', through: '2025-01-31' });
  });

  it.each([
    [{ name: 'Larkfield', displayName: 'L' }, 'Larkfield'],
    [{ name: '', displayName: 'Display' }, 'Display'],
    [{ companyName: 'Company' }, 'Company'],
    [{}, 'Organization name not set'],
  ])('organization label of %o', (organization, label) => {
    expect(organizationLabel(organization)).toBe(label);
  });

  it('names files after the snapshot day, not the export day', () => {
    expect(reportFileBaseName('events', new Date(2025, 2, 7, 23, 59))).toBe('trellik-events-2025-03-07');
  });
});

describe('filters and lines', () => {
  const prepared = prepareReports(
    data({
      yards: [...YARDS, stored('E', { name: '' })],
      customers: [stored('c1', { name: 'Acme' })],
      organization: { name: 'Larkfield Freight' },
    }),
  );
  it.each<[Partial<ReportFilters>, string]>([
    [{}, 'All company yards | All customers | Current snapshot'],
    [{ type: 'customers', yard: 'S', customer: 'c1' }, 'South Yard | Acme | Current snapshot'],
    [{ yard: 'E', customer: 'gone' }, 'All company yards | All customers | Current snapshot'],
    [{ type: 'events' }, 'All company yards | All customers | Beginning through Today'],
    [
      { type: 'events', yard: 'unknown', from: '2025-03-01', through: '2025-03-07' },
      'Yard not recorded | All customers | 2025-03-01 through 2025-03-07',
    ],
  ])('scope of %o', (filters, line) => {
    expect(scopeLine(prepared, { ...ALL, ...filters })).toBe(line);
  });

  it('counts groups for the summary and records otherwise', () => {
    const report = buildReport(prepared, { ...ALL, type: 'customers' });
    expect(organizationLine(report)).toMatch(/^Organization: Larkfield Freight · Generated: .+ · 0 groups$/);
    expect(organizationLine(buildReport(prepared, ALL))).toMatch(/ · 0 records$/);
  });

  it.each<[Partial<ReportFilters>, boolean]>([
    [{ type: 'events', from: '2025-03-08', through: '2025-03-07' }, true],
    [{ type: 'events', from: '2025-03-07', through: '2025-03-07' }, false],
    [{ type: 'events', from: '2025-03-08', through: '' }, false],
    [{ type: 'inventory', from: '2025-03-08', through: '2025-03-07' }, false],
  ])('range of %o invalid: %s', (filters, invalid) => {
    expect(rangeInvalid({ ...ALL, ...filters })).toBe(invalid);
  });

  it.each<[string, ReportFilters['type'], string]>([
    ['unknown', 'inventory', ''],
    ['unknown', 'customers', ''],
    ['unknown', 'events', 'unknown'],
    ['N', 'inventory', 'N'],
  ])('yard filter %s after choosing %s becomes %o', (yard, type, expected) => {
    expect(withReportType({ ...ALL, type: 'events', yard }, type).yard).toBe(expected);
  });
});

describe('the gate log report', () => {
  const visits = [
    stored('v1', {
      trailerUnitNumber: 'TR-1',
      yardId: 'N',
      customerId: 'acme',
      arrivedAt: new Date(2025, 2, 5, 8, 0),
      arrivalKind: 'gate',
      arrivedByName: 'Gus Guard',
      carrierName: 'Blue Line',
      truckDriverName: 'Sam',
      tractorPlate: 'KX-1',
      sealNumber: 'S-1',
      reference: 'BOL-7',
      inspection: 'damaged',
      inspectionNote: 'dent',
      departedAt: new Date(2025, 2, 6, 9, 30),
      departureKind: 'gate',
      departedByName: 'Gus Guard',
      departureCarrierName: 'Red Road',
      departureSealNumber: 'S-2',
    }),
    stored('v2', {
      trailerUnitNumber: 'TR-2',
      yardId: 'S',
      arrivedAt: new Date(2025, 2, 6, 7, 0),
      arrivalKind: 'returned',
      inspection: 'not_checked',
      departedAt: null,
    }),
  ];
  it('lists every arrival and departure newest first, with what the gate recorded', () => {
    const built = table({ visits }, { type: 'gate' });
    expect(built.headers).toEqual([
      'Date / Time',
      'Direction',
      'Trailer',
      'Carrier',
      'Truck Driver',
      'Tractor Plate',
      'Seal',
      'Reference',
      'Inspection',
      'By',
    ]);
    expect(built.rows.map((row) => row.slice(1))).toEqual([
      ['Out', 'TR-1', 'Red Road', '', '', 'S-2', '', '', 'Gus Guard'],
      ['In (returned)', 'TR-2', '', '', '', '', '', 'Not checked', 'Not recorded'],
      ['In', 'TR-1', 'Blue Line', 'Sam', 'KX-1', 'S-1', 'BOL-7', 'Damaged: dent', 'Gus Guard'],
    ]);
  });
  it.each([
    [{ yard: 'S' }, ['TR-2']],
    [{ customer: 'acme' }, ['TR-1', 'TR-1']],
    [{ from: '2025-03-06', through: '2025-03-06' }, ['TR-1', 'TR-2']],
    [{ through: '2025-03-05' }, ['TR-1']],
  ])('filters %j', (filters, units) => {
    expect(table({ visits }, { type: 'gate', ...filters }).rows.map((row) => row[2])).toEqual(units);
  });
  it('has a period like the arrivals and departures', () => {
    const filters: ReportFilters = { ...ALL, type: 'gate', from: '2025-03-06', through: '2025-03-05' };
    expect(rangeInvalid(filters)).toBe(true);
    expect(scopeLine(prepareReports(data()), { ...filters, from: '' })).toBe(
      'All company yards | All customers | Beginning through 2025-03-05',
    );
    expect(reportFileBaseName('gate', new Date(2025, 2, 7))).toBe('trellik-gate-2025-03-07');
  });
});
