// The background layers of the shown yard: downloading each offered layer's
// image into an object URL, the managed aerial flag, the shown layer and
// image, the layer picker, upload, removal and the fit buttons. Plain state
// with subscribers (the map section reads it through useSyncExternalStore);
// the dashboard session owns one and the layout loader drives its loads.
//
// Invariants:
// - Every object URL made here is in the registry until it is released. A
//   table that is replaced (by a newer load, an upload or a removal) releases
//   the URLs it no longer holds, and `dispose` releases them all, so a day of
//   refreshes does not keep every downloaded image in memory.
// - A load's table is applied only by the load that made it (the loader's
//   generation guard); an overtaken load releases what it downloaded.
// - `uploading` covers upload and removal alike and blocks both, the picker,
//   the fit buttons and the yard drop-down.
import {
  chooseShownLayer,
  fileRefusal,
  isLayerId,
  LAYER_METADATA_KEY,
  layerChoiceKey,
  layerInfo,
  layerObjectPath,
  NO_IMAGES,
  offeredLayers,
  withBuiltInAerial,
  type LayerId,
  type LayerImages,
} from './backgroundLayers';
import type { LayoutBackgrounds } from './layoutLoader';
import type { BackgroundFit } from './layoutModel';
import { errorText } from '../shell/errorText';
import type { Yard } from '../operations/records';

/** The file storage operations the layers need; failures carry a storage error `code`. */
export interface BackgroundStorage {
  download(path: string): Promise<Blob>;
  customMetadata(path: string): Promise<Record<string, string>>;
  /** Uploads the file; `onProgress` gets the fraction sent (0 to 1) when the transport reports it. */
  upload(
    path: string,
    file: Blob,
    contentType: string,
    customMetadata: Record<string, string>,
    onProgress?: (fraction: number) => void,
  ): Promise<void>;
  remove(path: string): Promise<void>;
}

export const OBJECT_NOT_FOUND = 'storage/object-not-found';

const notFound = () =>
  Promise.reject(Object.assign(new Error('No file storage.'), { code: OBJECT_NOT_FOUND }));

/** Storage that holds nothing: every layer is empty. */
export const noBackgroundStorage: BackgroundStorage = {
  download: notFound,
  customMetadata: notFound,
  upload: () => Promise.reject(new Error('No file storage.')),
  remove: notFound,
};

/** What the layers need from the dashboard session. */
export interface BackgroundsHost {
  organizationId(): string;
  currentYardId(): string;
  /** The role recorded at sign-in. */
  role(): string;
  isSystemOwner(): boolean;
  switching(): boolean;
  effectiveFit(): BackgroundFit;
  setEffectiveFit(fit: BackgroundFit): void;
  /** Sets `backgroundFit` on the loaded yard record. */
  keepSavedFit(fit: BackgroundFit): void;
  saveFit(yardId: string, fit: BackgroundFit): Promise<unknown>;
  setLock(lock: 'backgroundUpload' | 'fitSave', on: boolean): void;
  confirm(text: string): boolean;
}

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface BackgroundsState {
  offered: LayerId[];
  images: LayerImages;
  managedAerial: boolean;
  shownLayer: LayerId;
  /** Object URL (or the built-in image's URL) drawn on the canvas; '' for the grid. */
  shownImage: string;
  uploading: boolean;
  /** Fraction of the upload sent, while one runs and the transport reports it. */
  uploadProgress: number | null;
  savingFit: boolean;
  /** The background message slot. */
  message: string;
}

function codeOf(error: unknown): string {
  return typeof error === 'object' && error !== null && typeof (error as { code?: unknown }).code === 'string'
    ? (error as { code: string }).code
    : '';
}

const INITIAL: BackgroundsState = {
  offered: ['clean'],
  images: NO_IMAGES,
  managedAerial: false,
  shownLayer: 'clean',
  shownImage: '',
  uploading: false,
  uploadProgress: null,
  savingFit: false,
  message: '',
};

export class YardBackgrounds implements LayoutBackgrounds {
  private current: BackgroundsState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly registry = new Set<string>();
  /** The table of the load in progress, until `apply` takes it. */
  private pending: { images: LayerImages; managedAerial: boolean } | null = null;
  /** Counts the starts and ends of the user's uploads and removals; a quiet load that saw one change is stale. */
  private edits = 0;
  /** A quiet load was overtaken by the user's own upload or removal: its apply keeps the table as it is. */
  private keepTable = false;
  /** The yard whose layers the table holds. */
  private tableYard = '';

  constructor(
    private readonly storage: BackgroundStorage,
    private readonly host: BackgroundsHost,
    private readonly builtInAerialUrl: string,
    private readonly urls: ObjectUrls = {
      create: (blob) => URL.createObjectURL(blob),
      revoke: (url) => URL.revokeObjectURL(url),
    },
    private readonly store: () => KeyValueStore | null = () => globalThis.localStorage ?? null,
  ) {}

