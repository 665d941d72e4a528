import { describe, expect, it } from 'vitest';
import { position } from '../../operations/testing/build';
import type { LayoutDraft } from '../layoutModel';
import {
  applyPatch,
  heightenRow,
  moveRow,
  rotateRow,
  scaleRow,
  snapshotRow,
  spaceRow,
  stepRotation,
  toolbarAnchor,
  widenRow,
  type DraftPatch,
} from './rowGeometry';

// A row of three 100 x 50 spaces stacked downwards with gaps of 10:
// (100, 100), (100, 160), (100, 220); bounds 100..200 x 100..270, centre (150, 185).
const stack = () => [
  position('a', { layoutX: 100, layoutY: 100, layoutWidth: 100, layoutHeight: 50, rowId: 'r', rowOrder: 0 }),
  position('b', { layoutX: 100, layoutY: 160, layoutWidth: 100, layoutHeight: 50, rowId: 'r', rowOrder: 1 }),
  position('c', { layoutX: 100, layoutY: 220, layoutWidth: 100, layoutHeight: 50, rowId: 'r', rowOrder: 2 }),
];
const snap = (members = stack(), draft?: LayoutDraft) => snapshotRow(members, draft)!;
const field = (
  patch: DraftPatch | null,
  key: 'layoutX' | 'layoutY' | 'layoutWidth' | 'layoutHeight' | 'layoutRotation',
) => [...(patch ?? new Map()).values()].map((v) => v[key]);

describe('snapshot', () => {
  it('records the centre and size of the bounds, and none for no members', () => {
    const s = snap();
    expect(s.center).toEqual({ x: 150, y: 185 });
    expect([s.boundsWidth, s.boundsHeight]).toEqual([100, 170]);
    expect(snapshotRow([])).toBeNull();
  });
  it('takes the draft over the stored values', () => {
    const s = snap(stack(), new Map([['a', { layoutX: 0 }]]));
    expect(s.members[0].x).toBe(0);
    expect(s.boundsWidth).toBe(200);
  });
});

describe('rotation steps', () => {
  it.each([
    [0, 1, 1],
    [0, -1, -1],
    [359, 1, 360],
    [360, 1, 1],
    [-360, -1, -1],
    [-359, -1, -360],
  ])('%d turned by %d is %d', (from, step, to) => {
    expect(stepRotation(from, step)).toBe(to);
  });
});

describe('move row', () => {
  it.each([
    ['follows the travel, rounded', 20.4, -30.6, [120, 120, 120], [69, 129, 189]],
    ['stops at the left and top edges, keeping its shape', -500, -500, [0, 0, 0], [0, 60, 120]],
  ])('%s', (_, dx, dy, xs, ys) => {
    const patch = moveRow(snap(), dx, dy);
    expect(field(patch, 'layoutX')).toEqual(xs);
    expect(field(patch, 'layoutY')).toEqual(ys);
  });
});

describe('scale row', () => {
  it('dragged left by the full bounds width gives 0.25, and no member drops below 40 by 40', () => {
    const patch = scaleRow(snap(), -100, 0);
    // s = max(0.25, 40/100, 40/50) = 0.8.
    expect(field(patch, 'layoutWidth')).toEqual([80, 80, 80]);
    expect(field(patch, 'layoutHeight')).toEqual([40, 40, 40]);
  });
  it('doubles along the larger travel about the centre, keeping rotations', () => {
    const patch = scaleRow(snap(), 10, 170);
    // |dy| > |dx|: s = 1 + 170 / 170 = 2; centres 125, 185, 245 -> 65, 185, 305.
    expect(field(patch, 'layoutHeight')).toEqual([100, 100, 100]);
    expect(field(patch, 'layoutY')).toEqual([15, 135, 255]);
    expect(field(patch, 'layoutX')).toEqual([50, 50, 50]);
    expect(field(patch, 'layoutRotation')).toEqual([undefined, undefined, undefined]);
  });
  it('is pushed back inside the top-left edge rather than cut', () => {
    const near = stack().map((p) => ({ ...p, layoutX: 0, layoutY: (p.layoutY ?? 0) - 100 }));
    const patch = scaleRow(snap(near), 300, 0);
    expect(Math.min(...(field(patch, 'layoutX') as number[]))).toBe(0);
    expect(Math.min(...(field(patch, 'layoutY') as number[]))).toBe(0);
  });
  it('keeps the spacing in proportion: a doubled row has doubled gaps', () => {
    const patch = scaleRow(snap(), 100, 0);
    const ys = field(patch, 'layoutY') as number[];
    const hs = field(patch, 'layoutHeight') as number[];
    expect(ys[1] - (ys[0] + hs[0])).toBe(2 * 10);
    expect(ys[2] - (ys[1] + hs[1])).toBe(2 * 10);
  });
});

describe('widen row', () => {
  it.each([
    [
      '20 right makes each 20 wider about its own centre; vertical travel is ignored',
      20,
      [120, 120, 120],
      [90, 90, 90],
    ],
    ['never narrower than 40', -500, [40, 40, 40], [130, 130, 130]],
  ])('%s', (_, dx, widths, xs) => {
    const patch = widenRow(snap(), dx);
    expect(field(patch, 'layoutWidth')).toEqual(widths);
    expect(field(patch, 'layoutX')).toEqual(xs);
    expect(field(patch, 'layoutY')).toEqual([undefined, undefined, undefined]);
  });
});

