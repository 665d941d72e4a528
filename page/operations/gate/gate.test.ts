import { describe, expect, it } from 'vitest';
import { indexOrganization } from '../dataModel';
import { assignment, position, trailer, yard } from '../testing/build';
import {
  arrivalText,
  directionLabel,
  fieldProblem,
  lookUpCheckIn,
  openSpotsForArrival,
  readVisit,
  sealNeedsConfirmation,
  suggestedSpotId,
  todaysGateLog,
  type YardVisit,
} from './gate';

const yards = [yard('N', { name: 'North', isPrimary: true })];
const assignments = [
  assignment('away', { status: 'active', shippedAt: '2027-01-02T10:00:00Z' }),
  assignment('staying', { status: 'active', shippedAt: null }),
];
const trailers = [
  trailer('t1', { unitNumber: 'TR-101', positionId: 'P1' }),
  trailer('t2', { unitNumber: 'TR-102', activeAssignmentId: 'away' }),
  trailer('t3', { unitNumber: 'TR-1020', activeAssignmentId: 'away' }),
  trailer('t4', { unitNumber: 'TR-103', activeAssignmentId: 'staying' }),
  trailer('t5', { unitNumber: 'TR-104', active: false }),
];
const index = indexOrganization({ yards, positions: [], assignments, customers: [], drivers: [] });

describe('what a number typed at check-in means', () => {
  it.each([
    ['TR-', [], undefined, undefined, false],
    ['tr-102', ['TR-102', 'TR-1020'], 'TR-102', undefined, false],
    ['102', ['TR-102', 'TR-1020'], undefined, undefined, true],
    ['TR-101', [], undefined, 'TR-101', false],
    // An assigned trailer still in the yard cannot be checked in.
    ['TR-103', [], undefined, 'TR-103', false],
    // A removed trailer's number may be used again.
    ['TR-104', [], undefined, undefined, true],
  ])('%j', (typed, matches, exact, inYard, isNew) => {
    const lookup = lookUpCheckIn(typed, trailers, index);
    expect(lookup.matches.map((t) => t.unitNumber)).toEqual(matches);
    expect(lookup.exact?.unitNumber).toBe(exact);
    expect(lookup.inYard?.unitNumber).toBe(inYard);
    expect(lookup.isNew).toBe(isNew);
  });
});

describe('the spot suggested for an arrival', () => {
  const spots = [
    position('a', {
      yardId: 'N',
      name: 'P-10',
      type: 'parking',
      layoutX: 50,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
    }),
    position('b', {
      yardId: 'N',
      name: 'P-9',
      type: 'parking',
      layoutX: 900,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
    }),
    position('c', {
      yardId: 'N',
      name: 'P-2',
      type: 'parking',
      layoutX: 10,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
      occupiedByTrailerId: 't1',
    }),
    position('d', {
      yardId: 'N',
      name: 'Dock 1',
      type: 'dock',
      layoutX: 0,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
    }),
    position('e', {
      yardId: 'S',
      name: 'P-1',
      type: 'parking',
      layoutX: 0,
      layoutY: 0,
      layoutWidth: 10,
      layoutHeight: 10,
    }),
  ];
  it.each([
    // The built-in layout's entrance is at its left edge: the open spot nearest it, docks last.
    ['built-in layout', 'larkfield-2025-v1', ['a', 'b', 'd'], 'a'],
    // Elsewhere the first open parking spot in natural order of names.
    ['own layout', '', ['b', 'a', 'd'], 'b'],
  ])('%s', (_name, mapPreset, offered, suggested) => {
    const north = yard('N', { mapPreset });
    expect(openSpotsForArrival(north, spots).map((p) => p.id)).toEqual(offered);
    expect(suggestedSpotId(north, spots)).toBe(suggested);
  });
  it('suggests nothing when only docks are open or there is no yard', () => {
    expect(suggestedSpotId(yard('N'), [spots[3]])).toBe('');
    expect(suggestedSpotId(undefined, spots)).toBe('');
  });
});