  // ---- store ----

  readonly getState = (): BackgroundsState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<BackgroundsState>): void {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener();
  }

  setMessage(message: string): void {
    if (this.current.message !== message) this.set({ message });
  }

  // ---- object URLs ----

  private makeUrl(blob: Blob): string {
    const url = this.urls.create(blob);
    this.registry.add(url);
    return url;
  }

  private release(url: string): void {
    if (this.registry.delete(url)) this.urls.revoke(url);
  }

  /** Releases the URLs of `old` that `next` no longer holds. */
  private releaseReplaced(old: LayerImages, next: LayerImages): void {
    const kept = new Set(Object.values(next));
    for (const url of Object.values(old)) if (url && !kept.has(url)) this.release(url);
  }

  /** Stores a new table and shown image, releasing what the old table held. */
  private setTable(images: LayerImages, patch: Partial<BackgroundsState> = {}): void {
    const old = this.current.images;
    this.set({ images, ...patch });
    this.releaseReplaced(old, images);
  }

  // ---- per-device choice ----

  private readChoice(organizationId: string, yardId: string): string | null {
    try {
      return this.store()?.getItem(layerChoiceKey(organizationId, yardId)) ?? null;
    } catch {
      return null;
    }
  }

  private writeChoice(organizationId: string, yardId: string, layer: LayerId): void {
    try {
      this.store()?.setItem(layerChoiceKey(organizationId, yardId), layer);
    } catch {
      // A device that cannot keep the choice still shows the layer.
    }
  }

  // ---- loading (driven by the layout loader) ----

  async load(organizationId: string, yardId: string, isLatest: () => boolean, quiet = false): Promise<void> {
    const edits = this.edits;
    const offered = offeredLayers(this.host.role());
    const images: LayerImages = { ...NO_IMAGES };
    await Promise.all(
      offered.map(async (layer) => {
        try {
          const blob = await this.storage.download(layerObjectPath(organizationId, yardId, layer));
          images[layer] = this.makeUrl(blob);
        } catch (error) {
          if (codeOf(error) !== OBJECT_NOT_FOUND)
            console.error('Unable to load background layer', layer, error);
        }
      }),
    );
    let managedAerial = false;
    if (images.aerial) {
      try {
        const metadata = await this.storage.customMetadata(layerObjectPath(organizationId, yardId, 'aerial'));
        managedAerial = metadata[LAYER_METADATA_KEY] === 'aerial';
      } catch {
        managedAerial = false;
      }
    }
    if (!isLatest()) {
      for (const url of Object.values(images)) if (url) this.release(url);
      return;
    }
    if (this.pending) this.releaseReplaced(this.pending.images, NO_IMAGES);
    this.pending = null;
    // An upload or removal ran meanwhile: what was downloaded may predate it, and the table already shows it.
    this.keepTable = quiet && (edits !== this.edits || this.current.uploading);
    if (this.keepTable) {
      for (const url of Object.values(images)) if (url) this.release(url);
      return;
    }
    this.pending = { images, managedAerial };
    if (this.current.offered.join() !== offered.join()) this.set({ offered });
  }

  apply(organizationId: string, yardId: string, yard: Yard | null, quiet = false): void {
    if (quiet && this.keepTable) {
      this.keepTable = false;
      return;
    }
    const loaded = this.pending ?? { images: NO_IMAGES, managedAerial: false };
    this.pending = null;
    const sameYard = quiet && this.tableYard === yardId;
    this.tableYard = yardId;
    const offered = offeredLayers(this.host.role());
    const images = withBuiltInAerial(
      loaded.images,
      offered,
      loaded.managedAerial,
      yard?.mapPreset,
      this.builtInAerialUrl,
    );
    // A live re-read of the same yard keeps the layer the user is looking at (or about to upload to).
    const keepShown =
      sameYard &&
      offered.includes(this.current.shownLayer) &&
      (Boolean(images[this.current.shownLayer]) || this.host.isSystemOwner());
    const shownLayer = keepShown
      ? this.current.shownLayer
      : chooseShownLayer(this.readChoice(organizationId, yardId), offered, images);
    this.setTable(images, {
      offered,
      managedAerial: loaded.managedAerial,
      shownLayer,
      shownImage: images[shownLayer],
    });
  }

  clear(): void {
    if (this.pending) this.releaseReplaced(this.pending.images, NO_IMAGES);
    this.pending = null;
    this.keepTable = false;
    this.tableYard = '';
    this.setTable(NO_IMAGES, { shownImage: '', managedAerial: false });
  }

  /** Signed out: the table is emptied and the messages go; per-device choices stay. */
  reset(): void {
    this.clear();
    this.set({ message: '', offered: ['clean'], shownLayer: 'clean' });
  }

  /** The dashboard is torn down: every object URL is released. */
  dispose(): void {
    for (const url of [...this.registry]) this.release(url);
    this.pending = null;
    this.current = { ...this.current, images: NO_IMAGES, shownImage: '' };
  }

  // ---- the picker ----

  pickLayer(id: string): void {
    if (!isLayerId(id)) return;
    const state = this.current;
    if (!state.offered.includes(id) || state.uploading || this.host.switching()) return;
    const image = state.images[id];
    if (!this.host.isSystemOwner() && !image) return;
    this.set({
      shownLayer: id,
      shownImage: image,
      message: image ? '' : 'This layer has no image yet. Upload an image for this layer.',
    });
    const organizationId = this.host.organizationId();
    const yardId = this.host.currentYardId();
    if (organizationId && yardId) this.writeChoice(organizationId, yardId, id);
  }

  // ---- upload and removal ----

  async upload(file: File | null | undefined): Promise<void> {
    if (!file || this.current.uploading) return;
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can change the yard background image.');
      return;
    }
    const refusal = fileRefusal(file);
    if (refusal) {
      this.setMessage(refusal);
      return;
    }
    const organizationId = this.host.organizationId();
    const yardId = this.host.currentYardId();
    if (!organizationId || !yardId) {
      this.setMessage('Unable to determine the current yard.');
      return;
    }
    const layer = this.current.shownLayer;
    const path = layerObjectPath(organizationId, yardId, layer);
    this.set({ uploading: true, uploadProgress: 0, message: '' });
    this.host.setLock('backgroundUpload', true);
    this.edits += 1;
    try {
      await this.storage.upload(path, file, file.type, { [LAYER_METADATA_KEY]: layer }, (fraction) =>
        this.set({ uploadProgress: Math.min(1, Math.max(0, fraction)) }),
      );
      const url = this.makeUrl(await this.storage.download(path));
      if (this.host.currentYardId() === yardId) {
        const images = { ...this.current.images, [layer]: url };
        const shown = this.current.shownLayer === layer ? { shownImage: url } : {};
        this.setTable(images, { ...shown, managedAerial: layer === 'aerial' || this.current.managedAerial });
      } else {
        this.release(url);
      }
      this.writeChoice(organizationId, yardId, layer);
      this.setMessage('Selected background layer uploaded successfully.');
    } catch (error) {
      console.error('Upload yard background error:', error);
      this.setMessage(errorText(error, 'Unable to upload the yard background image.'));
    } finally {
      this.edits += 1;
      this.set({ uploading: false, uploadProgress: null });
      this.host.setLock('backgroundUpload', false);
    }
  }

  async remove(): Promise<void> {
    if (this.current.uploading) return;
    if (!this.host.isSystemOwner()) {
      this.setMessage('Only the System Owner can remove the yard background image.');
      return;
    }
    const organizationId = this.host.organizationId();
    const yardId = this.host.currentYardId();
    if (!organizationId || !yardId) {
      this.setMessage('Unable to determine the current yard.');
      return;
    }
    const layer = this.current.shownLayer;
    const label = layerInfo(layer).label;
    if (!this.host.confirm(`Remove only the ${label} image? Other layers and yard positions stay unchanged.`))
      return;
    this.set({ uploading: true, message: '' });
    this.host.setLock('backgroundUpload', true);
    this.edits += 1;
    const emptied = () => this.setTable({ ...this.current.images, [layer]: '' }, { shownImage: '' });
    try {
      await this.storage.remove(layerObjectPath(organizationId, yardId, layer));
      emptied();
      this.setMessage('Yard background image removed.');
    } catch (error) {
      if (codeOf(error) === OBJECT_NOT_FOUND) {
        emptied();
        this.setMessage('There is no yard background image to remove.');
      } else {
        console.error('Delete yard background error:', error);
        this.setMessage(errorText(error, 'Unable to remove the yard background image.'));
      }
    } finally {
      this.edits += 1;
      this.set({ uploading: false });
      this.host.setLock('backgroundUpload', false);
    }
  }

  // ---- fit ----

  async saveFit(fit: BackgroundFit): Promise<void> {
    const yardId = this.host.currentYardId();
    if (!this.host.isSystemOwner() || this.current.savingFit || !yardId) return;
    const before = this.host.effectiveFit();
    this.set({ savingFit: true });
    this.host.setLock('fitSave', true);
    this.host.setEffectiveFit(fit);
    this.setMessage('Saving background fit...');
    try {
      await this.host.saveFit(yardId, fit);
      if (this.host.currentYardId() === yardId) {
        this.host.keepSavedFit(fit);
        this.setMessage('Background fit saved for this yard.');
      }
    } catch (error) {
      if (this.host.currentYardId() === yardId) {
        console.error(error);
        this.host.setEffectiveFit(before);
        this.setMessage(errorText(error, 'Unable to save background fit.'));
      }
    } finally {
      this.set({ savingFit: false });
      this.host.setLock('fitSave', false);
    }
  }
}
