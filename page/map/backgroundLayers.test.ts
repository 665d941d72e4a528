import { describe, expect, it } from 'vitest';
import {
  chooseShownLayer,
  fileRefusal,
  layerInfo,
  layerObjectPath,
  NO_IMAGES,
  offeredLayers,
  withBuiltInAerial,
  type LayerId,
} from './backgroundLayers';

describe('layers offered per role', () => {
  it.each([
    ['system_owner', ['aerial', 'clean', 'blueprint']],
    ['admin', ['aerial', 'clean', 'blueprint']],
    [' Admin ', ['aerial', 'clean', 'blueprint']],
    ['switcher_driver', ['clean', 'blueprint']],
    ['maker', ['clean']],
    ['driver', ['clean']],
    ['dispatcher', ['clean']],
    ['', ['clean']],
  ])('%j: %j', (role, layers) => {
    expect(offeredLayers(role)).toEqual(layers);
  });

  it('names each layer’s object and refuses an unknown layer', () => {
    expect(layerObjectPath('o1', 'y1', 'clean')).toBe(
      'organizations/o1/yards/y1/background/yard-background-clean',
    );
    expect(layerObjectPath('o1', 'y1', 'aerial')).toBe(
      'organizations/o1/yards/y1/background/yard-background',
    );
    expect(() => layerInfo('satellite')).toThrow('Unknown yard background layer.');
  });
});

describe('the built-in aerial image', () => {
  const all: LayerId[] = ['aerial', 'clean', 'blueprint'];
  const stored = { ...NO_IMAGES, aerial: 'blob:unmarked' };
  it.each([
    [
      'stands in on a yard with the built-in layout, over an unmarked aerial object',
      all,
      false,
      'larkfield-2025-v1',
      'built-in',
    ],
    ['loses to a managed aerial image', all, true, 'larkfield-2025-v1', 'blob:unmarked'],
    ['is not used on another yard', all, false, '', 'blob:unmarked'],
    [
      'is not used for a role without the aerial layer',
      ['clean', 'blueprint'] as LayerId[],
      false,
      'larkfield-2025-v1',
      'blob:unmarked',
    ],
  ])('%s', (_name, offered, managed, preset, aerial) => {
    expect(withBuiltInAerial(stored, offered, managed, preset, 'built-in').aerial).toBe(aerial);
  });
});

describe('the shown layer', () => {
  const images = { aerial: '', clean: 'blob:map', blueprint: 'blob:plan' };
  it.each([
    [
      'the stored choice when it has an image',
      'blueprint',
      ['aerial', 'clean', 'blueprint'],
      images,
      'blueprint',
    ],
    [
      'aerial when nothing is stored, else the first with an image',
      null,
      ['aerial', 'clean', 'blueprint'],
      images,
      'clean',
    ],
    [
      'a stored choice no longer offered falls back',
      'aerial',
      ['clean'],
      { ...images, aerial: 'blob:aerial' },
      'clean',
    ],
    ['an unknown stored value falls back', 'satellite', ['clean', 'blueprint'], images, 'clean'],
    [
      'the first offered layer when none has an image',
      'blueprint',
      ['aerial', 'clean', 'blueprint'],
      NO_IMAGES,
      'aerial',
    ],
  ] as const)('%s', (_name, stored, offered, table, shown) => {
    expect(chooseShownLayer(stored, offered as unknown as LayerId[], table)).toBe(shown);
  });
});

describe('a chosen file', () => {
  const MiB = 1024 * 1024;
  it.each([
    ['a PNG below 10 MiB', 'image/png', 10 * MiB - 1, ''],
    ['exactly 10 MiB', 'image/jpeg', 10 * MiB, 'The yard background image must be smaller than 10 MB.'],
    ['no MIME type', '', 100, 'Please choose an image file.'],
    ['a PDF', 'application/pdf', 100, 'Please choose an image file.'],
    ['an empty image', 'image/png', 0, 'The chosen image file is empty.'],
  ])('%s', (_name, type, size, refusal) => {
    expect(fileRefusal({ type, size })).toBe(refusal);
  });
});
