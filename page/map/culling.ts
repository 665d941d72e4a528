// Which positions the map draws, apart from the view.
//
// Laying out and painting every position of a large yard at once freezes the
// page (thousands of positions make tens of thousands of elements). So a
// large yard is drawn only around the part of the canvas the viewport shows,
// and new positions are added a bounded number at a time, the ones in view
// first, the rest over the following frames. A small yard is drawn whole,
// but still a bounded number of new positions a frame.
//
// Units are canvas units (see layoutModel.ts) unless named otherwise.
import type { CanvasUnits, PositionGeometry } from './layoutModel';
import type { Point, Size } from './viewMath';

export interface CanvasRect {
  left: CanvasUnits;
  top: CanvasUnits;
  width: CanvasUnits;
  height: CanvasUnits;
}

/** A yard with more positions than this is drawn only around the view. */
export const DRAW_WHOLE_YARD_UP_TO = 600;
/** The drawn region reaches this fraction of the view's size beyond each side of it. */
export const DRAWN_MARGIN = 0.5;
/** New positions drawn in one frame: their layout and paint stay well under a frame task of 50 ms. */
export const NEW_POSITIONS_PER_FRAME = 50;

/** The part of the canvas the viewport shows, from its scroll offsets and inner size (screen pixels). */
export function shownRect(scroll: Point, viewport: Size, zoom: number): CanvasRect {
  const scale = zoom > 0 ? zoom : 1;
  return {
    left: scroll.x / scale,
    top: scroll.y / scale,
    width: viewport.width / scale,
    height: viewport.height / scale,
  };
}

/** The rect grown by `fraction` of its own width and height on every side. */
export function grownRect(rect: CanvasRect, fraction: number): CanvasRect {
  const dx = rect.width * fraction;
  const dy = rect.height * fraction;
  return {
    left: rect.left - dx,
    top: rect.top - dy,
    width: rect.width + 2 * dx,
    height: rect.height + 2 * dy,
  };
}

/** Where a position is drawn: its box turned about its centre, as an upright bounding rect. */
export function positionBounds(geometry: PositionGeometry): CanvasRect {
  const turn = (geometry.rotation * Math.PI) / 180;
  const cos = Math.abs(Math.cos(turn));
  const sin = Math.abs(Math.sin(turn));
  const width = geometry.width * cos + geometry.height * sin;
  const height = geometry.width * sin + geometry.height * cos;
  return {
    left: geometry.x + (geometry.width - width) / 2,
    top: geometry.y + (geometry.height - height) / 2,
    width,
    height,
  };
}

/** True when the rects overlap; touching edges count, so a box on the border is drawn. */
export function overlaps(a: CanvasRect, b: CanvasRect): boolean {
  return (
    a.left <= b.left + b.width &&
    b.left <= a.left + a.width &&
    a.top <= b.top + b.height &&
    b.top <= a.top + a.height
  );
}

export function containsRect(outer: CanvasRect, inner: CanvasRect): boolean {
  return (
    inner.left >= outer.left &&
    inner.top >= outer.top &&
    inner.left + inner.width <= outer.left + outer.width &&
    inner.top + inner.height <= outer.top + outer.height
  );
}

export interface PlacedPosition {
  id: string;
  geometry: PositionGeometry;
}

export interface DrawingInput {
  /** The part of the canvas in view: its positions come first. */
  view: CanvasRect;
  /** Only positions touching this region are drawn; null draws the whole yard. */
  region: CanvasRect | null;
  /** Drawn wherever they are: the selected trailer's position, the focused one, the ones being dragged or outlined. */
  pinned: ReadonlySet<string>;
  /** The positions drawn now: they stay while they touch the region, without counting against the budget. */
  drawn: ReadonlySet<string>;
  /** How many positions not drawn now may be added. */
  budget: number;
}

export interface DrawingPlan {
  ids: Set<string>;
  /** Positions that belong in the picture but wait for a later frame. */
  waiting: number;
}

/** The positions to draw now, and how many are left for later frames. */
export function planDrawing(positions: readonly PlacedPosition[], input: DrawingInput): DrawingPlan {
  const ids = new Set<string>();
  const inView: string[] = [];
  const nearby: string[] = [];
  for (const { id, geometry } of positions) {
    if (input.pinned.has(id)) {
      ids.add(id);
      continue;
    }
    const bounds = positionBounds(geometry);
    if (input.region && !overlaps(bounds, input.region)) continue;
    if (input.drawn.has(id)) ids.add(id);
    else (overlaps(bounds, input.view) ? inView : nearby).push(id);
  }
  const fresh = [...inView, ...nearby];
  const taken = Math.max(0, Math.min(input.budget, fresh.length));
  for (let i = 0; i < taken; i += 1) ids.add(fresh[i]);
  return { ids, waiting: fresh.length - taken };
}
