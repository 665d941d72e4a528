// The yard layout model: positions (parking spots and dock doors) on a yard's
// canvas, and the rules that turn stored and unsaved values into the geometry
// that is drawn, saved and edited.
//
// Coordinates are canvas units: one unit is one CSS pixel at zoom 100%, the
// origin is the canvas's top-left corner, x grows right and y grows down. A
// position is an unrotated box (x, y, width, height) turned by `rotation`
// degrees clockwise about its own centre. Bounds, clamps and row maths always
// use the unrotated box.
//
// Invariants:
// - A field's effective value is the layout draft's value, else the stored
//   value, else the default; a stored 0 is a real 0 (only absent or null
//   falls back).
// - A canvas side that is absent or 0 is the default side.
import { text, type StoredDocument, type Yard } from '../operations/records';

/** Canvas units (CSS pixels at zoom 100%). */
export type CanvasUnits = number;
/** Degrees, clockwise on screen. */
export type Degrees = number;

export const DEFAULT_CANVAS_WIDTH: CanvasUnits = 2400;
export const DEFAULT_CANVAS_HEIGHT: CanvasUnits = 1600;

export const DEFAULT_GEOMETRY: Readonly<PositionGeometry> = {
  x: 20,
  y: 20,
  width: 180,
  height: 170,
  rotation: 0,
};

/** The id the built-in layout leaves in a yard's `mapPreset`. */
export const BUILT_IN_LAYOUT_PRESET = 'larkfield-2025-v1';

export type BackgroundFit = 'cover' | 'contain' | 'stretch';
const BACKGROUND_FITS: readonly string[] = ['cover', 'contain', 'stretch'];

export interface PositionGeometry {
  x: CanvasUnits;
  y: CanvasUnits;
  width: CanvasUnits;
  height: CanvasUnits;
  rotation: Degrees;
}

export interface YardPosition {
  id: string;
  organizationId: string;
  yardId: string;
  name: string;
  /** As stored; anything but `dock` is drawn as parking. */
  type: string;
  /** Stored geometry; undefined when absent or null. */
  layoutX: CanvasUnits | undefined;
  layoutY: CanvasUnits | undefined;
  layoutWidth: CanvasUnits | undefined;
  layoutHeight: CanvasUnits | undefined;
  layoutRotation: Degrees | undefined;
  rowId: string;
  rowName: string;
  /** Place along the row from 0; absent counts as 0. */
  rowOrder: number;
  /** Trailer standing here; '' when open. */
  occupiedByTrailerId: string;
}

export type LayoutField = 'layoutX' | 'layoutY' | 'layoutWidth' | 'layoutHeight' | 'layoutRotation';

/** Unsaved values of the layout editor, by position id and stored field name. */
export type LayoutDraft = ReadonlyMap<string, Partial<Record<LayoutField, number>>>;

function storedNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function readPosition({ id, data }: StoredDocument): YardPosition {
  return {
    id,
    organizationId: text(data.organizationId),
    yardId: text(data.yardId),
    name: text(data.name),
    type: text(data.type),
    layoutX: storedNumber(data.layoutX),
    layoutY: storedNumber(data.layoutY),
    layoutWidth: storedNumber(data.layoutWidth),
    layoutHeight: storedNumber(data.layoutHeight),
    layoutRotation: storedNumber(data.layoutRotation),
    rowId: text(data.rowId),
    rowName: text(data.rowName),
    rowOrder: storedNumber(data.rowOrder) ?? 0,
    occupiedByTrailerId: text(data.occupiedByTrailerId),
  };
}

