import { describe, expect, it } from 'vitest';
import { HOLD_SLOP_PX, holdStep, type HoldEvent, type TouchHold } from './touchHold';

const hold: TouchHold = { pointerId: 3, press: { x: 100, y: 100 }, last: { x: 100, y: 100 } };

describe('a finger resting on a trailer', () => {
  it.each<[string, HoldEvent, string]>([
    [
      'moves within the slop',
      { kind: 'move', pointerId: 3, point: { x: 100 + HOLD_SLOP_PX, y: 100 } },
      'waiting',
    ],
    [
      'moves past the slop (a swipe)',
      { kind: 'move', pointerId: 3, point: { x: 100, y: 100 + HOLD_SLOP_PX + 1 } },
      'swipe',
    ],
    ['is joined by another finger (a pinch)', { kind: 'otherFinger' }, 'swipe'],
    ['lifts where it rested (a tap)', { kind: 'up', pointerId: 3, point: { x: 104, y: 97 } }, 'tap'],
    ['lifts after a swipe', { kind: 'up', pointerId: 3, point: { x: 160, y: 100 } }, 'swipe'],
    ['is cancelled by the browser', { kind: 'cancel', pointerId: 3 }, 'swipe'],
    ["ignores another pointer's moves", { kind: 'move', pointerId: 4, point: { x: 400, y: 400 } }, 'waiting'],
  ])('%s', (_name, event, kind) => {
    expect(holdStep(hold, event).kind).toBe(kind);
  });

  it('starts the drag from where the finger rests now', () => {
    const step = holdStep(hold, { kind: 'move', pointerId: 3, point: { x: 106, y: 104 } });
    expect(step).toEqual({ kind: 'waiting', hold: { ...hold, last: { x: 106, y: 104 } } });
  });
});
