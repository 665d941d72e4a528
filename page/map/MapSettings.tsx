// The map settings group, shown to the system owner: the narrow-screen
// toggle, the background file button with the upload's progress, the fit
// buttons, the zoom controls, "Remove Background", and the editor's
// controls that the layout editor slots in. Users of other roles get no
// zoom buttons: they zoom by pinching.
import { useRef, type ReactNode } from 'react';
import type { BackgroundFit } from './layoutModel';
import { zoomPercent } from './viewMath';
import type { BackgroundsState } from './yardBackgrounds';

const FITS: Array<{ fit: BackgroundFit; label: string }> = [
  { fit: 'cover', label: 'Cover' },
  { fit: 'contain', label: 'Contain' },
  { fit: 'stretch', label: 'Stretch' },
];

export interface ZoomActions {
  zoomIn(): void;
  zoomOut(): void;
  reset(): void;
  fitYard(): void;
  fillScreen(): void;
}

export function ZoomControls({ zoom, actions }: { zoom: number; actions: ZoomActions }) {
  return (
    <div className="zoom-controls" role="group" aria-label="Zoom">
      <button type="button" className="button button--map" aria-label="Zoom out" onClick={actions.zoomOut}>
        −
      </button>
      <span className="zoom-percent" aria-live="polite">
        {zoomPercent(zoom)}
      </span>
      <button type="button" className="button button--map" aria-label="Zoom in" onClick={actions.zoomIn}>
        +
      </button>
      <button type="button" className="button button--map" onClick={actions.reset}>
        Reset
      </button>
      <button type="button" className="button button--map" onClick={actions.fitYard}>
        Fit Yard
      </button>
      <button type="button" className="button button--map" onClick={actions.fillScreen}>
        Fill Screen
      </button>
    </div>
  );
}

export interface MapSettingsProps {
  zoom: number;
  zoomActions: ZoomActions;
  backgrounds: BackgroundsState;
  fit: BackgroundFit;
  switching: boolean;
  open: boolean;
  onToggle(): void;
  editing: boolean;
  onUpload(file: File | undefined): void;
  onFit(fit: BackgroundFit): void;
  onRemove(): void;
  /** Before the background button: the built-in layout install. */
  leading?: ReactNode;
  /** After "Remove Background": the editor's buttons and "Edit Yard Layout". */
  trailing?: ReactNode;
}

export function MapSettings({
  zoom,
  zoomActions,
  backgrounds,
  fit,
  switching,
  open,
  onToggle,
  editing,
  onUpload,
  onFit,
  onRemove,
  leading,
  trailing,
}: MapSettingsProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  const { uploading, uploadProgress, shownImage, savingFit } = backgrounds;
  const unfolded = open || editing;
  return (
    <div className={`map-settings${unfolded ? ' map-settings--open' : ''}`}>
      <button
        type="button"
        className="button button--map map-settings-toggle"
        aria-expanded={unfolded}
        disabled={editing}
        onClick={onToggle}
      >
        {editing ? 'Editing Yard Layout' : open ? 'Hide Map Settings' : 'Map Settings'}
      </button>
      <div className="map-settings-fold">{leading}</div>
      <div className="map-settings-fold">
        <button
          type="button"
          className="button button--violet"
          disabled={uploading}
          onClick={() => fileInput.current?.click()}
        >
          {uploading ? 'Uploading...' : shownImage ? 'Replace Background' : 'Add Background'}
        </button>
        <input
          ref={fileInput}
          type="file"
          accept="image/*"
          hidden
          aria-label="Background image file"
          disabled={uploading}
          onChange={(event) => {
            const file = event.target.files?.[0];
            // Reset, so that choosing the same file again uploads it again.
            event.target.value = '';
            onUpload(file);
          }}
        />
        {uploading && uploadProgress !== null && (
          <span className="upload-progress">
            <progress max={1} value={uploadProgress} aria-label="Upload progress" />
            {zoomPercent(uploadProgress)}
          </span>
        )}
      </div>
      {shownImage && (
        <div className="map-settings-fold fit-buttons" role="group" aria-label="Background fit">
          {FITS.map(({ fit: option, label }) => (
            <button
              key={option}
              type="button"
              className={`button button--map${fit === option ? ' button--chosen' : ''}`}
              aria-pressed={fit === option}
              disabled={savingFit || switching || uploading}
              onClick={() => onFit(option)}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      <ZoomControls zoom={zoom} actions={zoomActions} />
      {shownImage && (
        <div className="map-settings-fold">
          <button type="button" className="button button--slate" disabled={uploading} onClick={onRemove}>
            Remove Background
          </button>
        </div>
      )}
      {trailing && <div className="map-settings-fold">{trailing}</div>}
    </div>
  );
}
