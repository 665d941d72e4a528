import { describe, expect, it } from 'vitest';
import { position } from '../../operations/testing/build';
import {
  DROP_OUTSIDE,
  DROP_SAME_SPOT,
  DROP_TAKEN,
  dropOutcome,
  dropTargetIdFrom,
  dropTargetTone,
  hasMoved,
  mayStartDrag,
  type DragGate,
} from './dropChecks';

const open: DragGate = {
  editorOpen: false,
  switching: false,
  canOperateTrailers: true,
  busyTrailer: false,
  moveInFlight: false,
};

// P-003 holds the dragged trailer; P-007 is open; P-009 is held by a trailer
// of another yard (drawn open on the map, still taken for drops).
const spots = new Map(
  [
    position('p3', { name: 'P-003', occupiedByTrailerId: 't1' }),
    position('p7', { name: 'P-007' }),
    position('p9', { name: 'P-009', occupiedByTrailerId: 'elsewhere' }),
  ].map((p) => [p.id, p]),
);
const dragged = { positionId: 'p3' };

describe('a release', () => {
  it.each([
    ['on an open spot moves there', true, 'p7', open, { kind: 'move', positionId: 'p7' }],
    ['on the bare canvas', true, null, open, { kind: 'refuse', message: DROP_OUTSIDE }],
    [
      "on a spot of another yard (not among this yard's)",
      true,
      'other-yard-spot',
      open,
      { kind: 'refuse', message: DROP_OUTSIDE },
    ],
    ['on its own spot', true, 'p3', open, { kind: 'refuse', message: DROP_SAME_SPOT }],
    [
      'on a spot held by a trailer listed elsewhere',
      true,
      'p9',
      open,
      { kind: 'refuse', message: DROP_TAKEN },
    ],
    ['without having moved only selects', false, 'p7', open, { kind: 'ignore' }],
    ['while the layout editor is open', true, 'p7', { ...open, editorOpen: true }, { kind: 'ignore' }],
    ['while a yard switch runs', true, 'p7', { ...open, switching: true }, { kind: 'ignore' }],
    [
      'without the right to operate trailers',
      true,
      'p7',
      { ...open, canOperateTrailers: false },
      { kind: 'ignore' },
    ],
    ['while a trailer is busy', true, 'p7', { ...open, busyTrailer: true }, { kind: 'ignore' }],
    ['while a dropped move runs', true, 'p7', { ...open, moveInFlight: true }, { kind: 'ignore' }],
  ])('%s', (_, moved, target, gate, expected) => {
    expect(dropOutcome(dragged, moved, target, spots, gate)).toEqual(expected);
  });

  it('places a trailer without a spot on any open spot', () => {
    expect(dropOutcome({ positionId: '' }, true, 'p7', spots, open)).toEqual({
      kind: 'move',
      positionId: 'p7',
    });
  });
});

it.each([
  ['the primary button on a trailer in the yard', open, false, 0, true],
  ['another button', open, false, 2, false],
  ['a shipped-out trailer', open, true, 0, false],
  ['the system owner (no trailer operations)', { ...open, canOperateTrailers: false }, false, 0, false],
  ['a busy trailer', { ...open, busyTrailer: true }, false, 0, false],
  ['the layout editor open', { ...open, editorOpen: true }, false, 0, false],
])('a press with %s starts a drag: %s', (_, gate, shippedOut, button, starts) => {
  expect(mayStartDrag(gate, shippedOut, button)).toBe(starts);
});

it.each([
  [{ x: 5, y: 0 }, false],
  [{ x: 6, y: 0 }, true],
  [{ x: 4, y: 4 }, false],
  [{ x: 4, y: 5 }, true],
])('a pointer at %j from the press has moved: %s', (now, moved) => {
  expect(hasMoved(false, { x: 0, y: 0 }, now)).toBe(moved);
  expect(hasMoved(true, { x: 0, y: 0 }, now)).toBe(true);
});

it('outlines open spots green and taken ones red', () => {
  expect(dropTargetTone(spots.get('p7')!)).toBe('open');
  expect(dropTargetTone(spots.get('p3')!)).toBe('taken');
});

it('finds the drop target from the element under the pointer', () => {
  document.body.innerHTML =
    '<div data-position-id="p7"><span class="label"><b id="deep">P-007</b></span></div><div id="bare"></div>';
  expect(dropTargetIdFrom(document.getElementById('deep'))).toBe('p7');
  expect(dropTargetIdFrom(document.getElementById('bare'))).toBeNull();
  expect(dropTargetIdFrom(null)).toBeNull();
});
