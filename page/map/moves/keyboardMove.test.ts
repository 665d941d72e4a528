import { describe, expect, it } from 'vitest';
import { readPosition, type YardPosition } from '../layoutModel';
import { carryKeyAction, nearestSpot, openSpots, spotToward, stepSpot } from './keyboardMove';

const spot = (id: string, x: number, y: number, occupiedByTrailerId = ''): YardPosition =>
  readPosition({
    id,
    data: {
      name: id,
      type: 'parking',
      layoutX: x,
      layoutY: y,
      layoutWidth: 100,
      layoutHeight: 100,
      occupiedByTrailerId,
    },
  });

// A 3 × 3 grid, 200 apart; the trailer stands on the middle one, the top-left one is taken.
//   a(taken)  b  c
//   d         e* f
//   g         h  i
const grid = [
  spot('a', 0, 0, 't9'),
  spot('b', 200, 0),
  spot('c', 400, 0),
  spot('d', 0, 200),
  spot('e', 200, 200, 't1'),
  spot('f', 400, 200),
  spot('g', 0, 400),
  spot('h', 200, 400),
  spot('i', 400, 400),
];
const open = openSpots(grid);
const byId = (id: string) => grid.find((p) => p.id === id)!;

describe('keyboard moves of a trailer', () => {
  it.each([
    [{ key: 'Enter' }, false, { kind: 'pickUp' }],
    [{ key: ' ' }, false, { kind: 'pickUp' }],
    [{ key: 'Escape' }, false, null],
    [{ key: 'ArrowLeft' }, false, null],
    [{ key: 'Tab' }, false, null],
    [{ key: 'Enter' }, true, { kind: 'drop' }],
    [{ key: 'Escape' }, true, { kind: 'cancel' }],
    [{ key: 'Tab' }, true, { kind: 'step', by: 1 }],
    [{ key: 'Tab', shiftKey: true }, true, { kind: 'step', by: -1 }],
    [{ key: 'ArrowUp' }, true, { kind: 'toward', direction: 'up' }],
    [{ key: 'ArrowUp', altKey: true }, true, null],
  ])('%o (carrying %s) → %o', (press, carrying, action) => {
    expect(carryKeyAction(press, carrying)).toEqual(action);
  });

  it("offers only open spots, the trailer's own and taken ones left out", () => {
    expect(open.map((p) => p.id)).toEqual(['b', 'c', 'd', 'f', 'g', 'h', 'i']);
  });

  it('starts at the nearest open spot, and steps round the yard order with Tab', () => {
    expect(nearestSpot(byId('e'), open)).toBe('b');
    expect(nearestSpot(undefined, open)).toBe('b');
    expect(nearestSpot(byId('e'), [])).toBe('');
    expect(stepSpot(open, 'i', 1)).toBe('b');
    expect(stepSpot(open, 'b', -1)).toBe('i');
    expect(stepSpot(open, '', -1)).toBe('i');
  });

  it.each([
    ['d', 'up', 'b'], // a is taken: the diagonal neighbour, 45 degrees off, still counts
    ['h', 'up', 'b'], // in line past the trailer's spot, over the nearer diagonal d and f
    ['d', 'right', 'f'], // past the trailer's own spot
    ['b', 'down', 'h'],
    ['c', 'up', 'c'], // nothing above: the choice stays
    ['h', 'right', 'i'],
    ['g', 'up', 'd'],
  ] as const)('from %s, %s reaches %s', (from, direction, expected) => {
    expect(spotToward(byId(from), open, direction)).toBe(expected);
  });
});
