// The map's scrolling viewport and the canvas inside it: the background
// image sized by the fit (or the grid), the current yard's positions in list
// order (of a large yard, those around the view), and pan and pinch on the
// canvas itself.
//
// The canvas is laid out once at its size in canvas units and scaled by the
// zoom with a transform inside a sizer of the zoomed size, so a zoom or pan
// never lays the positions out again; pans write the scroll offsets
// directly, without a render.
import {
  forwardRef,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent,
  type ReactNode,
} from 'react';
import type { Trailer } from '../operations/records';
import { CanvasGestures } from './canvasGestures';
import {
  containsRect,
  DRAW_WHOLE_YARD_UP_TO,
  DRAWN_MARGIN,
  grownRect,
  NEW_POSITIONS_PER_FRAME,
  planDrawing,
  shownRect,
  type CanvasRect,
} from './culling';
import { positionIdOf } from './hitTest';
import {
  effectiveGeometry,
  type BackgroundFit,
  type LayoutDraft,
  type PositionGeometry,
  type YardPosition,
} from './layoutModel';
import { PositionBox, type TrailerBlockBehaviour } from './PositionBox';
import type { TrailerDwell } from '../operations/dwell/dwell';
import { fitImageRect, pinchPreview, type Point, type Size } from './viewMath';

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
  /** The dwell of in-yard trailers by id, for the marks past the yard's limits. */
  dwellByTrailer?: ReadonlyMap<string, TrailerDwell>;
  /** Extra props per position (drop outline, editor state and handles). */
  decorate?(position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>>;
  children?: ReactNode;
}

/** The viewport's accessible name. */
export const MAP_VIEW_LABEL = 'Map view';

/** A scroll, pan or zoom this long still is over: the view is taken again then. */
const VIEW_SETTLE_MS = 120;

/** Before the viewport is measured (or while it has no size): the widest it may be, as tall as the map's style allows. */
function fallbackViewportSize(): Size {
  return { width: typeof window === 'undefined' ? 1280 : window.innerWidth || 1280, height: 850 };
}

