// Parking row geometry: the whole-row tools (move, scale, width, height,
// spacing, rotation), the toolbar's anchor and the placement of a new row's
// spaces, as plain functions of canvas units and degrees.
//
// Every drag tool is a transform from a snapshot: the members' geometry is
// recorded at the press (`snapshotRow`) and each pointer move computes the
// new draft values from that snapshot and the total pointer travel, never by
// adding up small steps. Results are draft patches: position id to the
// stored field names the layout draft keeps.
//
// All maths use the members' unrotated boxes; rotation turns a box about its
// own centre, positive angles clockwise on screen (y points down).
import type {
  CanvasUnits,
  Degrees,
  LayoutDraft,
  LayoutField,
  PositionGeometry,
  RowBounds,
  YardPosition,
} from '../layoutModel';
import { effectiveGeometry, rowBounds } from '../layoutModel';

export type DraftValues = Partial<Record<LayoutField, number>>;
/** New draft values by position id. */
export type DraftPatch = Map<string, DraftValues>;

export interface Point {
  x: CanvasUnits;
  y: CanvasUnits;
}

/** One member as it was at the press. */
export interface MemberStart extends PositionGeometry {
  id: string;
  /** Place along the row; absent counts as 0. */
  rowOrder: number;
  centerX: CanvasUnits;
  centerY: CanvasUnits;
}

export interface RowSnapshot {
  /** Members in list order. */
  members: MemberStart[];
  /** Row bounds centre at the press. */
  center: Point;
  /** Bounds width and height at the press, each at least 1. */
  boundsWidth: CanvasUnits;
  boundsHeight: CanvasUnits;
}

/** The smallest side the row tools leave a member, canvas units. */
export const MIN_ROW_SPACE_SIDE = 40;

const radians = (degrees: Degrees) => (degrees * Math.PI) / 180;

export function memberStart(position: YardPosition, draft?: LayoutDraft): MemberStart {
  const box = effectiveGeometry(position, draft);
  return {
    id: position.id,
    ...box,
    rowOrder: position.rowOrder || 0,
    centerX: box.x + box.width / 2,
    centerY: box.y + box.height / 2,
  };
}

/** Records the members (list order) and the row bounds at the press; null without members. */
export function snapshotRow(members: readonly YardPosition[], draft?: LayoutDraft): RowSnapshot | null {
  const bounds = rowBounds(members, draft);
  if (!bounds) return null;
  return {
    members: members.map((member) => memberStart(member, draft)),
    center: { x: bounds.centerX, y: bounds.centerY },
    boundsWidth: Math.max(1, bounds.maxX - bounds.minX),
    boundsHeight: Math.max(1, bounds.maxY - bounds.minY),
  };
}

/** Members by `rowOrder`; equal orders keep their list order. */
function byRowOrder(members: readonly MemberStart[]): MemberStart[] {
  return members
    .map((member, index) => ({ member, index }))
    .sort((a, b) => a.member.rowOrder - b.member.rowOrder || a.index - b.index)
    .map(({ member }) => member);
}

/** Rotation after one step, held between -360 and 360. */
export function stepRotation(rotation: Degrees, step: Degrees): Degrees {
  let r = rotation + step;
  if (r > 360) r -= 360;
  if (r < -360) r += 360;
  return r;
}

/** MOVE ROW: the row keeps its shape and never passes the canvas's left or top edge. */
export function moveRow(snapshot: RowSnapshot, dx: CanvasUnits, dy: CanvasUnits): DraftPatch {
  const minX = Math.min(...snapshot.members.map((m) => m.x));
  const minY = Math.min(...snapshot.members.map((m) => m.y));
  const sx = Math.max(-minX, Math.round(dx));
  const sy = Math.max(-minY, Math.round(dy));
  return new Map(snapshot.members.map((m) => [m.id, { layoutX: m.x + sx, layoutY: m.y + sy }]));
}

