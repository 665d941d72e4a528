// Background layers: the fixed layer table, which layers a role is offered,
// where each layer's image is stored, the built-in aerial rule, the choice of
// the shown layer and the checks on a chosen file. Plain functions; the
// downloads, uploads and object URLs are in yardBackgrounds.ts.
import { BUILT_IN_LAYOUT_PRESET } from './layoutModel';
import { normalizeRole } from '../operations/roles';

export type LayerId = 'aerial' | 'clean' | 'blueprint';

export interface LayerInfo {
  id: LayerId;
  label: string;
  /** File name of the layer's object under the yard's background folder. */
  fileName: string;
  /** Normalized roles offered the layer; null: every role. */
  roles: readonly string[] | null;
}

/** In table order, which is also the order of the picker and of the fallback choice. */
export const LAYERS: readonly LayerInfo[] = [
  { id: 'aerial', label: '1 - Aerial', fileName: 'yard-background', roles: ['admin', 'system_owner'] },
  { id: 'clean', label: '2 - Map', fileName: 'yard-background-clean', roles: null },
  {
    id: 'blueprint',
    label: '3 - Blueprint',
    fileName: 'yard-background-blueprint',
    roles: ['admin', 'system_owner', 'switcher_driver'],
  },
];

/** Object metadata key that marks a managed image with its layer id. */
export const LAYER_METADATA_KEY = 'yardBackgroundLayer';

/** Uploaded images must be smaller than this many bytes (10 MiB). */
export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

/** Layer id to an object URL of its image, or '' when it has none. */
export type LayerImages = Record<LayerId, string>;

export const NO_IMAGES: LayerImages = { aerial: '', clean: '', blueprint: '' };

export function layerInfo(id: string): LayerInfo {
  const found = LAYERS.find((layer) => layer.id === id);
  if (!found) throw new Error('Unknown yard background layer.');
  return found;
}

export function isLayerId(id: string): id is LayerId {
  return LAYERS.some((layer) => layer.id === id);
}

/** The layers a role may see, in table order. */
export function offeredLayers(role: string | null | undefined): LayerId[] {
  const normalized = normalizeRole(role);
  return LAYERS.filter((layer) => layer.roles === null || layer.roles.includes(normalized)).map(
    (layer) => layer.id,
  );
}

export function layerObjectPath(organizationId: string, yardId: string, layer: LayerId): string {
  return `organizations/${organizationId}/yards/${yardId}/background/${layerInfo(layer).fileName}`;
}

/** Local storage key of this device's layer choice for one yard. */
export function layerChoiceKey(organizationId: string, yardId: string): string {
  return `trellik:background-layer:${organizationId}:${yardId}`;
}

/**
 * The built-in aerial image stands in for the aerial layer of a yard that
 * carries the built-in layout, unless a managed aerial image was uploaded.
 */
export function withBuiltInAerial(
  images: LayerImages,
  offered: readonly LayerId[],
  managedAerial: boolean,
  mapPreset: string | undefined,
  builtInAerialUrl: string,
): LayerImages {
  if (!offered.includes('aerial') || managedAerial || mapPreset !== BUILT_IN_LAYOUT_PRESET) return images;
  return { ...images, aerial: builtInAerialUrl };
}

/**
 * The layer to show: the preferred one if offered and it has an image, else
 * the first offered layer with an image, else the first offered layer.
 */
export function chooseShownLayer(
  preferred: string | null | undefined,
  offered: readonly LayerId[],
  images: LayerImages,
): LayerId {
  const wanted = preferred || 'aerial';
  const preferredLayer = offered.find((layer) => layer === wanted);
  if (preferredLayer && images[preferredLayer]) return preferredLayer;
  return offered.find((layer) => images[layer]) ?? offered[0] ?? 'clean';
}

/** Why a chosen file cannot be uploaded, or '' when it can. */
export function fileRefusal(file: { type: string; size: number }): string {
  if (!file.type.startsWith('image/')) return 'Please choose an image file.';
  if (file.size >= MAX_IMAGE_BYTES) return 'The yard background image must be smaller than 10 MB.';
  if (file.size === 0) return 'The chosen image file is empty.';
  return '';
}
