// The arrows the map draws for switcher tasks: from the spot the trailer
// stands on to the task's target, in canvas units, stopping short of both
// boxes so the spots' names stay readable.
import type { PositionGeometry } from '../layoutModel';

export interface TaskArrow {
  taskId: string;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  /** The signed-in switcher's own started task: drawn stronger. */
  mine: boolean;
}

function centre(box: PositionGeometry): { x: number; y: number } {
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** The arrow between two boxes, or null when they overlap so much that no line would show. */
export function arrowBetween(
  taskId: string,
  from: PositionGeometry,
  to: PositionGeometry,
  mine: boolean,
): TaskArrow | null {
  const a = centre(from);
  const b = centre(to);
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  const startGap = Math.min(from.width, from.height) / 2;
  const endGap = Math.min(to.width, to.height) / 2;
  if (length <= startGap + endGap) return null;
  const ux = (b.x - a.x) / length;
  const uy = (b.y - a.y) / length;
  return {
    taskId,
    x1: a.x + ux * startGap,
    y1: a.y + uy * startGap,
    x2: b.x - ux * endGap,
    y2: b.y - uy * endGap,
    mine,
  };
}
