// Press-and-hold before a finger drags a trailer: on a tablet the same
// finger that drags trailers also pans the map, so a touch on a trailer
// becomes a drag only once it has rested there for a moment; moving first
// is a swipe (the map pans), a second finger is a pinch, and lifting early
// is a tap that selects the trailer. A mouse or pen drags at once, as before.
//
// Units: screen pixels (client coordinates), milliseconds.
import type { ScreenPoint } from './dropChecks';

/** How long a finger rests on a trailer before it picks the trailer up. */
export const HOLD_TO_DRAG_MS = 350;

/** How far a resting finger may wander (a finger is not a mouse) and still pick the trailer up. */
export const HOLD_SLOP_PX = 10;

export interface TouchHold {
  pointerId: number;
  press: ScreenPoint;
  /** The finger's last position: the drag starts there. */
  last: ScreenPoint;
}

export type HoldStep =
  /** Still waiting for the hold to complete. */
  | { kind: 'waiting'; hold: TouchHold }
  /** The finger moved away, lifted or was joined by another: the map's gesture, not a drag. */
  | { kind: 'swipe' }
  | { kind: 'tap' };

export type HoldEvent =
  | { kind: 'move'; pointerId: number; point: ScreenPoint }
  | { kind: 'up'; pointerId: number; point: ScreenPoint }
  | { kind: 'cancel'; pointerId: number }
  | { kind: 'otherFinger' };

export function holdStep(hold: TouchHold, event: HoldEvent): HoldStep {
  if (event.kind === 'otherFinger') return { kind: 'swipe' };
  if (event.pointerId !== hold.pointerId) return { kind: 'waiting', hold };
  if (event.kind === 'cancel') return { kind: 'swipe' };
  const wandered = Math.hypot(event.point.x - hold.press.x, event.point.y - hold.press.y) > HOLD_SLOP_PX;
  if (event.kind === 'up') return wandered ? { kind: 'swipe' } : { kind: 'tap' };
  return wandered ? { kind: 'swipe' } : { kind: 'waiting', hold: { ...hold, last: event.point } };
}
