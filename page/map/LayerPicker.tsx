// The background layer picker, shown to every role: the layers the role is
// offered, those without an image marked (and, for anyone but the system
// owner, not selectable), with the lines under it.
import { LAYERS } from './backgroundLayers';
import type { BackgroundsState } from './yardBackgrounds';

export interface LayerPickerProps {
  state: BackgroundsState;
  isSystemOwner: boolean;
  locked: boolean;
  onPick(layer: string): void;
}

export function LayerPicker({ state, isSystemOwner, locked, onPick }: LayerPickerProps) {
  const offered = LAYERS.filter((layer) => state.offered.includes(layer.id));
  return (
    <div className="layer-picker">
      <label className="layer-picker-label">
        {'Background layer '}
        <select value={state.shownLayer} disabled={locked} onChange={(event) => onPick(event.target.value)}>
          {offered.map((layer) => {
            const hasImage = Boolean(state.images[layer.id]);
            return (
              <option key={layer.id} value={layer.id} disabled={!isSystemOwner && !hasImage}>
                {layer.label}
                {hasImage ? '' : ' - not added yet'}
              </option>
            );
          })}
        </select>
      </label>
      {!state.shownImage && <p className="muted-line">No image has been added for this layer yet.</p>}
      {isSystemOwner && (
        <p className="muted-line map-hint">
          Select a layer, then Add/Replace Background. Use the same crop and alignment for all three images.
        </p>
      )}
    </div>
  );
}
