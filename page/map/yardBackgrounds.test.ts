import { describe, expect, it, vi } from 'vitest';
import type { Yard } from '../operations/records';
import type { LayerId } from './backgroundLayers';
import type { BackgroundFit } from './layoutModel';
import { countedUrls, fakeStorage, image, storageError } from './testing/fakeStorage';
import { YardBackgrounds, type BackgroundsHost, type KeyValueStore } from './yardBackgrounds';

const ORG = 'o1';
const YARD = 'y1';
const path = (file: string, yard = YARD) => `organizations/${ORG}/yards/${yard}/background/${file}`;
const BUILT_IN = '/assets/larkfield.png';

function yardRecord(extra: Partial<Yard> = {}): Yard {
  return {
    id: YARD,
    organizationId: ORG,
    name: 'Main',
    address: '',
    mapAddress: '',
    isPrimary: true,
    active: true,
    backgroundFit: '',
    mapPreset: '',
    mapCanvasWidth: undefined,
    mapCanvasHeight: undefined,
    ...extra,
  };
}

function memoryStore(
  entries: Record<string, string> = {},
): KeyValueStore & { entries: Record<string, string> } {
  return {
    entries,
    getItem: (key) => entries[key] ?? null,
    setItem: (key, value) => {
      entries[key] = value;
    },
  };
}

/** A layers object over fake storage, with a host that plays the dashboard. */
function setUp(
  role = 'system_owner',
  files: Parameters<typeof fakeStorage>[0] = {},
  stored: Record<string, string> = {},
) {
  const storage = fakeStorage(files);
  const urls = countedUrls();
  const store = memoryStore(stored);
  const dashboard = {
    yardId: YARD,
    fit: 'contain' as BackgroundFit,
    savedFit: '' as string,
    locks: [] as string[],
    confirmAnswer: true,
    confirmed: [] as string[],
    saveFit: vi.fn(async (_yardId: string, _fit: BackgroundFit): Promise<unknown> => null),
  };
  const host: BackgroundsHost = {
    organizationId: () => ORG,
    currentYardId: () => dashboard.yardId,
    role: () => role,
    isSystemOwner: () => role === 'system_owner',
    switching: () => false,
    effectiveFit: () => dashboard.fit,
    setEffectiveFit: (fit) => {
      dashboard.fit = fit;
    },
    keepSavedFit: (fit) => {
      dashboard.savedFit = fit;
    },
    saveFit: (yardId, fit) => dashboard.saveFit(yardId, fit),
    setLock: (lock, on) => dashboard.locks.push(`${lock} ${on}`),
    confirm: (text) => {
      dashboard.confirmed.push(text);
      return dashboard.confirmAnswer;
    },
  };
  const layers = new YardBackgrounds(storage, host, BUILT_IN, urls, () => store);
  const load = async (yard: Yard | null = yardRecord()) => {
    await layers.load(ORG, YARD, () => true);
    layers.apply(ORG, YARD, yard);
  };
  return { storage, urls, store, dashboard, layers, load };
}

const png = (layer: LayerId) => ({ blob: image(layer), metadata: { yardBackgroundLayer: layer } });

