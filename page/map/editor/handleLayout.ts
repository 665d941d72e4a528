// Where the selected position's handles go. They are drawn on the unrotated
// box: the "MOVE" tag above it, the two rotate buttons at its right side,
// "DELETE" and "RESIZE" under its bottom corners, and a centred stack below it
// ("RENAME", "TYPE", and for row members "SELECT ROW" and "REMOVE FROM
// ROW"). The canvas clips what lies outside it, so a box near an edge would
// lose handles there: each group moves to the opposite side of the box when
// its own side lacks room, and, when neither side has room, is pushed back
// inside the canvas over the box.
//
// Units: canvas units throughout (handles sit on the canvas and scale with
// the zoom like everything else on it). Offsets are relative to the box's
// top-left corner.
import type { CanvasUnits } from '../layoutModel';
import type { Size } from '../viewMath';

export type StackHandle = 'rename' | 'type' | 'selectRow' | 'removeFromRow';

/** Sizes of the handles as the style sheet draws them, for a fine and a coarse pointer. */
export interface HandleMetrics {
  /** Height of every handle. */
  height: CanvasUnits;
  /** Top of each stacked handle below the box's bottom edge. */
  stack: Record<StackHandle, CanvasUnits>;
  /** Half the width of the widest stacked handle ("REMOVE FROM ROW"), with some room to spare. */
  stackHalfWidth: CanvasUnits;
  /** Tops of "↺" and "↻" below the box's top edge. */
  rotateTops: readonly [CanvasUnits, CanvasUnits];
  /** How far the rotate buttons reach past the box's side. */
  sideReach: CanvasUnits;
  /** Widths of "DELETE" and "RESIZE", with some room to spare. */
  deleteWidth: CanvasUnits;
  resizeWidth: CanvasUnits;
  /** How far "DELETE" and "RESIZE" stand out past the box's sides when the box is wide enough. */
  cornerOverhang: CanvasUnits;
  /** Gap between the box and the "MOVE" tag, the corner handles or the first stacked handle's side. */
  gap: CanvasUnits;
  /** Height of the "MOVE" tag, which does not grow for a coarse pointer (it catches no pointer). */
  tagHeight: CanvasUnits;
}

/** The desktop sizes: 11 px text, the stack at 32, 62, 92 and 126 below the box. */
export const FINE_HANDLES: HandleMetrics = {
  height: 22,
  stack: { rename: 32, type: 62, selectRow: 92, removeFromRow: 126 },
  stackHalfWidth: 80,
  rotateTops: [34, 62],
  sideReach: 30,
  deleteWidth: 58,
  resizeWidth: 60,
  cornerOverhang: 6,
  gap: 0,
  tagHeight: 22,
};

/** Touch sizes: every handle 44 high, the stack 48 apart so neighbours never touch. */
export const COARSE_HANDLES: HandleMetrics = {
  height: 44,
  stack: { rename: 52, type: 100, selectRow: 148, removeFromRow: 196 },
  stackHalfWidth: 104,
  rotateTops: [34, 82],
  sideReach: 52,
  deleteWidth: 84,
  resizeWidth: 88,
  cornerOverhang: 6,
  gap: 2,
  tagHeight: 22,
};

export interface BoxOnCanvas {
  x: CanvasUnits;
  y: CanvasUnits;
  width: CanvasUnits;
  height: CanvasUnits;
}

export type Side = 'below' | 'above' | 'over';

export interface HandleLayout {
  /** Top of the "MOVE" tag. */
  tagTop: CanvasUnits;
  /** Left and tops of "↺" and "↻". */
  rotateLeft: CanvasUnits;
  rotateTops: readonly [CanvasUnits, CanvasUnits];
  /** Top of "DELETE" and "RESIZE", and their lefts. */
  cornerTop: CanvasUnits;
  deleteLeft: CanvasUnits;
  resizeLeft: CanvasUnits;
  /** Where the stack went, the centre line it is drawn on, and each handle's top. */
  stackSide: Side;
  stackCentre: CanvasUnits;
  stackTops: Partial<Record<StackHandle, CanvasUnits>>;
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/**
 * A band of `extent` that belongs `offset` beyond the box's bottom edge: its
 * top relative to the box, below the box when it fits on the canvas, else
 * mirrored above the box, else below and pushed up until it ends at the
 * canvas's bottom edge (but never above its top edge).
 */
function placeBand(
  box: BoxOnCanvas,
  canvasHeight: CanvasUnits,
  offset: CanvasUnits,
  extent: CanvasUnits,
): { side: Side; top: CanvasUnits } {
  const below = box.height + offset;
  if (box.y + below + extent <= canvasHeight) return { side: 'below', top: below };
  const above = -offset - extent;
  if (box.y + above >= 0) return { side: 'above', top: above };
  return { side: 'over', top: Math.max(-box.y, canvasHeight - box.y - extent) };
}

export function handleLayout(
  box: BoxOnCanvas,
  canvas: Size,
  inRow: boolean,
  metrics: HandleMetrics = FINE_HANDLES,
): HandleLayout {
  const m = metrics;

  // The tag above the box, else just inside its top edge.
  const tagTop = box.y - m.tagHeight >= 0 ? -m.tagHeight : Math.max(2, -box.y + 2);

  // The rotate buttons right of the box, else left of it, else inside its right edge.
  const buttonWidth = m.sideReach - m.gap - 4;
  const rightLeft = box.width + m.sideReach - buttonWidth;
  const leftLeft = -m.sideReach;
  const rotateLeft =
    box.x + box.width + m.sideReach <= canvas.width
      ? rightLeft
      : box.x - m.sideReach >= 0
        ? leftLeft
        : Math.min(box.width, canvas.width - box.x) - buttonWidth - 4;
  // Their tops as the box has them, lifted when the canvas ends first.
  const lift = Math.min(
    Math.max(0, box.y + m.rotateTops[1] + m.height - canvas.height),
    box.y + m.rotateTops[0],
  );
  const rotateTops: [number, number] = [m.rotateTops[0] - lift, m.rotateTops[1] - lift];

  // The corner handles under the box; on a narrow box they part at its middle instead of overlapping.
  const corner = placeBand(box, canvas.height, m.gap + 1, m.height);
  const deleteLeft = Math.min(-m.cornerOverhang, box.width / 2 - 2 - m.deleteWidth);
  const resizeLeft = Math.max(box.width + m.cornerOverhang - m.resizeWidth, box.width / 2 + 2);

  // The stack: its first handle's top to its last handle's bottom, as one band.
  const handles: StackHandle[] = inRow
    ? ['rename', 'type', 'selectRow', 'removeFromRow']
    : ['rename', 'type'];
  const first = m.stack[handles[0]];
  const last = m.stack[handles[handles.length - 1]];
  const band = placeBand(box, canvas.height, first, last - first + m.height);
  const stackTops: Partial<Record<StackHandle, number>> = {};
  for (const handle of handles) {
    const inBand = m.stack[handle] - first;
    // Mirrored above the box, the handle nearest the box stays nearest.
    stackTops[handle] = band.side === 'above' ? -m.stack[handle] - m.height : band.top + inBand;
  }
  const half = Math.min(m.stackHalfWidth, canvas.width / 2);
  const stackCentre = clamp(box.x + box.width / 2, half, canvas.width - half) - box.x;

  return {
    tagTop,
    rotateLeft,
    rotateTops,
    cornerTop: corner.top,
    deleteLeft,
    resizeLeft,
    stackSide: band.side,
    stackCentre,
    stackTops,
  };
}
