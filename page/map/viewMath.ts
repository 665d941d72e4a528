// The map's zoom, pan, pinch and drawing maths, apart from the views.
//
// Units: zoom is a plain scale factor (1 = 100%); canvas sizes are canvas
// units; pointer positions, scroll offsets and viewport sizes are screen
// (CSS) pixels. Every gesture computes from the snapshot taken when it began
// plus the pointer now, never by adding up small steps, so a long pan or
// pinch does not drift.
import type { BackgroundFit, CanvasUnits, Degrees } from './layoutModel';

export const MIN_BUTTON_ZOOM = 0.5;
export const MIN_ZOOM = 0.1;
export const MAX_ZOOM = 2;
export const ZOOM_STEP = 0.25;
/** Room left around the canvas by "Fit Yard" and "Fill Screen", screen pixels. */
const FIT_MARGIN = 24;

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

/** "125%": the zoom as a whole percentage. */
export function zoomPercent(zoom: number): string {
  return `${Math.round(zoom * 100)}%`;
}

export function zoomIn(zoom: number): number {
  return Math.min(MAX_ZOOM, zoom + ZOOM_STEP);
}

/** One step out, but never below 50%, so from below 50% it sets 50%. */
export function zoomOut(zoom: number): number {
  return Math.max(MIN_BUTTON_ZOOM, zoom - ZOOM_STEP);
}

function innerRoom(viewport: Size): Size {
  return {
    width: Math.max(1, viewport.width - FIT_MARGIN),
    height: Math.max(1, viewport.height - FIT_MARGIN),
  };
}

/** The zoom that shows the whole canvas inside the viewport's inner size. */
export function fitYardZoom(viewport: Size, canvas: Size): number {
  const room = innerRoom(viewport);
  return Math.max(MIN_ZOOM, Math.min(room.width / canvas.width, room.height / canvas.height, MAX_ZOOM));
}

/** The zoom that fills the viewport's inner width with the canvas. */
export function fillScreenZoom(viewport: Size, canvas: Size): number {
  return Math.max(MIN_ZOOM, Math.min(MAX_ZOOM, innerRoom(viewport).width / canvas.width));
}

export function distance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/** The zoom during a pinch: the start zoom scaled by how far the fingers spread, kept between 10% and 200%. */
export function pinchZoom(startZoom: number, startDistance: number, currentDistance: number): number {
  const zoom = (startZoom * currentDistance) / Math.max(1, startDistance);
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** Scroll offsets during a pan: the content follows the pointer. */
export function panScroll(startScroll: Point, startPointer: Point, pointer: Point): Point {
  return { x: startScroll.x - (pointer.x - startPointer.x), y: startScroll.y - (pointer.y - startPointer.y) };
}

/**
 * A pinch shown before it is applied. While fingers pinch, the canvas is only
 * scaled as one picture (the compositor's work, no layout or paint); the zoom
 * is applied when the pinch ends. The picture must match what the applied
 * zoom will show: scroll offsets that stay, except that the browser pulls
 * them back once the scrollable extent shrinks below them, and does not
 * push them out again when it grows (so `offsets` carries the pull back
 * from one step to the next).
 */
export interface PinchPreview {
  /** The scroll offsets the applied zoom will have. */
  offsets: Point;
  /** The canvas's transform meanwhile, under the scroll offsets that stay as they were. */
  transform: string;
}

export function pinchPreview(
  zoom: number,
  scroll: Point,
  offsets: Point,
  canvas: Size,
  viewport: Size,
): PinchPreview {
  const furthest = (canvasLength: number, viewportLength: number) =>
    Math.max(0, Math.floor(canvasLength * zoom - viewportLength));
  const kept = {
    x: Math.max(0, Math.min(offsets.x, furthest(canvas.width, viewport.width))),
    y: Math.max(0, Math.min(offsets.y, furthest(canvas.height, viewport.height))),
  };
  return {
    offsets: kept,
    transform: `translate(${scroll.x - kept.x}px, ${scroll.y - kept.y}px) scale(${zoom})`,
  };
}

/** Where an image is drawn on the canvas: centred, drawn once, sized by the fit. */
export interface DrawnRect {
  left: CanvasUnits;
  top: CanvasUnits;
  width: CanvasUnits;
  height: CanvasUnits;
}

export function fitImageRect(fit: BackgroundFit, canvas: Size, image: Size): DrawnRect {
  if (fit === 'stretch' || image.width <= 0 || image.height <= 0) {
    return { left: 0, top: 0, width: canvas.width, height: canvas.height };
  }
  const pick = fit === 'cover' ? Math.max : Math.min;
  const scale = pick(canvas.width / image.width, canvas.height / image.height);
  const width = image.width * scale;
  const height = image.height * scale;
  return { left: (canvas.width - width) / 2, top: (canvas.height - height) / 2, width, height };
}

/** Labels of a box turned past a quarter turn are turned a further half turn so they never read upside down. */
export function flipsLabels(rotation: Degrees): boolean {
  const a = ((rotation % 360) + 360) % 360;
  return a > 90 && a < 270;
}

/** An open dock's label: "Dock 12" shows "Dock", the badge and "12"; "Gate" shows "Gate" and the badge. */
export function dockLabelParts(name: string): { word: string; number: string } {
  return { word: name.replace(/[\s\d]+$/, '') || 'Dock', number: /\s(\d+)$/.exec(name)?.[1] ?? '' };
}