describe('loading the layers', () => {
  it('downloads only the layers the role is offered', async () => {
    const { storage, layers, load } = setUp('driver', { [path('yard-background-clean')]: png('clean') });
    await load();
    expect(storage.journal).toEqual([`download ${path('yard-background-clean')}`]);
    expect(layers.getState()).toMatchObject({
      offered: ['clean'],
      shownLayer: 'clean',
      shownImage: 'blob:1',
    });
  });

  it('leaves missing layers empty without logging, logs other failures, and still shows what loaded', async () => {
    const { storage, layers, load } = setUp('admin', {
      [path('yard-background-blueprint')]: png('blueprint'),
    });
    storage.failures.set(path('yard-background-clean'), storageError('storage/unauthorized'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await load();
    expect(logged).toHaveBeenCalledTimes(1);
    expect(logged.mock.calls[0].slice(0, 2)).toEqual(['Unable to load background layer', 'clean']);
    expect(layers.getState()).toMatchObject({
      images: { aerial: '', clean: '', blueprint: 'blob:1' },
      shownLayer: 'blueprint',
    });
    logged.mockRestore();
  });

  it.each([
    [
      'a yard with the built-in layout shows the built-in image on the aerial layer',
      {},
      'larkfield-2025-v1',
      BUILT_IN,
    ],
    [
      'an unmarked aerial object does not beat the built-in image',
      { [path('yard-background')]: { blob: image(), metadata: {} } },
      'larkfield-2025-v1',
      BUILT_IN,
    ],
    [
      'a managed aerial image wins over the built-in one',
      { [path('yard-background')]: png('aerial') },
      'larkfield-2025-v1',
      'blob:1',
    ],
    [
      'another yard shows its own aerial object',
      { [path('yard-background')]: { blob: image(), metadata: {} } },
      '',
      'blob:1',
    ],
  ])('%s', async (_name, files, mapPreset, aerial) => {
    const { layers, load } = setUp('admin', files);
    await load(yardRecord({ mapPreset }));
    expect(layers.getState()).toMatchObject({ shownLayer: 'aerial', shownImage: aerial });
  });

  it('starts from this device’s stored choice for the yard', async () => {
    const { layers, load } = setUp(
      'system_owner',
      { [path('yard-background')]: png('aerial'), [path('yard-background-blueprint')]: png('blueprint') },
      { 'trellik:background-layer:o1:y1': 'blueprint' },
    );
    await load();
    expect(layers.getState().shownLayer).toBe('blueprint');
  });

  it('releases the object URLs a newer load replaces, those of an overtaken load, and all at tear-down', async () => {
    const files = {
      [path('yard-background-clean')]: png('clean'),
      [path('yard-background-blueprint')]: png('blueprint'),
    };
    const { urls, layers, load } = setUp('switcher_driver', files);
    await load();
    expect([...urls.live]).toHaveLength(2);
    await load();
    expect([...urls.live].sort()).toEqual(['blob:3', 'blob:4']);
    await layers.load(ORG, YARD, () => false);
    expect([...urls.live]).toHaveLength(2);
    layers.dispose();
    expect(urls.live.size).toBe(0);
  });
});

describe('picking a layer', () => {
  it.each([
    [
      'the system owner may pick an empty layer and is told to upload',
      'system_owner',
      'blueprint',
      'blueprint',
      'This layer has no image yet. Upload an image for this layer.',
    ],
    ['others cannot pick an empty layer', 'admin', 'blueprint', 'clean', ''],
    ['nobody picks a layer they are not offered', 'switcher_driver', 'aerial', 'clean', ''],
  ])('%s', async (_name, role, pick, shown, message) => {
    const { layers, store, load } = setUp(role, { [path('yard-background-clean')]: png('clean') });
    await load();
    layers.pickLayer(pick);
    expect(layers.getState()).toMatchObject({ shownLayer: shown, message });
    expect(store.entries['trellik:background-layer:o1:y1']).toBe(shown === pick ? pick : undefined);
  });
});

describe('a live re-read of the same yard', () => {
  const file = () => new File([new Uint8Array(10)], 'yard.png', { type: 'image/png' });

  it('keeps the layer the system owner picked, even one still without an image', async () => {
    const { layers, load } = setUp('system_owner', { [path('yard-background')]: png('aerial') });
    await load();
    layers.pickLayer('clean');
    await layers.load(ORG, YARD, () => true, true);
    layers.apply(ORG, YARD, yardRecord(), true);
    expect(layers.getState()).toMatchObject({ shownLayer: 'clean', shownImage: '' });
  });

  it('yields to an upload that ran while it downloaded: the uploaded image stays', async () => {
    const { storage, layers, load } = setUp('system_owner', { [path('yard-background')]: png('aerial') });
    await load();
    layers.pickLayer('clean');
    // The re-read downloads before the upload lands and finishes after it.
    const reread = layers.load(ORG, YARD, () => true, true);
    await layers.upload(file());
    await reread;
    layers.apply(ORG, YARD, yardRecord(), true);
    expect(storage.files.has(path('yard-background-clean'))).toBe(true);
    expect(layers.getState().images.clean).not.toBe('');
    expect(layers.getState()).toMatchObject({ shownLayer: 'clean' });
  });
});

describe('uploading', () => {
  const file = (size: number, type = 'image/png') => new File([new Uint8Array(size)], 'yard.png', { type });

  it('stores the file on the shown layer with its mark, shows it and remembers the layer', async () => {
    const { storage, layers, store, dashboard, load } = setUp();
    await load();
    layers.pickLayer('blueprint');
    const progress: Array<number | null> = [];
    layers.subscribe(() => progress.push(layers.getState().uploadProgress));
    await layers.upload(file(10));
    expect(storage.files.get(path('yard-background-blueprint'))?.metadata).toEqual({
      yardBackgroundLayer: 'blueprint',
    });
    expect(layers.getState()).toMatchObject({
      shownLayer: 'blueprint',
      shownImage: 'blob:1',
      uploading: false,
      message: 'Selected background layer uploaded successfully.',
    });
    expect(progress).toEqual(expect.arrayContaining([0, 0.5, 1, null]));
    expect(store.entries['trellik:background-layer:o1:y1']).toBe('blueprint');
    expect(dashboard.locks).toEqual(['backgroundUpload true', 'backgroundUpload false']);
  });

  it.each([
    ['a file that is not an image', 'application/pdf', 10, 'system_owner', 'Please choose an image file.'],
    ['an empty file', 'image/png', 0, 'system_owner', 'The chosen image file is empty.'],
    [
      'anyone but the system owner',
      'image/png',
      10,
      'admin',
      'Only the System Owner can change the yard background image.',
    ],
  ])('refuses %s before sending anything', async (_name, type, size, role, message) => {
    const { storage, layers, load } = setUp(role);
    await load();
    storage.journal.length = 0;
    await layers.upload(file(size, type));
    expect(storage.journal).toEqual([]);
    expect(layers.getState().message).toBe(message);
  });

  it('shows the backend’s refusal and keeps the table as it was', async () => {
    const { storage, layers, load } = setUp('system_owner', {
      [path('yard-background-clean')]: png('clean'),
    });
    await load();
    layers.pickLayer('clean');
    storage.failures.set(
      path('yard-background-clean'),
      storageError('storage/unknown', 'Only image files can be stored.'),
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await layers.upload(file(10));
    expect(layers.getState()).toMatchObject({
      shownImage: 'blob:1',
      message: 'Only image files can be stored.',
      uploading: false,
    });
    storage.failures.set(path('yard-background-clean'), storageError('storage/unknown'));
    await layers.upload(file(10));
    expect(layers.getState().message).toBe('Unable to upload the yard background image.');
  });
});

describe('removing', () => {
  it('asks first, names the layer, and declining changes nothing', async () => {
    const { storage, layers, dashboard, load } = setUp('system_owner', {
      [path('yard-background-clean')]: png('clean'),
    });
    await load();
    dashboard.confirmAnswer = false;
    await layers.remove();
    expect(dashboard.confirmed).toEqual([
      'Remove only the 2 - Map image? Other layers and yard positions stay unchanged.',
    ]);
    expect(storage.files.size).toBe(1);
    expect(layers.getState().shownImage).toBe('blob:1');
  });

  it.each([
    ['removes the image', undefined, '', 'Yard background image removed.'],
    [
      'takes a missing object as removed',
      storageError('storage/object-not-found'),
      '',
      'There is no yard background image to remove.',
    ],
    [
      'keeps the image on any other failure',
      storageError('storage/unauthorized', 'Permission denied.'),
      'blob:1',
      'Permission denied.',
    ],
  ])('%s', async (_name, failure, shownImage, message) => {
    const { storage, urls, layers, load } = setUp('system_owner', {
      [path('yard-background-clean')]: png('clean'),
    });
    await load();
    if (failure) storage.failures.set(path('yard-background-clean'), failure);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await layers.remove();
    expect(layers.getState()).toMatchObject({ shownImage, message, uploading: false });
    expect(urls.live.has('blob:1')).toBe(shownImage !== '');
  });

  it('on the built-in image answers that there is nothing to remove', async () => {
    const { layers, load } = setUp('system_owner');
    await load(yardRecord({ mapPreset: 'larkfield-2025-v1' }));
    await layers.remove();
    expect(layers.getState()).toMatchObject({
      shownImage: '',
      message: 'There is no yard background image to remove.',
    });
  });
});

describe('saving the fit', () => {
  it('shows the fit at once and keeps it once saved', async () => {
    const { layers, dashboard } = setUp();
    await layers.saveFit('cover');
    expect(dashboard.saveFit).toHaveBeenCalledWith(YARD, 'cover');
    expect(dashboard).toMatchObject({ fit: 'cover', savedFit: 'cover' });
    expect(layers.getState()).toMatchObject({
      savingFit: false,
      message: 'Background fit saved for this yard.',
    });
    expect(dashboard.locks).toEqual(['fitSave true', 'fitSave false']);
  });

  it('puts the earlier fit back when the save fails', async () => {
    const { layers, dashboard } = setUp();
    dashboard.saveFit.mockRejectedValueOnce(
      Object.assign(new Error('Background fit must be cover, contain or stretch. [400]'), {
        code: 'functions/invalid-argument',
      }),
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await layers.saveFit('stretch');
    expect(dashboard.fit).toBe('contain');
    expect(layers.getState().message).toBe('Background fit must be cover, contain or stretch.');
  });

  it('applies the outcome only while its yard is still current', async () => {
    const { layers, dashboard } = setUp();
    dashboard.saveFit.mockImplementationOnce(async () => {
      dashboard.yardId = 'y2';
      dashboard.fit = 'contain';
      throw new Error('lost');
    });
    await layers.saveFit('cover');
    expect(dashboard.fit).toBe('contain');
    expect(layers.getState().message).toBe('Saving background fit...');
  });

  it('does nothing for anyone but the system owner', async () => {
    const { layers, dashboard } = setUp('admin');
    await layers.saveFit('cover');
    expect(dashboard.saveFit).not.toHaveBeenCalled();
  });
});