/** SCALE ROW: members move away from or towards the centre and grow or shrink with it. */
export function scaleRow(snapshot: RowSnapshot, dx: CanvasUnits, dy: CanvasUnits): DraftPatch {
  const { center, members } = snapshot;
  const [a, b] = Math.abs(dx) >= Math.abs(dy) ? [dx, snapshot.boundsWidth] : [dy, snapshot.boundsHeight];
  let s = Math.min(4, Math.max(0.25, 1 + a / b));
  for (const m of members) {
    s = Math.max(s, MIN_ROW_SPACE_SIDE / Math.max(1, m.width), MIN_ROW_SPACE_SIDE / Math.max(1, m.height));
  }
  const placed = members.map((m) => {
    const cx = center.x + (m.centerX - center.x) * s;
    const cy = center.y + (m.centerY - center.y) * s;
    const width = Math.max(MIN_ROW_SPACE_SIDE, Math.round(m.width * s));
    const height = Math.max(MIN_ROW_SPACE_SIDE, Math.round(m.height * s));
    return { id: m.id, x: Math.round(cx - width / 2), y: Math.round(cy - height / 2), width, height };
  });
  // Pushed back inside the top-left edge rather than cut.
  const shiftX = Math.max(0, -Math.min(...placed.map((p) => p.x)));
  const shiftY = Math.max(0, -Math.min(...placed.map((p) => p.y)));
  return new Map(
    placed.map((p) => [
      p.id,
      { layoutX: p.x + shiftX, layoutY: p.y + shiftY, layoutWidth: p.width, layoutHeight: p.height },
    ]),
  );
}

/** WIDTH: every member widens or narrows about its own centre; vertical travel is ignored. */
export function widenRow(snapshot: RowSnapshot, dx: CanvasUnits): DraftPatch {
  const t = Math.round(dx);
  return new Map(
    snapshot.members.map((m) => {
      const width = Math.max(MIN_ROW_SPACE_SIDE, Math.round(m.width + t));
      return [m.id, { layoutX: Math.round(m.centerX - width / 2), layoutWidth: width }];
    }),
  );
}

/** HEIGHT: members grow along the row line, keeping the gaps they had, centred on the row. */
export function heightenRow(snapshot: RowSnapshot, dy: CanvasUnits): DraftPatch {
  const t = Math.round(dy);
  const members = byRowOrder(snapshot.members);
  const first = members[0];
  const last = members[members.length - 1];
  const vx = last.centerX - first.centerX;
  const vy = last.centerY - first.centerY;
  const length = Math.max(1, Math.hypot(vx, vy));
  const ux = vx / length;
  const uy = vy / length;
  const heights = members.map((m) => Math.max(MIN_ROW_SPACE_SIDE, Math.round(m.height + t)));
  const offsets = [0];
  for (let i = 1; i < members.length; i += 1) {
    const a = members[i - 1];
    const b = members[i];
    const gap = Math.max(
      0,
      Math.hypot(b.centerX - a.centerX, b.centerY - a.centerY) - (a.height + b.height) / 2,
    );
    offsets.push(offsets[i - 1] + heights[i - 1] / 2 + gap + heights[i] / 2);
  }
  const m0 = -offsets[offsets.length - 1] / 2;
  return new Map(
    members.map((m, i) => {
      const cx = snapshot.center.x + ux * (m0 + offsets[i]);
      const cy = snapshot.center.y + uy * (m0 + offsets[i]);
      return [
        m.id,
        {
          layoutX: Math.round(cx - m.width / 2),
          layoutY: Math.round(cy - heights[i] / 2),
          layoutHeight: heights[i],
        },
      ];
    }),
  );
}

/**
 * SPACING: every neighbouring pair moves apart (or together) by the travel
 * along the row; gaps shrink at most until the tightest one closes, and rows
 * whose members already overlap can only spread. Null when the move would
 * push the row past the canvas's top or left edge (the move is ignored).
 * Coordinates are not rounded.
 */
