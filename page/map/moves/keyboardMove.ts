// Moving a trailer on the map from the keyboard: Enter or Space on a focused
// trailer block picks the trailer up, the arrow keys (towards the nearest
// open spot in that direction) or Tab and Shift+Tab (the next or previous
// open spot in the yard's order) choose a spot, Enter or Space drops the
// trailer there, Escape puts it back. The drop goes through the same checks,
// messages and move routine as a drop from the pointer.
//
// Units: canvas units; spots are compared by the centres of their
// unrotated boxes.
import { effectiveGeometry, isOpenPosition, type YardPosition } from '../layoutModel';
import type { KeyPress } from '../editor/editorKeys';

export type CarryKeyAction =
  | { kind: 'pickUp' }
  | { kind: 'drop' }
  | { kind: 'cancel' }
  | { kind: 'step'; by: 1 | -1 }
  | { kind: 'toward'; direction: Direction };

export type Direction = 'left' | 'right' | 'up' | 'down';

const DIRECTIONS: Record<string, Direction> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

/** What a key on a focused trailer block does, while carrying it or not; null leaves the key alone. */
export function carryKeyAction(press: KeyPress, carrying: boolean): CarryKeyAction | null {
  if (press.ctrlKey || press.metaKey || press.altKey) return null;
  if (press.key === 'Enter' || press.key === ' ') return carrying ? { kind: 'drop' } : { kind: 'pickUp' };
  if (!carrying) return null;
  if (press.key === 'Escape') return { kind: 'cancel' };
  if (press.key === 'Tab') return { kind: 'step', by: press.shiftKey ? -1 : 1 };
  const direction = DIRECTIONS[press.key];
  return direction ? { kind: 'toward', direction } : null;
}

/** The spots a carried trailer may be dropped on: the open ones, in the yard's order. */
export function openSpots(yardPositions: readonly YardPosition[]): YardPosition[] {
  return yardPositions.filter(isOpenPosition);
}

function centre(position: YardPosition) {
  const g = effectiveGeometry(position);
  return { x: g.x + g.width / 2, y: g.y + g.height / 2 };
}

/** The open spot nearest to `from` (centre to centre); '' when there is none. */
export function nearestSpot(from: YardPosition | undefined, spots: readonly YardPosition[]): string {
  if (!from) return spots[0]?.id ?? '';
  const origin = centre(from);
  let best = '';
  let bestDistance = Infinity;
  for (const spot of spots) {
    if (spot.id === from.id) continue;
    const c = centre(spot);
    const distance = Math.hypot(c.x - origin.x, c.y - origin.y);
    if (distance < bestDistance) {
      best = spot.id;
      bestDistance = distance;
    }
  }
  return best;
}

/** The next or previous spot after `currentId`, wrapping round; the first (or last) when none is chosen. */
export function stepSpot(spots: readonly YardPosition[], currentId: string, by: 1 | -1): string {
  if (spots.length === 0) return '';
  const index = spots.findIndex((spot) => spot.id === currentId);
  if (index < 0) return (by === 1 ? spots[0] : spots[spots.length - 1]).id;
  return spots[(index + by + spots.length) % spots.length].id;
}

/**
 * The spot reached by an arrow from `from`: among the spots whose centre lies
 * on that side (within 45 degrees either way of the arrow), the nearest,
 * with distance across the arrow counted twice so that a spot in line wins
 * over a nearer one off to the side. `from` itself when there is none.
 */
export function spotToward(from: YardPosition, spots: readonly YardPosition[], direction: Direction): string {
  const origin = centre(from);
  let best = from.id;
  let bestScore = Infinity;
  for (const spot of spots) {
    if (spot.id === from.id) continue;
    const c = centre(spot);
    const dx = c.x - origin.x;
    const dy = c.y - origin.y;
    const along = direction === 'left' ? -dx : direction === 'right' ? dx : direction === 'up' ? -dy : dy;
    const across = Math.abs(direction === 'left' || direction === 'right' ? dy : dx);
    if (along <= 0 || across > along) continue;
    const score = along + 2 * across;
    if (score < bestScore) {
      best = spot.id;
      bestScore = score;
    }
  }
  return best;
}

/** The status line while a trailer is carried. */
export function carryStatus(unit: string, spotName: string | undefined): string {
  return spotName
    ? `Moving ${unit}: ${spotName} chosen. Press Enter to drop it there, Escape to cancel.`
    : `Moving ${unit}: there is no open spot in this yard. Press Escape to cancel.`;
}

export const KEYBOARD_MOVE_HINT =
  'With the keyboard: press Enter on a trailer to pick it up, choose an open spot with the arrow keys or Tab, press Enter to drop it there, or Escape to cancel.';
