// The rules of a trailer drag on the map, apart from pointers and views:
// when a press may start a drag, when a press has become a drag, how the spot
// under the pointer is outlined, and what a release does (nothing, a refusal
// with its message, or a move). Every check runs against the positions as
// loaded; the backend makes its own.
//
// Units: pointer positions are screen pixels (client coordinates).
import { isOpenPosition, type YardPosition } from '../layoutModel';

/** A press becomes a drag once the pointer is this far (straight line) from where it went down. */
export const DRAG_THRESHOLD_PX = 6;

/** The preview box sits this far right of and below the pointer. */
export const PREVIEW_OFFSET_PX = 16;

export const DROP_OUTSIDE = 'Drop the trailer on an open parking or dock spot.';
export const DROP_SAME_SPOT = 'That trailer is already in that position.';
export const DROP_TAKEN = 'That spot is occupied. Choose an open spot.';

/** What may hold a drag back, read at the moment of the press or the release. */
export interface DragGate {
  editorOpen: boolean;
  switching: boolean;
  canOperateTrailers: boolean;
  /** Some trailer's operation is in flight. */
  busyTrailer: boolean;
  /** A move started by a drop is still running. */
  moveInFlight: boolean;
}

function gateClosed(gate: DragGate): boolean {
  return (
    gate.editorOpen || gate.switching || !gate.canOperateTrailers || gate.busyTrailer || gate.moveInFlight
  );
}

/** A press on a trailer block starts a drag only with the primary button, on a trailer still in the yard. */
export function mayStartDrag(gate: DragGate, shippedOut: boolean, button: number): boolean {
  return !gateClosed(gate) && !shippedOut && button === 0;
}

export interface ScreenPoint {
  x: number;
  y: number;
}

/** Once true, a drag stays moved. */
export function hasMoved(wasMoved: boolean, press: ScreenPoint, now: ScreenPoint): boolean {
  return wasMoved || Math.hypot(now.x - press.x, now.y - press.y) >= DRAG_THRESHOLD_PX;
}

/** The outline of the spot under a moved drag: green when open, red when taken (its own spot included). */
export function dropTargetTone(position: Pick<YardPosition, 'occupiedByTrailerId'>): 'open' | 'taken' {
  return isOpenPosition(position) ? 'open' : 'taken';
}

export type DropOutcome =
  { kind: 'ignore' } | { kind: 'refuse'; message: string } | { kind: 'move'; positionId: string };

/**
 * What a release does. `targetId` is the id the hit-test found, or null; an
 * id that is not among the current yard's positions counts as no target. A
 * spot that names an occupant refuses the drop even when the map draws it
 * open because that trailer is not listed in this yard.
 */
export function dropOutcome(
  trailer: { positionId: string },
  moved: boolean,
  targetId: string | null,
  yardPositionsById: ReadonlyMap<string, Pick<YardPosition, 'id' | 'occupiedByTrailerId'>>,
  gate: DragGate,
): DropOutcome {
  if (!moved || gateClosed(gate)) return { kind: 'ignore' };
  const target = targetId ? yardPositionsById.get(targetId) : undefined;
  if (!target) return { kind: 'refuse', message: DROP_OUTSIDE };
  if (target.id === trailer.positionId) return { kind: 'refuse', message: DROP_SAME_SPOT };
  if (!isOpenPosition(target)) return { kind: 'refuse', message: DROP_TAKEN };
  return { kind: 'move', positionId: target.id };
}

/** The attribute by which a position's inner box on the map carries its id (the drop target key). */
export const DROP_TARGET_ATTRIBUTE = 'data-position-id';

/** Walks up from the topmost element under a point to the nearest drop target; its position id, or null. */
export function dropTargetIdFrom(element: Element | null, attribute = DROP_TARGET_ATTRIBUTE): string | null {
  const target = element?.closest(`[${attribute}]`);
  return target?.getAttribute(attribute) || null;
}