export function spaceRow(snapshot: RowSnapshot, dx: CanvasUnits, dy: CanvasUnits): DraftPatch | null {
  const members = byRowOrder(snapshot.members);
  const n = members.length;
  const first = members[0];
  const last = members[n - 1];
  const vx = last.centerX - first.centerX;
  const vy = last.centerY - first.centerY;
  const length = Math.hypot(vx, vy);
  let ux: number;
  let uy: number;
  if (length > 0) {
    ux = vx / length;
    uy = vy / length;
  } else {
    const r = radians(first.rotation);
    ux = -Math.sin(r);
    uy = Math.cos(r);
  }
  const extent = (m: MemberStart) => {
    const t = radians(m.rotation);
    return (
      (Math.abs(ux * Math.cos(t) + uy * Math.sin(t)) * m.width) / 2 +
      (Math.abs(-ux * Math.sin(t) + uy * Math.cos(t)) * m.height) / 2
    );
  };
  let tightest = Infinity;
  for (let i = 1; i < n; i += 1) {
    const a = members[i - 1];
    const b = members[i];
    tightest = Math.min(
      tightest,
      (b.centerX - a.centerX) * ux + (b.centerY - a.centerY) * uy - extent(a) - extent(b),
    );
  }
  const travel = dx * ux + dy * uy;
  const floor = tightest >= 0 ? -tightest : 0;
  const k = Math.max(travel, floor);
  const moved = members.map((m, i) => {
    const along = (i - (n - 1) / 2) * k;
    return { m, x: m.x + along * ux, y: m.y + along * uy };
  });
  const minX = Math.min(...moved.map((p) => p.x));
  const minY = Math.min(...moved.map((p) => p.y));
  const maxX = Math.max(...moved.map((p) => p.x + p.m.width));
  const maxY = Math.max(...moved.map((p) => p.y + p.m.height));
  const ox = snapshot.center.x - (minX + maxX) / 2;
  const oy = snapshot.center.y - (minY + maxY) / 2;
  if (moved.some((p) => p.x + ox < 0 || p.y + oy < 0)) return null;
  return new Map(moved.map((p) => [p.m.id, { layoutX: p.x + ox, layoutY: p.y + oy }]));
}

/** The row turned by `step` degrees about its bounds centre; each member turns with it. */
export function rotateRow(
  members: readonly YardPosition[],
  draft: LayoutDraft | undefined,
  step: Degrees,
): DraftPatch | null {
  const bounds = rowBounds(members, draft);
  if (!bounds) return null;
  const d = radians(step);
  const cos = Math.cos(d);
  const sin = Math.sin(d);
  return new Map(
    members.map((member) => {
      const m = memberStart(member, draft);
      const ex = m.centerX - bounds.centerX;
      const ey = m.centerY - bounds.centerY;
      const cx = bounds.centerX + ex * cos - ey * sin;
      const cy = bounds.centerY + ex * sin + ey * cos;
      return [
        m.id,
        {
          layoutX: Math.round(cx - m.width / 2),
          layoutY: Math.round(cy - m.height / 2),
          layoutRotation: stepRotation(m.rotation, step),
        },
      ];
    }),
  );
}

/** Where the row toolbar is centred: the row centre kept 320 from the sides and 70 from top and bottom. */
export function toolbarAnchor(
  bounds: Pick<RowBounds, 'centerX' | 'centerY'>,
  canvas: { width: CanvasUnits; height: CanvasUnits },
): Point {
  const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
  return {
    x: clamp(bounds.centerX, 320, canvas.width - 320),
    y: clamp(bounds.centerY, 70, canvas.height - 70),
  };
}

/** Merges a patch into a draft, giving a new draft. */
export function applyPatch(draft: LayoutDraft, patch: DraftPatch): Map<string, DraftValues> {
  const next = new Map(draft);
  for (const [id, values] of patch) next.set(id, { ...next.get(id), ...values });
  return next;
}