describe('heighten row', () => {
  it('grows each member and lays the row out again about its centre with the same gaps', () => {
    const patch = heightenRow(snap(), 20);
    // Heights 70, gaps 10: offsets 0, 80, 160, centred: -80, 0, 80 about y 185.
    expect(field(patch, 'layoutHeight')).toEqual([70, 70, 70]);
    expect(field(patch, 'layoutY')).toEqual([185 - 80 - 35, 185 - 35, 185 + 80 - 35]);
    expect(field(patch, 'layoutX')).toEqual([100, 100, 100]);
  });
  it('orders by rowOrder, not list order', () => {
    const members = stack();
    members.reverse();
    const patch = heightenRow(snap(members), 0);
    expect(patch.get('a')?.layoutY).toBe(100);
    expect(patch.get('c')?.layoutY).toBe(220);
  });
  it('collapses every centre to the row centre when the first and last share one centre', () => {
    const same = stack().map((p) => ({ ...p, layoutY: 100 }));
    const patch = heightenRow(snap(same), 0);
    expect(field(patch, 'layoutY')).toEqual([100, 100, 100]);
  });
});

describe('space row', () => {
  it.each([
    ['forwards along the row spreads every pair by the travel, about the centre', 0, 10, [90, 160, 230]],
    ['travel across the row does nothing', 40, 0, [100, 160, 220]],
    ['backwards stops when the two closest members touch', 0, -50, [110, 160, 210]],
  ])('%s', (_, dx, dy, ys) => {
    expect(field(spaceRow(snap(), dx, dy), 'layoutY')).toEqual(ys);
  });
  it('overlapping members can only be spread', () => {
    const overlapping = stack().map((p, i) => ({ ...p, layoutY: 100 + 30 * i }));
    expect(field(spaceRow(snap(overlapping), 0, -20), 'layoutY')).toEqual([100, 130, 160]);
  });
  it("with first and last on one centre, moves along the first member's own height axis", () => {
    const same = stack().map((p) => ({ ...p, layoutY: 300, layoutRotation: 90 }));
    // Rotation 90: the axis is (-1, 0); travel 10 to the left spreads along x.
    const patch = spaceRow(snap(same), -10, 0);
    expect(field(patch, 'layoutX').map((x) => Math.round(x!))).toEqual([110, 100, 90]);
  });
  it('leaves fractions unrounded', () => {
    const patch = spaceRow(snap(), 0, 0.5);
    expect(field(patch, 'layoutY')).toEqual([99.5, 160, 220.5]);
  });
  it('ignores a move that would push the row past the top edge', () => {
    const high = stack().map((p) => ({ ...p, layoutY: (p.layoutY ?? 0) - 90 }));
    expect(spaceRow(snap(high), 0, 30)).toBeNull();
  });
});

describe('rotate row', () => {
  it('turns the members clockwise about the row centre and each by the step', () => {
    const patch = rotateRow(stack(), undefined, 90)!;
    // Centres (150, 125), (150, 185), (150, 245) about (150, 185) -> (210, 185), (150, 185), (90, 185).
    expect(field(patch, 'layoutX')).toEqual([210 - 50, 150 - 50, 90 - 50]);
    expect(field(patch, 'layoutY')).toEqual([185 - 25, 185 - 25, 185 - 25]);
    expect(field(patch, 'layoutRotation')).toEqual([90, 90, 90]);
  });
  it('wraps each member at ±360 and uses the draft', () => {
    const draft = new Map([
      ['a', { layoutRotation: 360 }],
      ['b', { layoutRotation: -360 }],
    ]);
    const one = rotateRow(stack(), draft, 1)!;
    const back = rotateRow(stack(), draft, -1)!;
    expect([one.get('a')?.layoutRotation, back.get('b')?.layoutRotation]).toEqual([1, -1]);
  });
  it('a full turn in 360 steps brings the row back within rounding', () => {
    let draft: LayoutDraft = new Map();
    for (let i = 0; i < 360; i += 1) draft = applyPatch(draft, rotateRow(stack(), draft, 1)!);
    expect(field(new Map(draft), 'layoutRotation')).toEqual([360, 360, 360]);
    const ys = field(new Map(draft), 'layoutY') as number[];
    ys.forEach((y, i) => expect(Math.abs(y - [100, 160, 220][i])).toBeLessThanOrEqual(3));
  });
  it('needs members', () => {
    expect(rotateRow([], undefined, 1)).toBeNull();
  });
});

describe('toolbar anchor', () => {
  it.each([
    ['inside', { centerX: 1000, centerY: 800 }, { x: 1000, y: 800 }],
    ['near the left and top edges', { centerX: 10, centerY: 5 }, { x: 320, y: 70 }],
    ['near the right and bottom edges', { centerX: 2390, centerY: 1590 }, { x: 2080, y: 1530 }],
  ])('%s', (_, centre, expected) => {
    expect(toolbarAnchor(centre, { width: 2400, height: 1600 })).toEqual(expected);
  });
});
