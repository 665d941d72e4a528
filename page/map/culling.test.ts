import { describe, expect, it } from 'vitest';
import {
  containsRect,
  grownRect,
  planDrawing,
  positionBounds,
  shownRect,
  type DrawingInput,
  type PlacedPosition,
} from './culling';

describe('the part of the canvas in view', () => {
  it.each([
    ['at 100%', { x: 300, y: 120 }, 1, { left: 300, top: 120, width: 800, height: 600 }],
    [
      'zoomed in to 200%: half as much canvas',
      { x: 300, y: 120 },
      2,
      { left: 150, top: 60, width: 400, height: 300 },
    ],
    ['zoomed out to 50%: twice as much', { x: 0, y: 0 }, 0.5, { left: 0, top: 0, width: 1600, height: 1200 }],
  ])('%s', (_name, scroll, zoom, rect) => {
    expect(shownRect(scroll, { width: 800, height: 600 }, zoom)).toEqual(rect);
  });

  it('grows by a fraction of its size on every side', () => {
    expect(grownRect({ left: 100, top: 100, width: 800, height: 600 }, 0.5)).toEqual({
      left: -300,
      top: -200,
      width: 1600,
      height: 1200,
    });
  });

  it('knows when a region still holds the view', () => {
    const region = { left: 0, top: 0, width: 1000, height: 1000 };
    expect(containsRect(region, { left: 10, top: 10, width: 990, height: 990 })).toBe(true);
    expect(containsRect(region, { left: 11, top: 10, width: 990, height: 990 })).toBe(false);
    expect(containsRect(region, { left: -1, top: 10, width: 10, height: 10 })).toBe(false);
  });
});

describe('where a turned position is drawn', () => {
  it.each([
    ['upright', 0, { left: 100, top: 50, width: 200, height: 100 }],
    ['half turn: the same place', 180, { left: 100, top: 50, width: 200, height: 100 }],
    ['quarter turn: tall about the same centre', 90, { left: 150, top: 0, width: 100, height: 200 }],
    ['quarter turn anticlockwise', -90, { left: 150, top: 0, width: 100, height: 200 }],
  ])('%s', (_name, rotation, rect) => {
    const bounds = positionBounds({ x: 100, y: 50, width: 200, height: 100, rotation });
    expect(bounds.left).toBeCloseTo(rect.left, 9);
    expect(bounds.top).toBeCloseTo(rect.top, 9);
    expect(bounds.width).toBeCloseTo(rect.width, 9);
    expect(bounds.height).toBeCloseTo(rect.height, 9);
  });

  it('turned by 45 degrees reaches past its upright box', () => {
    const bounds = positionBounds({ x: 0, y: 0, width: 100, height: 100, rotation: 45 });
    expect(bounds.left).toBeCloseTo(50 - 50 * Math.SQRT2, 9);
    expect(bounds.width).toBeCloseTo(100 * Math.SQRT2, 9);
  });
});

describe('which positions are drawn', () => {
  // A row of 100-unit boxes every 200 units: p0 at 0, p1 at 200, ... p9 at 1800.
  const row: PlacedPosition[] = Array.from({ length: 10 }, (_, i) => ({
    id: `p${i}`,
    geometry: { x: i * 200, y: 0, width: 100, height: 100, rotation: 0 },
  }));
  const base: DrawingInput = {
    view: { left: 400, top: 0, width: 400, height: 100 },
    region: { left: 200, top: 0, width: 800, height: 100 },
    pinned: new Set(),
    drawn: new Set(),
    budget: 100,
  };
  const plan = (changes: Partial<DrawingInput>) => {
    const { ids, waiting } = planDrawing(row, { ...base, ...changes });
    return { ids: [...ids].sort(), waiting };
  };

  it.each<[string, Partial<DrawingInput>, string[], number]>([
    ['only the positions touching the region', {}, ['p1', 'p2', 'p3', 'p4', 'p5'], 0],
    ['the whole yard without a region', { region: null }, row.map((p) => p.id).sort(), 0],
    ['within the budget, the ones in view first', { budget: 2 }, ['p2', 'p3'], 3],
    [
      'the drawn ones stay without using the budget',
      { budget: 1, drawn: new Set(['p1', 'p5']) },
      ['p1', 'p2', 'p5'],
      2,
    ],
    [
      'a drawn position that left the region goes',
      { drawn: new Set(['p0', 'p9']) },
      ['p1', 'p2', 'p3', 'p4', 'p5'],
      0,
    ],
    ['a pinned position is drawn far off and over budget', { budget: 0, pinned: new Set(['p9']) }, ['p9'], 5],
    [
      'a box touching the view by its edge counts as in view',
      { view: { left: 310, top: 0, width: 90, height: 100 }, budget: 1 },
      ['p2'],
      4,
    ],
  ])('%s', (_name, changes, ids, waiting) => {
    expect(plan(changes)).toEqual({ ids, waiting });
  });

  it('adds every position over later frames, each frame within the budget', () => {
    let drawn = new Set<string>();
    const frames: number[] = [];
    for (let frame = 0; frame < 10; frame += 1) {
      const next = planDrawing(row, { ...base, region: null, drawn, budget: 3 });
      frames.push(next.ids.size - drawn.size);
      drawn = next.ids;
      if (next.waiting === 0) break;
    }
    expect(frames).toEqual([3, 3, 3, 1]);
    expect(drawn.size).toBe(10);
  });
});
