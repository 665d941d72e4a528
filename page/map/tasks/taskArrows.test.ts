import { describe, expect, it } from 'vitest';
import { arrowBetween } from './taskArrows';

const box = (x: number, y: number, width = 100, height = 60) => ({ x, y, width, height, rotation: 0 });

describe('task arrows', () => {
  it('runs between the boxes’ centres, stopping short of each box', () => {
    expect(arrowBetween('t', box(0, 0), box(400, 0), false)).toEqual({
      taskId: 't',
      x1: 80,
      y1: 30,
      x2: 420,
      y2: 30,
      mine: false,
    });
  });
  it('follows a slant with the same gaps', () => {
    const arrow = arrowBetween('t', box(0, 0, 60, 60), box(300, 400, 60, 60), true)!;
    expect(Math.hypot(arrow.x1 - 30, arrow.y1 - 30)).toBeCloseTo(30);
    expect(Math.hypot(arrow.x2 - 330, arrow.y2 - 430)).toBeCloseTo(30);
    expect(arrow.mine).toBe(true);
  });
  it('draws nothing between neighbours too close for a line', () => {
    expect(arrowBetween('t', box(0, 0), box(50, 0), false)).toBeNull();
  });
});