describe('the seal check and the field rules', () => {
  it.each([
    ['S-1', 'S-1', false],
    ['S-1', ' S-1 ', false],
    ['S-1', 'S-2', true],
    ['S-1', '', true],
    // Nothing recorded at arrival: nothing to compare.
    ['', 'S-2', false],
  ])('arrival %j, departure %j', (arrival, departure, asks) => {
    expect(sealNeedsConfirmation(arrival, departure)).toBe(asks);
  });
  it.each([
    ['Carrier', '', 100, true, 'Carrier is required.'],
    ['Carrier', '  Blue  ', 100, true, ''],
    [
      'Seal number',
      'S\u00071',
      40,
      false,
      'Seal number must not contain control characters or invisible formatting characters.',
    ],
    [
      'Seal number',
      'S\u200b1',
      40,
      false,
      'Seal number must not contain control characters or invisible formatting characters.',
    ],
    ['Tractor plate', 'x'.repeat(21), 20, false, 'Tractor plate must be at most 20 characters long.'],
    ['Tractor plate', 'é'.repeat(20), 20, false, ''],
  ])('%s %j', (label, value, limit, required, problem) => {
    expect(fieldProblem(label, value, limit, required)).toBe(problem);
  });
});

const local = (hour: number, minute = 0, dayOffset = 0) => {
  const now = new Date(2027, 0, 3 + dayOffset, hour, minute);
  return now.toISOString();
};

function visit(id: string, data: Record<string, unknown>): YardVisit {
  return readVisit({ id, data: { yardId: 'N', trailerUnitNumber: 'TR-1', departedAt: null, ...data } });
}

describe("today's gate log", () => {
  const visits = [
    visit('v1', {
      arrivedAt: local(6),
      arrivalKind: 'gate',
      carrierName: 'Blue Line',
      sealNumber: 'S-1',
      reference: 'BOL-7',
      departedAt: local(9),
      departureKind: 'gate',
      departureCarrierName: 'Red Road',
      departureSealNumber: 'S-2',
    }),
    visit('v2', { trailerUnitNumber: 'TR-2', arrivedAt: local(8), arrivalKind: 'returned' }),
    visit('v3', {
      trailerUnitNumber: 'TR-3',
      arrivedAt: local(23, 0, -1),
      arrivalKind: 'gate',
      departedAt: local(7),
      departureKind: 'shipped',
    }),
    visit('v4', { yardId: 'S', arrivedAt: local(10), arrivalKind: 'gate' }),
    visit('v5', {
      trailerUnitNumber: 'TR-5',
      arrivedAt: local(5),
      arrivalKind: 'added',
      arrivalEstimated: true,
    }),
  ];
  const now = new Date(2027, 0, 3, 12).getTime();
  it.each([
    ['', ['v1:out', 'v2:in', 'v3:out', 'v1:in', 'v5:in']],
    // Carrier and seal of either crossing, the trailer and the reference.
    ['red road', ['v1:out']],
    ['s-1', ['v1:in']],
    ['bol-7', ['v1:out', 'v1:in']],
    ['tr-2', ['v2:in']],
    ['nothing', []],
  ])('search %j', (search, keys) => {
    expect(todaysGateLog(visits, 'N', now, search).map((entry) => entry.key)).toEqual(keys);
  });
  it('names how a trailer came or went when not through the gate', () => {
    const labels = todaysGateLog(visits, 'N', now, '').map(directionLabel);
    expect(labels).toEqual(['Out', 'In (returned)', 'Out (shipped)', 'In', 'In (added), estimated']);
  });
  it('says when and with whom a trailer arrived', () => {
    expect(arrivalText(visits[0], () => '3 Jan, 06:00')).toBe('Arrived 3 Jan, 06:00 with Blue Line');
    expect(arrivalText(visits[4], () => '3 Jan, 05:00')).toBe('Arrived 3 Jan, 05:00 (estimated)');
  });
});
