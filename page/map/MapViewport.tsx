// The map's scrolling viewport and the canvas inside it: the background
// image sized by the fit (or the grid), every position of the current yard
// in list order, and pan and pinch on the canvas itself.
//
// The canvas is laid out once at its size in canvas units and scaled by the
// zoom with a transform inside a sizer of the zoomed size, so a zoom or pan
// never lays the positions out again; pans write the scroll offsets
// directly, without a render.
import { forwardRef, useEffect, useMemo, useRef, useState, type PointerEvent, type ReactNode } from 'react';
import type { Trailer } from '../operations/records';
import { CanvasGestures } from './canvasGestures';
import {
  effectiveGeometry,
  type BackgroundFit,
  type LayoutDraft,
  type PositionGeometry,
  type YardPosition,
} from './layoutModel';
import { PositionBox, type TrailerBlockBehaviour } from './PositionBox';
import { fitImageRect, type Size } from './viewMath';

export interface MapViewportProps {
  canvas: Size;
  zoom: number;
  onZoom(zoom: number): void;
  /** Object URL of the shown image; '' for the grid. */
  image: string;
  fit: BackgroundFit;
  positions: readonly YardPosition[];
  /** The current yard's trailers by id: a position shows its occupant only when it is listed here. */
  trailersById: ReadonlyMap<string, Trailer>;
  selectedTrailerId: string;
  trailerBehaviour: TrailerBlockBehaviour;
  draft?: LayoutDraft;
  /** The editor is open: no panning, the editing look. */
  editing?: boolean;
  /** Every pointer move over the canvas, for the editor's drags. */
  onCanvasPointerMove?(event: PointerEvent<HTMLDivElement>): void;
  onCanvasPointerUp?(event: PointerEvent<HTMLDivElement>): void;
  /** Extra props per position (drop outline, editor state and handles). */
  decorate?(position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>>;
  children?: ReactNode;
}

function BackgroundImage({ src, fit, canvas }: { src: string; fit: BackgroundFit; canvas: Size }) {
  const [natural, setNatural] = useState<Size | null>(null);
  const [broken, setBroken] = useState(false);
  if (broken) return null;
  const rect = natural ? fitImageRect(fit, canvas, natural) : null;
  return (
    <img
      className="map-background"
      src={src}
      alt=""
      draggable={false}
      style={rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : { visibility: 'hidden' }}
      onLoad={(event) => {
        const { naturalWidth, naturalHeight } = event.currentTarget;
        if (naturalWidth > 0 && naturalHeight > 0) setNatural({ width: naturalWidth, height: naturalHeight });
        else setBroken(true);
      }}
      onError={() => {
        // An image the web view cannot decode leaves the grid; the map stays usable.
        console.error('Unable to show the yard background image.');
        setBroken(true);
      }}
    />
  );
}

export const MapViewport = forwardRef<HTMLDivElement, MapViewportProps>(function MapViewport(
  {
    canvas,
    zoom,
    onZoom,
    image,
    fit,
    positions,
    trailersById,
    selectedTrailerId,
    trailerBehaviour,
    draft,
    editing = false,
    onCanvasPointerMove,
    onCanvasPointerUp,
    decorate,
    children,
  },
  viewportRef,
) {
  const gestures = useRef(new CanvasGestures());
  const localViewport = useRef<HTMLDivElement | null>(null);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  useEffect(() => {
    if (editing) gestures.current.reset();
  }, [editing]);

  const scroll = () => ({ x: localViewport.current?.scrollLeft ?? 0, y: localViewport.current?.scrollTop ?? 0 });

  // Geometry objects are reused while their values stay, so a draft change
  // re-renders only the positions it moved (PositionBox is memoised).
  const geometries = useRef(new Map<string, PositionGeometry>());
  const boxes = useMemo(
    () =>
      positions.map((position) => {
        const fresh = effectiveGeometry(position, draft);
        const kept = geometries.current.get(position.id);
        const geometry =
          kept &&
          kept.x === fresh.x &&
          kept.y === fresh.y &&
          kept.width === fresh.width &&
          kept.height === fresh.height &&
          kept.rotation === fresh.rotation
            ? kept
            : fresh;
        geometries.current.set(position.id, geometry);
        const occupant = position.occupiedByTrailerId ? trailersById.get(position.occupiedByTrailerId) : undefined;
        return (
          <PositionBox
            key={position.id}
            position={position}
            geometry={geometry}
            trailer={occupant}
            trailerSelected={occupant !== undefined && occupant.id === selectedTrailerId}
            trailerBehaviour={trailerBehaviour}
            editing={editing}
            {...decorate?.(position)}
          />
        );
      }),
    [positions, trailersById, selectedTrailerId, trailerBehaviour, draft, editing, decorate],
  );

  function release(event: PointerEvent<HTMLDivElement>) {
    gestures.current.release(event, scroll());
    event.currentTarget.classList.toggle('map-canvas--pinching', gestures.current.pinching);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    onCanvasPointerUp?.(event);
  }

  return (
    <div
      className="map-viewport"
      ref={(element) => {
        localViewport.current = element;
        if (typeof viewportRef === 'function') viewportRef(element);
        else if (viewportRef) viewportRef.current = element;
      }}
    >
      <div className="map-sizer" style={{ width: canvas.width * zoom, height: canvas.height * zoom }}>
        <div
          className={`map-canvas${image ? '' : ' map-canvas--grid'}${editing ? ' map-canvas--editing' : ''}`}
          data-testid="map-canvas"
          style={{ width: canvas.width, height: canvas.height, transform: `scale(${zoom})` }}
          onPointerDown={(event) => {
            if (editing || event.target !== event.currentTarget) return;
            const capture = gestures.current.press(
              { pointerId: event.pointerId, pointerType: event.pointerType, point: { x: event.clientX, y: event.clientY }, button: event.button },
              scroll(),
              zoomRef.current,
            );
            event.currentTarget.classList.toggle('map-canvas--pinching', gestures.current.pinching);
            if (capture) {
              try {
                event.currentTarget.setPointerCapture?.(event.pointerId);
              } catch {
                // A pointer that is no longer active cannot be captured; the gesture works without.
              }
            }
          }}
          onPointerMove={(event) => {
            const effect = gestures.current.move({
              pointerId: event.pointerId,
              pointerType: event.pointerType,
              point: { x: event.clientX, y: event.clientY },
            });
            if (effect.zoom !== undefined && effect.zoom !== zoomRef.current) onZoom(effect.zoom);
            if (effect.scroll && localViewport.current) {
              localViewport.current.scrollLeft = effect.scroll.x;
              localViewport.current.scrollTop = effect.scroll.y;
            }
            onCanvasPointerMove?.(event);
          }}
          onPointerUp={release}
          onPointerCancel={release}
        >
          {image && <BackgroundImage key={image} src={image} fit={fit} canvas={canvas} />}
          {boxes}
          {children}
        </div>
      </div>
    </div>
  );
});
