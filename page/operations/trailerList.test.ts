import { describe, expect, it } from 'vitest';
import { indexOrganization } from './dataModel';
import { assignment, customer, position, trailer, yard } from './testing/build';
import {
  isMissingUnitNumber,
  isValidYear,
  modelYears,
  searchTrailerRows,
  TRAILER_TYPES,
  trailerRows,
  typeSuggestions,
} from './trailerList';

const positions = [
  position('p1', { yardId: 'N', name: 'P-001' }),
  position('s1', { yardId: 'S', name: 'Dock 9' }),
];
const index = indexOrganization({
  yards: [yard('N', { isPrimary: true }), yard('S')],
  positions,
  assignments: [
    assignment('open', { status: 'active', assignedCustomerId: 'acme', notes: 'Seal 4471' }),
    assignment('ended', { status: 'returned', assignedCustomerId: 'globex', notes: 'Left dented' }),
  ],
  customers: [customer('acme', { name: 'Acme', active: true }), customer('globex', { name: 'Globex' })],
  drivers: [],
});
const northSpots = new Map([[positions[0].id, positions[0]]]);

const trailers = [
  trailer('t1', {
    unitNumber: 'TR-101',
    positionId: 'p1',
    status: 'loaded',
    make: 'Wabash',
    model: 'DuraPlate',
    year: 2019,
    activeAssignmentId: 'open',
  }),
  trailer('t2', {
    unitNumber: 'TR-102',
    vin: '1JJV532D',
    licensePlate: 'ABC-778',
    currentCustomerId: 'acme',
  }),
  trailer('t3', { unitNumber: 'TR-103', activeAssignmentId: 'ended', notes: null }),
  trailer('t4', { unitNumber: 'TR-104', positionId: 's1', notes: 'Line one\nLine two' }),
];
const rows = trailerRows(trailers, northSpots, index);

describe('trailer rows', () => {
  it('shows the position of the current yard, the active assignment customer and the trailer notes', () => {
    expect(
      rows.map((row) => [row.positionName, row.status, row.makeModel, row.customerName, row.notes]),
    ).toEqual([
      ['P-001', 'loaded', 'Wabash DuraPlate', 'Acme', 'Seal 4471'],
      // A yard customer without an active assignment shows no customer.
      ['Unassigned', 'available', '', '', ''],
      // A closed assignment gives neither customer nor notes to the table.
      ['Unassigned', 'available', '', '', ''],
      ['Unassigned', 'available', '', '', 'Line one\nLine two'],
    ]);
  });

  it.each([
    ['an empty search shows every row', '  ', ['t1', 't2', 't3', 't4']],
    ['the unit number, trimmed and without case', ' tr-10', ['t1', 't2', 't3', 't4']],
    ['the word unassigned', 'unassigned', ['t2', 't3', 't4']],
    ['a licence plate that is never shown', 'abc-778', ['t2']],
    ['a VIN', '1jjv', ['t2']],
    ['the model year', '2019', ['t1']],
    ['the customer of the active assignment', 'acme', ['t1']],
    ['the customer of an ended assignment the trailer still names', 'globex', ['t3']],
    ['notes that fall back to the named assignment', 'dented', ['t3']],
    ['the status', 'loaded', ['t1']],
    ['nothing', 'zzz', []],
  ])('search: %s', (_, search, expected) => {
    expect(searchTrailerRows(rows, search).map((row) => row.trailer.id)).toEqual(expected);
  });
});

describe('add form rules', () => {
  it.each([
    ['', true],
    ['   ', true],
    ['TR-', true],
    ['tr-', true],
    [' Tr-   ', true],
    ['TR-7', false],
    ['  TR-7  ', false],
    ['7781', false],
  ])('trailer number %j is missing: %s', (unitNumber, missing) => {
    expect(isMissingUnitNumber(unitNumber)).toBe(missing);
  });

  it.each([
    ['', true],
    ['2024', true],
    ['202', false],
    ['20a4', false],
    ['20245', false],
    [' 2024', false],
  ])('year %j is accepted: %s', (year, accepted) => {
    expect(isValidYear(year)).toBe(accepted);
  });

  it('offers model years from next year down to 1980', () => {
    const years = modelYears(2025);
    expect(years[0]).toBe('2026');
    expect(years.at(-1)).toBe('1980');
    expect(years).toHaveLength(2026 - 1980 + 1);
  });

  it("lists each type once: the fixed ones first, then the yard's own", () => {
    const yardTrailers = [
      trailer('a', { type: 'Dry van' }),
      trailer('b', { type: 'Car hauler' }),
      trailer('c', { type: 'Car hauler' }),
      trailer('d', { type: '' }),
    ];
    expect(typeSuggestions(yardTrailers)).toEqual([...TRAILER_TYPES, 'Car hauler']);
  });
});
