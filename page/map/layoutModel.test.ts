import { describe, expect, it } from 'vitest';
import { position, yard } from '../operations/testing/build';
import {
  canJoinRow,
  canvasSize,
  effectiveFit,
  effectiveGeometry,
  isDock,
  newRowId,
  rowBounds,
  rowMembers,
  type LayoutDraft,
} from './layoutModel';

describe('effective geometry', () => {
  it.each([
    ['no layout fields: the defaults', {}, undefined, { x: 20, y: 20, width: 180, height: 170, rotation: 0 }],
    [
      'null fields fall back too',
      { layoutX: null, layoutRotation: null },
      undefined,
      { x: 20, y: 20, width: 180, height: 170, rotation: 0 },
    ],
    [
      'stored values, 0 included',
      { layoutX: 0, layoutY: 5, layoutWidth: 60, layoutHeight: 120, layoutRotation: 0 },
      undefined,
      { x: 0, y: 5, width: 60, height: 120, rotation: 0 },
    ],
    [
      'a draft for one field leaves the stored 0 rotation alone',
      { layoutX: 10, layoutRotation: 0 },
      new Map([['p', { layoutX: 300 }]]),
      { x: 300, y: 20, width: 180, height: 170, rotation: 0 },
    ],
    [
      'a draft of 0 is a real 0',
      { layoutRotation: 45 },
      new Map([['p', { layoutRotation: 0 }]]),
      { x: 20, y: 20, width: 180, height: 170, rotation: 0 },
    ],
    [
      'a draft for another position changes nothing',
      { layoutY: 7 },
      new Map([['q', { layoutY: 99 }]]),
      { x: 20, y: 7, width: 180, height: 170, rotation: 0 },
    ],
  ])('%s', (_, data, draft, expected) => {
    expect(effectiveGeometry(position('p', data), draft as LayoutDraft | undefined)).toEqual(expected);
  });
});

describe('yard map fields', () => {
  it.each([
    ['absent', {}, { width: 2400, height: 1600 }],
    ['zero', { mapCanvasWidth: 0, mapCanvasHeight: 0 }, { width: 2400, height: 1600 }],
    ['set', { mapCanvasWidth: 3000, mapCanvasHeight: 1200 }, { width: 3000, height: 1200 }],
  ])('canvas size when %s', (_, data, expected) => {
    expect(canvasSize(yard('y', data))).toEqual(expected);
  });

  it.each([
    [{}, 'contain'],
    [{ mapPreset: 'larkfield-2025-v1' }, 'stretch'],
    [{ backgroundFit: 'cover', mapPreset: 'larkfield-2025-v1' }, 'cover'],
    [{ backgroundFit: 'fill' }, 'contain'],
    [{ backgroundFit: 'zoom', mapPreset: 'larkfield-2025-v1' }, 'stretch'],
  ])('fit of %j is %s', (data, fit) => {
    expect(effectiveFit(yard('y', data))).toBe(fit);
  });

  it('has the default canvas and fit without a yard record', () => {
    expect(canvasSize(null)).toEqual({ width: 2400, height: 1600 });
    expect(effectiveFit(null)).toBe('contain');
  });
});

it.each([
  ['parking', false, true],
  ['dock', true, false],
  ['gate', false, false],
  ['', false, false],
])('type %j: dock %s, may join a row %s', (type, dock, joins) => {
  expect(isDock(position('p', { type }))).toBe(dock);
  expect(canJoinRow(position('p', { type }))).toBe(joins);
});

describe('parking rows', () => {
  const positions = [
    position('c', { rowId: 'r', rowOrder: 2, layoutX: 400, layoutY: 10 }),
    position('a', { rowId: 'r', layoutX: 0, layoutY: 50 }),
    position('b', { rowId: 'r', rowOrder: 1, layoutX: 200, layoutY: 0 }),
    position('z', { rowId: 'other' }),
  ];

  it('orders members by rowOrder, absent counting as 0', () => {
    expect(rowMembers(positions, 'r').map((p) => p.id)).toEqual(['a', 'b', 'c']);
    expect(rowMembers(positions, '')).toEqual([]);
  });

  it('bounds the unrotated effective boxes, draft included', () => {
    const draft = new Map([['c', { layoutX: 500 }]]);
    expect(rowBounds(rowMembers(positions, 'r'), draft)).toEqual({
      minX: 0,
      minY: 0,
      maxX: 500 + 180,
      maxY: 50 + 170,
      centerX: (0 + 680) / 2,
      centerY: (0 + 220) / 2,
    });
    expect(rowBounds([])).toBeNull();
  });

  it('names new rows like the database names documents', () => {
    expect(newRowId()).toMatch(/^parking-row-[A-Za-z0-9]{20}$/);
    // Bytes of 248 and above would favour the first letters; they are skipped.
    const biased = (array: Uint8Array) => array.fill(255).fill(1, 16);
    expect(newRowId(biased)).toBe(`parking-row-${'B'.repeat(20)}`);
  });
});
