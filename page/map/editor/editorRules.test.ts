import { describe, expect, it } from 'vitest';
import { position } from '../../operations/testing/build';
import {
  DEFAULT_ROW_FORM,
  dragValues,
  readRowForm,
  rotatePosition,
  rowName,
  rowSpaceArgs,
  savePayload,
  singlePositionArgs,
  sortedPicks,
  suggestedRowName,
  type DragStart,
} from './editorRules';

const start = (mode: DragStart['mode']): DragStart => ({
  mode,
  positionId: 'p',
  pointer: { x: 500, y: 500 },
  geometry: { x: 100, y: 80, width: 180, height: 170, rotation: 45 },
});

describe('editor drags', () => {
  it.each([
    ['move at 100%', 'move', { x: 540, y: 470 }, 1, { layoutX: 140, layoutY: 50 }],
    [
      'move at 200% follows the pointer in canvas units',
      'move',
      { x: 540, y: 470 },
      2,
      { layoutX: 120, layoutY: 65 },
    ],
    [
      'move at a zoom below 0.1 counts as 0.1',
      'move',
      { x: 501, y: 500 },
      0.01,
      { layoutX: 110, layoutY: 80 },
    ],
    ['move towards the top-left stops at 0, 0', 'move', { x: 0, y: 0 }, 1, { layoutX: 0, layoutY: 0 }],
    ['move right and down has no limit', 'move', { x: 9500, y: 9500 }, 1, { layoutX: 9100, layoutY: 9080 }],
    [
      'resize grows along the canvas axes',
      'resize',
      { x: 520.4, y: 530 },
      1,
      { layoutWidth: 200, layoutHeight: 200 },
    ],
    ['resize stops at 30 by 20', 'resize', { x: 0, y: 0 }, 1, { layoutWidth: 30, layoutHeight: 20 }],
  ] as const)('%s', (_, mode, pointer, zoom, expected) => {
    expect(dragValues(start(mode), pointer, zoom)).toEqual(expected);
  });

  it.each([
    [{}, 1, 1],
    [{ layoutRotation: 360 }, 1, 1],
    [{ layoutRotation: -360 }, -1, -1],
    [{ layoutRotation: 10 }, -1, 9],
  ])('rotating %j by %d gives %d', (data, step, expected) => {
    expect(rotatePosition(position('p', data), new Map(), step)).toEqual({ layoutRotation: expected });
  });
});

describe('save payload', () => {
  it('sends every position in list order, unchanged ones at their stored or default geometry', () => {
    const positions = [position('a', { layoutX: 5, layoutRotation: 0 }), position('b')];
    expect(savePayload(positions, new Map([['a', { layoutY: 7.5 }]]))).toEqual({
      positions: [
        { positionId: 'a', layoutX: 5, layoutY: 7.5, layoutWidth: 180, layoutHeight: 170, layoutRotation: 0 },
        { positionId: 'b', layoutX: 20, layoutY: 20, layoutWidth: 180, layoutHeight: 170, layoutRotation: 0 },
      ],
    });
  });
});

describe('single position', () => {
  it.each([
    ['dock', 260],
    ['parking', 180],
  ] as const)('a %s is %d wide', (type, width) => {
    expect(singlePositionArgs('y', 'X', type)).toMatchObject({
      layoutX: 40,
      layoutY: 40,
      layoutWidth: width,
      layoutHeight: 170,
    });
  });
});

describe('row form', () => {
  const read = (changes: Partial<typeof DEFAULT_ROW_FORM>) =>
    readRowForm({ ...DEFAULT_ROW_FORM, ...changes });
  it.each([
    ['defaults', {}, { prefix: 'P-', start: 1, count: 10, width: 180, height: 60, rotation: 0, gap: 0 }],
    ['prefix trimmed', { prefix: ' B- ' }, { prefix: 'B-' }],
    ['count 0 or empty gives 1', { count: '0' }, { count: 1 }],
    ['count empty gives 1', { count: '' }, { count: 1 }],
    ['count 500 gives 200', { count: '500' }, { count: 200 }],
    ['count negative gives 1', { count: '-4' }, { count: 1 }],
    ['start below 1 gives 1', { start: '-3' }, { start: 1 }],
    ['start not a number gives 1', { start: 'x' }, { start: 1 }],
    ['width 35 becomes 40', { width: '35' }, { width: 40 }],
    ['width empty gives 180', { width: '' }, { width: 180 }],
    ['height 0 gives 60', { height: '0' }, { height: 60 }],
    ['height 25 becomes 40', { height: '25' }, { height: 40 }],
    ['rotation is not limited', { rotation: '725' }, { rotation: 725 }],
    ['rotation empty gives 0', { rotation: '' }, { rotation: 0 }],
    ['gap below 0 gives 0', { gap: '-5' }, { gap: 0 }],
    ['numbers are not rounded', { width: '180.5', gap: '2.25' }, { width: 180.5, gap: 2.25 }],
  ])('%s', (_, changes, expected) => {
    expect(read(changes)).toMatchObject(expected);
  });

  it.each([
    [{ prefix: 'P-', start: 7, count: 12 }, 'P-007-018'],
    [{ prefix: 'Row ', start: 998, count: 5 }, 'Row 998-1002'],
    [{ prefix: '', start: 1, count: 1 }, '001-001'],
  ])('row name of %j is %s', (form, name) => {
    expect(rowName(form)).toBe(name);
  });
});

describe('row spaces', () => {
  const spaces = (changes: Partial<typeof DEFAULT_ROW_FORM>) =>
    rowSpaceArgs('y', readRowForm({ ...DEFAULT_ROW_FORM, ...changes }), 'parking-row-X');

  it('prefix P-, start 7, 12 spaces: P-007 to P-018, rowOrder 0 to 11, the first at (100, 100)', () => {
    const list = spaces({ start: '7', count: '12', height: '60', gap: '10' });
    expect(list.map((s) => s.name)).toEqual(
      Array.from({ length: 12 }, (_, i) => `P-${String(7 + i).padStart(3, '0')}`),
    );
    expect(list.map((s) => s.rowOrder)).toEqual([...Array(12).keys()]);
    expect(list[0]).toMatchObject({
      layoutX: 100,
      layoutY: 100,
      rowName: 'P-007-018',
      rowId: 'parking-row-X',
      type: 'parking',
    });
    expect(list[1]).toMatchObject({ layoutX: 100, layoutY: 100 + 60 + 10 });
  });
  it('with rotation 90 the spaces run leftward by H + G, into negative x', () => {
    const list = spaces({ count: '3', height: '60', gap: '0', rotation: '90' });
    expect(list.map((s) => [s.layoutX, s.layoutY])).toEqual([
      [100, 100],
      [40, 100],
      [-20, 100],
    ]);
    expect(list[2].layoutRotation).toBe(90);
  });
  it('with a zero gap the spaces touch', () => {
    const list = spaces({ count: '2', height: '40', gap: '0' });
    expect(list[1].layoutY - list[0].layoutY).toBe(40);
  });
});

describe('grouping picks', () => {
  it('sorts in natural order ignoring case and suggests first - last', () => {
    const yard = [
      position('1', { name: 'P-10' }),
      position('2', { name: 'p-3' }),
      position('3', { name: 'P-2' }),
      position('4', { name: 'P-1' }),
    ];
    const sorted = sortedPicks(yard, new Set(['1', '2', '3', 'elsewhere']));
    expect(sorted.map((p) => p.name)).toEqual(['P-2', 'p-3', 'P-10']);
    expect(suggestedRowName(sorted)).toBe('P-2 - P-10');
  });
});