function sameRect(a: CanvasRect, b: CanvasRect): boolean {
  return a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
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
      style={
        rect
          ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height }
          : { visibility: 'hidden' }
      }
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
    dwellByTrailer,
    children,
  },
  viewportRef,
) {
  const gestures = useRef(new CanvasGestures());
  const localViewport = useRef<HTMLDivElement | null>(null);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;

  // A pinch is shown by scaling the canvas as one picture and applied when it
  // ends (see pinchPreview): applying each step laid out, painted and
  // layered the whole canvas again, which missed display refreshes.
  const canvasElement = useRef<HTMLDivElement | null>(null);
  const pinchShown = useRef<{ zoom: number; offsets: Point } | null>(null);
  const offsetsAfterZoom = useRef<Point | null>(null);
  const showPinch = (next: number) => {
    const element = canvasElement.current;
    const viewport = localViewport.current;
    if (!element || !viewport) return;
    const size = viewportSize.current ?? { width: viewport.clientWidth, height: viewport.clientHeight };
    const shown = pinchPreview(next, scroll(), pinchShown.current?.offsets ?? scroll(), canvas, size);
    pinchShown.current = { zoom: next, offsets: shown.offsets };
    element.style.transform = shown.transform;
  };
  /** Applies a pinch that has ended; answers the scroll offsets it leaves. */
  const applyPinch = (): Point => {
    const shown = pinchShown.current;
    if (!shown) return scroll();
    pinchShown.current = null;
    if (canvasElement.current) canvasElement.current.style.transform = `scale(${zoomRef.current})`;
    if (shown.zoom === zoomRef.current) {
      setOffsets(shown.offsets);
    } else {
      offsetsAfterZoom.current = shown.offsets;
      onZoom(shown.zoom);
    }
    return shown.offsets;
  };
  useLayoutEffect(() => {
    const offsets = offsetsAfterZoom.current;
    offsetsAfterZoom.current = null;
    if (offsets) setOffsets(offsets);
  }, [zoom]);

  useEffect(() => {
    if (editing) {
      applyPinch();
      gestures.current.reset();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when editing starts; applyPinch is made anew each render and reads the latest values through refs
  }, [editing]);

  const scroll = () => ({
    x: localViewport.current?.scrollLeft ?? 0,
    y: localViewport.current?.scrollTop ?? 0,
  });
  const setOffsets = (offsets: Point) => {
    if (!localViewport.current) return;
    localViewport.current.scrollLeft = offsets.x;
    localViewport.current.scrollTop = offsets.y;
  };

  // Geometry objects are reused while their values stay, so a draft change
  // re-renders only the positions it moved (PositionBox is memoised).
  const geometries = useRef(new Map<string, PositionGeometry>());
  const placed = useMemo(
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
        return { id: position.id, position, geometry, decoration: decorate?.(position) };
      }),
    [positions, draft, decorate],
  );

  // What is drawn: a large yard only around the view, and new positions a
  // frame's worth at a time (see culling.ts). The view is taken again when a
  // scroll, pan or zoom has settled, or at once when the viewport shows canvas
  // beyond the drawn region, so gesture frames do no drawing work.
  const culling = positions.length > DRAW_WHOLE_YARD_UP_TO;
  const [view, setView] = useState<CanvasRect>(() => shownRect({ x: 0, y: 0 }, fallbackViewportSize(), zoom));
  const region = useMemo(() => (culling ? grownRect(view, DRAWN_MARGIN) : null), [culling, view]);
  const regionRef = useRef(region);
  regionRef.current = region;
  const viewportSize = useRef<Size | null>(null);
  const settleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const measureView = () => {
    const element = localViewport.current;
    const size = viewportSize.current ?? fallbackViewportSize();
    return shownRect({ x: element?.scrollLeft ?? 0, y: element?.scrollTop ?? 0 }, size, zoomRef.current);
  };
  const retakeView = useRef(() => {});
  retakeView.current = () => {
    // A yard drawn whole needs no view; reading the scroll offsets may force a layout.
    const drawnRegion = regionRef.current;
    if (!drawnRegion) return;
    clearTimeout(settleTimer.current);
    const now = measureView();
    if (!containsRect(drawnRegion, now)) {
      setView(now);
      return;
    }
    settleTimer.current = setTimeout(() => {
      const settled = measureView();
      setView((shown) => (sameRect(shown, settled) ? shown : settled));
    }, VIEW_SETTLE_MS);
  };
  useLayoutEffect(() => {
    const element = localViewport.current;
    if (!element) return;
    const measure = () => {
      viewportSize.current =
        element.clientWidth > 0 ? { width: element.clientWidth, height: element.clientHeight } : null;
      const measured = measureView();
      setView((shown) => (sameRect(shown, measured) ? shown : measured));
    };
    // The observer reports the first size once the page is laid out, so
    // measuring forces no layout of its own.
    if (typeof ResizeObserver === 'undefined') {
      measure();
      return;
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  // A zoom or a new canvas; the first view comes from the resize observer.
  const zoomed = useRef(false);
  useEffect(() => {
    if (zoomed.current) retakeView.current();
    zoomed.current = true;
  }, [zoom, canvas.width, canvas.height]);
  useEffect(() => () => clearTimeout(settleTimer.current), []);

  // Kept drawn wherever they are: the selected trailer's position (a choice
  // made elsewhere, or the trailer being dragged, whose block holds the
  // pointer), the focused one, and the ones being dragged or outlined.
  const [focusedId, setFocusedId] = useState('');
  const pinned = useMemo(() => {
    const ids = new Set<string>();
    if (focusedId) ids.add(focusedId);
    for (const { id, position, decoration } of placed) {
      if (selectedTrailerId && position.occupiedByTrailerId === selectedTrailerId) ids.add(id);
      if (
        decoration &&
        (decoration.dropTarget || decoration.stacking || decoration.floating || decoration.children)
      )
        ids.add(id);
    }
    return ids;
  }, [placed, selectedTrailerId, focusedId]);

  const drawn = useRef<ReadonlySet<string>>(new Set());
  const [frame, setFrame] = useState(0);
  const plan = useMemo(
    () =>
      planDrawing(placed, { view, region, pinned, drawn: drawn.current, budget: NEW_POSITIONS_PER_FRAME }),
    // `frame` asks for the next frame's share of new positions.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `frame` is read through `drawn`, a ref the effect below moves on
    [placed, view, region, pinned, frame],
  );
  useEffect(() => {
    drawn.current = plan.ids;
    if (plan.waiting === 0) return;
    const next = () => setFrame((count) => count + 1);
    if (typeof requestAnimationFrame === 'function') {
      const request = requestAnimationFrame(next);
      return () => cancelAnimationFrame(request);
    }
    const timer = setTimeout(next, 16);
    return () => clearTimeout(timer);
  }, [plan]);

  const boxes = useMemo(
    () =>
      placed
        .filter(({ id }) => plan.ids.has(id))
        .map(({ position, geometry, decoration }) => {
          const occupant = position.occupiedByTrailerId
            ? trailersById.get(position.occupiedByTrailerId)
            : undefined;
          return (
            <PositionBox
              key={position.id}
              position={position}
              geometry={geometry}
              trailer={occupant}
              trailerSelected={occupant !== undefined && occupant.id === selectedTrailerId}
              trailerBehaviour={trailerBehaviour}
              editing={editing}
              dwellText={occupant ? dwellByTrailer?.get(occupant.id)?.text : undefined}
              dwellState={occupant ? dwellByTrailer?.get(occupant.id)?.state : undefined}
              {...decoration}
            />
          );
        }),
    [placed, plan, trailersById, selectedTrailerId, trailerBehaviour, editing, dwellByTrailer],
  );

  function release(event: PointerEvent<HTMLDivElement>) {
    const wasPinching = gestures.current.pinching;
    gestures.current.release(event, scroll());
    if (wasPinching && !gestures.current.pinching) {
      // The finger left on the canvas pans on from where the pinch left the view.
      gestures.current.rebasePan(applyPinch());
    }
    event.currentTarget.classList.toggle('map-canvas--pinching', gestures.current.pinching);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    onCanvasPointerUp?.(event);
  }

  return (
    <div
      className="map-viewport"
      // A tab stop, so that the map scrolls with the arrow keys; its positions and trailers follow it in tab order.
      tabIndex={0}
      role="region"
      aria-label={MAP_VIEW_LABEL}
      onScroll={() => retakeView.current()}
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
          ref={canvasElement}
          aria-busy={plan.waiting > 0 || undefined}
          onFocus={(event) => setFocusedId(positionIdOf(event.target))}
          onBlur={() => setFocusedId('')}
          style={{ width: canvas.width, height: canvas.height, transform: `scale(${zoom})` }}
          onPointerDown={(event) => {
            // A mouse pans from the bare canvas only; a finger pans from anywhere on
            // it, trailers and spots included (a trailer is dragged by pressing and holding).
            if (editing || (event.target !== event.currentTarget && event.pointerType !== 'touch')) return;
            const capture = gestures.current.press(
              {
                pointerId: event.pointerId,
                pointerType: event.pointerType,
                point: { x: event.clientX, y: event.clientY },
                button: event.button,
              },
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
            if (effect.zoom !== undefined) {
              if (gestures.current.pinching) showPinch(effect.zoom);
              else if (effect.zoom !== zoomRef.current) onZoom(effect.zoom);
            }
            if (effect.scroll) setOffsets(effect.scroll);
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
