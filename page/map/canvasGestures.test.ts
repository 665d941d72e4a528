import { describe, expect, it } from 'vitest';
import { CanvasGestures } from './canvasGestures';

const at = (x: number, y: number) => ({ x, y });
const mouse = (x: number, y: number, button = 0) => ({
  pointerId: 1,
  pointerType: 'mouse',
  point: at(x, y),
  button,
});
const touch = (pointerId: number, x: number, y: number) => ({
  pointerId,
  pointerType: 'touch',
  point: at(x, y),
  button: 0,
});

describe('panning with the mouse', () => {
  it('follows the pointer from the offsets at the press until release', () => {
    const gestures = new CanvasGestures();
    expect(gestures.press(mouse(100, 100), at(500, 400), 1)).toBe(true);
    expect(gestures.move(mouse(80, 130))).toEqual({ scroll: at(520, 370) });
    expect(gestures.move(mouse(10, 100))).toEqual({ scroll: at(590, 400) });
    gestures.release(mouse(10, 100), at(590, 400));
    expect(gestures.move(mouse(0, 0))).toEqual({});
  });

  it.each([
    ['a secondary button', mouse(0, 0, 2)],
    ['a pen', { ...mouse(0, 0), pointerType: 'pen' }],
  ])('%s starts nothing', (_name, input) => {
    const gestures = new CanvasGestures();
    expect(gestures.press(input, at(0, 0), 1)).toBe(false);
    expect(gestures.move({ ...input, point: at(50, 50) })).toEqual({});
  });
});

describe('touch', () => {
  it('two fingers pinch from the distance and zoom at the second press', () => {
    const gestures = new CanvasGestures();
    gestures.press(touch(1, 0, 0), at(0, 0), 0.8);
    gestures.press(touch(2, 100, 0), at(0, 0), 0.8);
    expect(gestures.panning).toBe(false);
    expect(gestures.move(touch(2, 150, 0)).zoom).toBeCloseTo(0.8 * 1.5, 10);
    expect(gestures.move(touch(1, -250, 0))).toEqual({ zoom: 2 });
  });

  it('lifting one of two fingers pans on with the other from where it is, without a jump', () => {
    const gestures = new CanvasGestures();
    gestures.press(touch(1, 10, 10), at(0, 0), 1);
    gestures.press(touch(2, 110, 10), at(0, 0), 1);
    gestures.move(touch(1, 20, 20));
    gestures.release(touch(2, 0, 0), at(300, 200));
    expect(gestures.pinching).toBe(false);
    // The remaining finger was last at (20, 20): moving it there again changes nothing.
    expect(gestures.move(touch(1, 20, 20))).toEqual({ scroll: at(300, 200) });
    expect(gestures.move(touch(1, 30, 5))).toEqual({ scroll: at(290, 215) });
  });

  it('a pan that goes on after a pinch starts from the offsets the applied zoom left', () => {
    const gestures = new CanvasGestures();
    gestures.press(touch(1, 10, 10), at(0, 0), 1);
    gestures.press(touch(2, 110, 10), at(0, 0), 1);
    gestures.release(touch(2, 0, 0), at(500, 400));
    gestures.rebasePan(at(200, 100));
    expect(gestures.move(touch(1, 0, 20))).toEqual({ scroll: at(210, 90) });
  });

  it('a third finger starts nothing, and the pinch ends when fewer than two remain', () => {
    const gestures = new CanvasGestures();
    gestures.press(touch(1, 0, 0), at(0, 0), 1);
    gestures.press(touch(2, 100, 0), at(0, 0), 1);
    gestures.press(touch(3, 50, 50), at(0, 0), 1);
    expect(gestures.move(touch(2, 200, 0))).toEqual({});
    gestures.release(touch(3, 0, 0), at(0, 0));
    expect(gestures.move(touch(2, 200, 0))).toEqual({ zoom: 2 });
    gestures.release(touch(1, 0, 0), at(0, 0));
    gestures.release(touch(2, 0, 0), at(0, 0));
    expect(gestures.pinching || gestures.panning).toBe(false);
  });

  it('ignores moves of a touch that did not press on the canvas', () => {
    const gestures = new CanvasGestures();
    gestures.press(touch(1, 0, 0), at(0, 0), 1);
    expect(gestures.move(touch(9, 40, 40))).toEqual({});
  });
});