/** The geometry drawn for a position: draft value, else stored value, else default. */
export function effectiveGeometry(position: YardPosition, draft?: LayoutDraft): PositionGeometry {
  const unsaved = draft?.get(position.id);
  return {
    x: unsaved?.layoutX ?? position.layoutX ?? DEFAULT_GEOMETRY.x,
    y: unsaved?.layoutY ?? position.layoutY ?? DEFAULT_GEOMETRY.y,
    width: unsaved?.layoutWidth ?? position.layoutWidth ?? DEFAULT_GEOMETRY.width,
    height: unsaved?.layoutHeight ?? position.layoutHeight ?? DEFAULT_GEOMETRY.height,
    rotation: unsaved?.layoutRotation ?? position.layoutRotation ?? DEFAULT_GEOMETRY.rotation,
  };
}

/** The canvas of a yard record (none: the default canvas). */
export function canvasSize(yard: Pick<Yard, 'mapCanvasWidth' | 'mapCanvasHeight'> | null | undefined): {
  width: CanvasUnits;
  height: CanvasUnits;
} {
  return {
    width: yard?.mapCanvasWidth || DEFAULT_CANVAS_WIDTH,
    height: yard?.mapCanvasHeight || DEFAULT_CANVAS_HEIGHT,
  };
}

/** The fit in force for a yard: its stored fit when valid, else by its preset. */
export function effectiveFit(
  yard: Pick<Yard, 'backgroundFit' | 'mapPreset'> | null | undefined,
): BackgroundFit {
  const stored = yard?.backgroundFit ?? '';
  if (BACKGROUND_FITS.includes(stored)) return stored as BackgroundFit;
  return yard?.mapPreset === BUILT_IN_LAYOUT_PRESET ? 'stretch' : 'contain';
}

/** Drawn and treated as a dock only when the type is exactly `dock`. */
export function isDock(position: Pick<YardPosition, 'type'>): boolean {
  return position.type === 'dock';
}

/** Only exactly `parking` may join a parking row. */
export function canJoinRow(position: Pick<YardPosition, 'type'>): boolean {
  return position.type === 'parking';
}

export function isOpenPosition(position: Pick<YardPosition, 'occupiedByTrailerId'>): boolean {
  return !position.occupiedByTrailerId;
}

/** The positions of one yard, in list order (which is also the drawing order). */
export function positionsOfYard(positions: readonly YardPosition[], yardId: string): YardPosition[] {
  return positions.filter((position) => position.yardId === yardId);
}

/** Members of a parking row among the given positions, ordered by `rowOrder` (stable). */
export function rowMembers(positions: readonly YardPosition[], rowId: string): YardPosition[] {
  if (!rowId) return [];
  return positions.filter((position) => position.rowId === rowId).sort((a, b) => a.rowOrder - b.rowOrder);
}

export interface RowBounds {
  minX: CanvasUnits;
  minY: CanvasUnits;
  maxX: CanvasUnits;
  maxY: CanvasUnits;
  centerX: CanvasUnits;
  centerY: CanvasUnits;
}

/** Bounds of the members' unrotated effective boxes; null for no members. */
export function rowBounds(members: readonly YardPosition[], draft?: LayoutDraft): RowBounds | null {
  if (members.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const member of members) {
    const box = effectiveGeometry(member, draft);
    minX = Math.min(minX, box.x);
    minY = Math.min(minY, box.y);
    maxX = Math.max(maxX, box.x + box.width);
    maxY = Math.max(maxY, box.y + box.height);
  }
  return { minX, minY, maxX, maxY, centerX: (minX + maxX) / 2, centerY: (minY + maxY) / 2 };
}

const ROW_ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

/** A new parking row id in the database's automatic id form, made without a write. */
export function newRowId(
  randomValues: (array: Uint8Array) => Uint8Array = (a) => crypto.getRandomValues(a),
): string {
  // Rejection sampling keeps every character equally likely (62 does not divide 256).
  let id = '';
  while (id.length < 20) {
    for (const byte of randomValues(new Uint8Array(32))) {
      if (byte < 248 && id.length < 20) id += ROW_ID_ALPHABET[byte % 62];
    }
  }
  return `parking-row-${id}`;
}
