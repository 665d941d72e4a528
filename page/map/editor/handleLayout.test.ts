import { describe, expect, it } from 'vitest';
import {
  COARSE_HANDLES,
  FINE_HANDLES,
  handleLayout,
  type BoxOnCanvas,
  type HandleMetrics,
} from './handleLayout';

const canvas = { width: 2400, height: 1600 };

/** Every handle's rectangle (relative to the canvas) for a layout. */
function handleRects(box: BoxOnCanvas, metrics: HandleMetrics, inRow: boolean) {
  const layout = handleLayout(box, canvas, inRow, metrics);
  const rects: Array<{ name: string; left: number; top: number; right: number; bottom: number }> = [];
  const add = (name: string, left: number, top: number, width: number) =>
    rects.push({
      name,
      left: box.x + left,
      top: box.y + top,
      right: box.x + left + width,
      bottom: box.y + top + metrics.height,
    });
  const rotateWidth = metrics.sideReach - metrics.gap - 4;
  layout.rotateTops.forEach((top, index) => add(`rotate${index}`, layout.rotateLeft, top, rotateWidth));
  add('delete', layout.deleteLeft, layout.cornerTop, metrics.deleteWidth);
  add('resize', layout.resizeLeft, layout.cornerTop, metrics.resizeWidth);
  for (const [name, top] of Object.entries(layout.stackTops)) {
    add(name, layout.stackCentre - metrics.stackHalfWidth, top!, metrics.stackHalfWidth * 2);
  }
  return { layout, rects };
}

describe('handle placement', () => {
  it('keeps the desktop offsets below a box with room under it', () => {
    const layout = handleLayout({ x: 800, y: 400, width: 180, height: 170 }, canvas, true);
    expect(layout.stackSide).toBe('below');
    expect(layout.stackTops).toEqual({
      rename: 170 + 32,
      type: 170 + 62,
      selectRow: 170 + 92,
      removeFromRow: 170 + 126,
    });
    expect(layout.stackCentre).toBe(180 / 2);
    expect(layout.tagTop).toBe(-22);
    expect(layout.cornerTop).toBe(170 + 1);
    expect(layout.rotateLeft).toBe(180 + 4);
  });

  it('turns the stack above a Row C spot of the built-in layout (ending at y 1540 of 1600), mirrored', () => {
    const box = { x: 300, y: 1240, width: 90, height: 300 };
    const layout = handleLayout(box, canvas, true);
    expect(layout.stackSide).toBe('above');
    // The handle nearest the box stays nearest: RENAME 32 above the top edge, REMOVE FROM ROW 126.
    expect(layout.stackTops).toEqual({
      rename: -32 - 22,
      type: -62 - 22,
      selectRow: -92 - 22,
      removeFromRow: -126 - 22,
    });
    // The corner handles still fit under the box (1540 + 1 + 22 ≤ 1600).
    expect(layout.cornerTop).toBe(300 + 1);
  });

  it.each([
    ['a Row C spot', { x: 300, y: 1240, width: 90, height: 300 }],
    ['a spot at the top-left corner', { x: 0, y: 0, width: 180, height: 170 }],
    ['a spot at the bottom-right corner', { x: 2220, y: 1430, width: 180, height: 170 }],
    ['a spot dragged past the bottom edge', { x: 1000, y: 1580, width: 180, height: 170 }],
    ['a spot as tall as the canvas', { x: 1000, y: 0, width: 120, height: 1600 }],
    ['a small spot in a thin band at the bottom', { x: 40, y: 1500, width: 40, height: 40 }],
  ])('puts every handle of %s on the canvas, for a fine and a coarse pointer', (_, box) => {
    for (const metrics of [FINE_HANDLES, COARSE_HANDLES]) {
      const { layout, rects } = handleRects(box, metrics, true);
      for (const rect of rects) {
        expect(rect.top, `${rect.name} top`).toBeGreaterThanOrEqual(0);
        expect(rect.bottom, `${rect.name} bottom`).toBeLessThanOrEqual(canvas.height);
        if (rect.name.startsWith('rotate') || !['delete', 'resize'].includes(rect.name)) {
          expect(rect.left, `${rect.name} left`).toBeGreaterThanOrEqual(0);
          expect(rect.right, `${rect.name} right`).toBeLessThanOrEqual(canvas.width);
        }
      }
      expect(box.y + layout.tagTop).toBeGreaterThanOrEqual(0);
    }
  });

  it('keeps neighbouring handles apart on a narrow box and in the coarse stack', () => {
    for (const metrics of [FINE_HANDLES, COARSE_HANDLES]) {
      const { rects } = handleRects({ x: 800, y: 400, width: 90, height: 300 }, metrics, true);
      const byName = new Map(rects.map((rect) => [rect.name, rect]));
      expect(byName.get('delete')!.right).toBeLessThanOrEqual(byName.get('resize')!.left);
      const stack = ['rename', 'type', 'selectRow', 'removeFromRow'].map((name) => byName.get(name)!);
      for (let i = 1; i < stack.length; i += 1)
        expect(stack[i].top).toBeGreaterThanOrEqual(stack[i - 1].bottom);
      // The corner handles end before the stack begins.
      expect(stack[0].top).toBeGreaterThanOrEqual(byName.get('delete')!.bottom);
    }
  });

  it('moves the rotate buttons to the left at the right edge, and the tag inside at the top edge', () => {
    const layout = handleLayout({ x: 2300, y: 0, width: 100, height: 100 }, canvas, false);
    expect(layout.rotateLeft).toBe(-30);
    expect(layout.tagTop).toBe(2);
    expect(Object.keys(layout.stackTops)).toEqual(['rename', 'type']);
  });
});
