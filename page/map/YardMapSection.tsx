// The "Yard Map" section at the top of the Yard tab: heading, legend, layer
// picker, the system owner's settings group, the background and layout
// messages, and the map viewport with the current yard's positions.
//
// The zoom, the settings toggle and (through the session) the map-selected
// trailer live as long as the dashboard: the Yard tab stays mounted while
// other tabs show. Trailer moves and the layout editor plug in through the
// props (trailer block behaviour, per-position decoration, the settings
// group's slots, content after the map).
import { useCallback, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { useCapabilities, useDashboardState, useSession, useYardView } from '../operations/sessionContext';
import { useTrailerDwells } from '../operations/dwell/useTrailerDwells';
import type { Trailer } from '../operations/records';
import { canvasSize, type LayoutDraft, type YardPosition } from './layoutModel';
import { LayerPicker } from './LayerPicker';
import { MapSettings, type ZoomActions } from './MapSettings';
import { MapViewport } from './MapViewport';
import type { PositionBox, TrailerBlockBehaviour } from './PositionBox';
import { fillScreenZoom, fitYardZoom, zoomIn, zoomOut } from './viewMath';
import './map.css';

export interface YardMapSectionProps {
  /** Replaces the default trailer block behaviour (select on press, Enter or Space). */
  trailerBehaviour?: TrailerBlockBehaviour;
  decorate?(position: YardPosition): Partial<React.ComponentProps<typeof PositionBox>>;
  draft?: LayoutDraft;
  layoutMessage?: string;
  settingsLeading?: ReactNode;
  settingsTrailing?: ReactNode;
  /** Between the messages and the map: the add-position panel, editor notices. */
  beforeMap?: ReactNode;
  /** After the map: the drag help line and preview. */
  afterMap?: ReactNode;
  /** Drawn on the canvas above every position (the row toolbar). */
  canvasOverlay?: ReactNode;
}

export function useBackgrounds() {
  const session = useSession();
  return useSyncExternalStore(session.backgrounds.subscribe, session.backgrounds.getState);
}

/** Select the trailer on a primary press or on Enter or Space, for users who may move trailers. */
function useSelectionBehaviour(interactive: boolean): TrailerBlockBehaviour {
  const session = useSession();
  return useMemo(
    () => ({
      interactive,
      onPointerDown(event, trailer: Trailer) {
        if (!interactive || event.button !== 0) return;
        event.stopPropagation();
        event.preventDefault();
        event.currentTarget.focus();
        session.selectMapTrailer(trailer.id);
      },
      onKeyDown(event, trailer: Trailer) {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        session.selectMapTrailer(trailer.id);
      },
    }),
    [interactive, session],
  );
}

export function YardMapSection({
  trailerBehaviour,
  decorate,
  draft,
  layoutMessage = '',
  settingsLeading,
  settingsTrailing,
  beforeMap,
  afterMap,
  canvasOverlay,
}: YardMapSectionProps) {
  const session = useSession();
  const state = useDashboardState();
  const dwellByTrailer = useTrailerDwells();
  const { isSystemOwner, canOperateTrailers } = useCapabilities();
  const { yardPositions, yardTrailers } = useYardView();
  const backgrounds = useBackgrounds();
  const [zoom, setZoom] = useState(1);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const viewport = useRef<HTMLDivElement>(null);
  const editing = state.layoutEditorOpen;

  const canvas = useMemo(() => canvasSize(state.loadedYard), [state.loadedYard]);
  const trailersById = useMemo(
    () => new Map(yardTrailers.map((trailer) => [trailer.id, trailer])),
    [yardTrailers],
  );
  const selection = useSelectionBehaviour(canOperateTrailers && !editing);

  const innerSize = () => ({
    width: viewport.current?.clientWidth ?? 0,
    height: viewport.current?.clientHeight ?? 0,
  });
  const toTopLeft = () => viewport.current?.scrollTo?.({ left: 0, top: 0 });
  const zoomActions: ZoomActions = {
    zoomIn: () => setZoom(zoomIn),
    zoomOut: () => setZoom(zoomOut),
    reset: () => setZoom(1),
    fitYard: () => {
      setZoom(fitYardZoom(innerSize(), canvas));
      toTopLeft();
    },
    fillScreen: () => {
      setZoom(fillScreenZoom(innerSize(), canvas));
      toTopLeft();
    },
  };
  const onZoom = useCallback((next: number) => setZoom(next), []);

  return (
    <section className="dash-panel yard-map" aria-labelledby="yard-map-heading">
      <div className="section-heading">
        <h2 id="yard-map-heading">Yard Map</h2>
        <p>Live trailer locations using the saved yard layout</p>
      </div>
      <ul className="map-legend" aria-label="Legend">
        <li>
          <i className="legend-dot legend-dot--open" /> Open
        </li>
        <li>
          <i className="legend-dot legend-dot--occupied" /> Occupied
        </li>
        <li>
          <i className="legend-dot legend-dot--dock" /> Dock
        </li>
        <li>
          <i className="legend-dwell legend-dwell--warn" aria-hidden="true" /> Past warning limit
        </li>
        <li>
          <i className="legend-dwell legend-dwell--alert" aria-hidden="true">
            !
          </i>{' '}
          Past alert limit
        </li>
      </ul>
      <LayerPicker
        state={backgrounds}
        isSystemOwner={isSystemOwner}
        locked={backgrounds.uploading || state.switching || state.positionsLoading}
        onPick={(layer) => session.backgrounds.pickLayer(layer)}
      />
      {isSystemOwner && (
        <MapSettings
          zoom={zoom}
          zoomActions={zoomActions}
          backgrounds={backgrounds}
          fit={state.effectiveFit}
          switching={state.switching}
          open={settingsOpen}
          onToggle={() => setSettingsOpen((open) => !open)}
          editing={editing}
          onUpload={(file) => void session.backgrounds.upload(file)}
          onFit={(fit) => void session.backgrounds.saveFit(fit)}
          onRemove={() => void session.backgrounds.remove()}
          leading={settingsLeading}
          trailing={settingsTrailing}
        />
      )}
      {backgrounds.message && (
        <p className="map-message" role="status">
          {backgrounds.message}
        </p>
      )}
      {layoutMessage && (
        <p className="map-message" role="status">
          {layoutMessage}
        </p>
      )}
      {beforeMap}
      {/* Laid over the map's corner, so a reload after every trailer change does not push the map down and back. */}
      {state.positionsLoading && (
        <p className="muted-line map-loading-line" role="status">
          <span>Loading positions...</span>
        </p>
      )}
      <MapViewport
        ref={viewport}
        canvas={canvas}
        zoom={zoom}
        onZoom={onZoom}
        image={backgrounds.shownImage}
        fit={state.effectiveFit}
        positions={yardPositions}
        trailersById={trailersById}
        selectedTrailerId={state.mapSelectedTrailerId}
        trailerBehaviour={trailerBehaviour ?? selection}
        draft={draft}
        editing={editing}
        decorate={decorate}
        dwellByTrailer={dwellByTrailer}
      >
        {canvasOverlay}
      </MapViewport>
      {afterMap}
    </section>
  );
}
