// The layout editor's rules as plain functions: the drafts written by the
// move, resize and rotate tools, the add panel's field rules, the spaces of a
// new parking row, the arguments of the save and create calls, and the
// natural name order used when grouping spots into a row.
//
// Drags are transforms from a snapshot: the position's geometry and the
// pointer at the press, plus the total pointer travel divided by the zoom,
// so positions follow the pointer in canvas units at any zoom.
import {
  effectiveGeometry,
  type CanvasUnits,
  type Degrees,
  type LayoutDraft,
  type PositionGeometry,
  type YardPosition,
} from '../layoutModel';
import { stepRotation, type DraftValues } from '../rows/rowGeometry';

export interface ScreenPoint {
  x: number;
  y: number;
}

/** What an editor drag records at the press. */
export interface DragStart {
  mode: 'move' | 'resize';
  positionId: string;
  pointer: ScreenPoint;
  geometry: PositionGeometry;
}

/** Pointer travel in canvas units: screen pixels over the zoom (at least 0.1). */
export function canvasTravel(
  start: ScreenPoint,
  now: ScreenPoint,
  zoom: number,
): { dx: CanvasUnits; dy: CanvasUnits } {
  const z = Math.max(0.1, zoom);
  return { dx: (now.x - start.x) / z, dy: (now.y - start.y) / z };
}

/** The draft values of a move or resize drag at this pointer position. */
export function dragValues(drag: DragStart, pointer: ScreenPoint, zoom: number): DraftValues {
  const { dx, dy } = canvasTravel(drag.pointer, pointer, zoom);
  const g = drag.geometry;
  if (drag.mode === 'move') {
    // No limit at the right or bottom edge.
    return { layoutX: Math.max(0, Math.round(g.x + dx)), layoutY: Math.max(0, Math.round(g.y + dy)) };
  }
  // The top-left corner stays; travel is along the canvas axes even when rotated.
  return {
    layoutWidth: Math.max(30, Math.round(g.width + dx)),
    layoutHeight: Math.max(20, Math.round(g.height + dy)),
  };
}

/** "↺" (-1) and "↻" (+1) on one position. */
export function rotatePosition(position: YardPosition, draft: LayoutDraft, step: Degrees): DraftValues {
  return { layoutRotation: stepRotation(effectiveGeometry(position, draft).rotation, step) };
}

/** One position's entry of the save call. */
export interface SavedPlacement {
  positionId: string;
  layoutX: number;
  layoutY: number;
  layoutWidth: number;
  layoutHeight: number;
  layoutRotation: number;
}

/** Every position of the current yard, in list order, at its effective geometry. */
export function savePayload(
  yardPositions: readonly YardPosition[],
  draft: LayoutDraft,
): { positions: SavedPlacement[] } {
  return {
    positions: yardPositions.map((position) => {
      const g = effectiveGeometry(position, draft);
      return {
        positionId: position.id,
        layoutX: g.x,
        layoutY: g.y,
        layoutWidth: g.width,
        layoutHeight: g.height,
        layoutRotation: g.rotation,
      };
    }),
  };
}

export type PositionType = 'parking' | 'dock';

/** The single form's create call: a dock is made wider than a parking spot. */
export function singlePositionArgs(yardId: string, name: string, type: PositionType) {
  return {
    yardId,
    name,
    type,
    layoutX: 40,
    layoutY: 40,
    layoutWidth: type === 'dock' ? 260 : 180,
    layoutHeight: 170,
    layoutRotation: 0,
  };
}

/** The row form as typed (input values are text). */
export interface RowFormText {
  prefix: string;
  start: string;
  count: string;
  width: string;
  height: string;
  rotation: string;
  gap: string;
}

export const DEFAULT_ROW_FORM: RowFormText = {
  prefix: 'P-',
  start: '1',
  count: '10',
  width: '180',
  height: '60',
  rotation: '0',
  gap: '0',
};

export interface RowForm {
  prefix: string;
  start: number;
  count: number;
  width: number;
  height: number;
  rotation: number;
  gap: number;
}

export const MAX_ROW_SPACES = 200;

const typed = (text: string): number => (text.trim() === '' ? NaN : Number(text));
/** The number, or `fallback` when empty, 0 or not a number. */
const orIfZero = (text: string, fallback: number) => {
  const n = typed(text);
  return Number.isFinite(n) && n !== 0 ? n : fallback;
};
const orIfMissing = (text: string, fallback: number) => {
  const n = typed(text);
  return Number.isFinite(n) ? n : fallback;
};

/** The values the row creator uses, by the add panel's rules (no rounding). */
export function readRowForm(form: RowFormText): RowForm {
  return {
    prefix: form.prefix.trim(),
    start: Math.max(1, orIfZero(form.start, 1)),
    count: Math.min(MAX_ROW_SPACES, Math.max(1, orIfZero(form.count, 1))),
    width: Math.max(40, orIfZero(form.width, 180)),
    height: Math.max(40, orIfZero(form.height, 60)),
    rotation: orIfMissing(form.rotation, 0),
    gap: Math.max(0, orIfMissing(form.gap, 0)),
  };
}

/** A space number with at least three digits. */
export function spaceNumber(n: number): string {
  return String(n).padStart(3, '0');
}

/** P, then S, "-", then the last number: "P-007-018". */
export function rowName(form: Pick<RowForm, 'prefix' | 'start' | 'count'>): string {
  return `${form.prefix}${spaceNumber(form.start)}-${spaceNumber(form.start + form.count - 1)}`;
}

/** The create calls of a new row's spaces, in order. */
export function rowSpaceArgs(yardId: string, form: RowForm, rowId: string) {
  const a = (form.rotation * Math.PI) / 180;
  const pitch = form.height + form.gap;
  // Spaces line up along their own height axis, side by side.
  const step = { x: -Math.sin(a) * pitch, y: Math.cos(a) * pitch };
  const name = rowName(form);
  return Array.from({ length: form.count }, (_, i) => ({
    yardId,
    name: `${form.prefix}${spaceNumber(form.start + i)}`,
    type: 'parking' as const,
    layoutX: Math.round(100 + step.x * i),
    layoutY: Math.round(100 + step.y * i),
    layoutWidth: form.width,
    layoutHeight: form.height,
    layoutRotation: form.rotation,
    rowId,
    rowName: name,
    rowOrder: i,
  }));
}

const naturalCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Names in natural order: digit runs by value, case and accents ignored. */
export function naturalCompare(a: string, b: string): number {
  return naturalCollator.compare(a, b);
}

/** The picked positions of the yard, by name in natural order. */
export function sortedPicks(
  yardPositions: readonly YardPosition[],
  picks: ReadonlySet<string>,
): YardPosition[] {
  return yardPositions.filter((p) => picks.has(p.id)).sort((a, b) => naturalCompare(a.name, b.name));
}

/** The suggested row name: first and last name joined by " - ". */
export function suggestedRowName(sorted: readonly YardPosition[]): string {
  return `${sorted[0]?.name ?? ''} - ${sorted[sorted.length - 1]?.name ?? ''}`;
}
