import { describe, expect, it } from 'vitest';
import { yard } from './testing/build';
import { pickCurrentYard, sortYards, yardAddressLine, yardLabel, yardSwitchRefusal } from './yards';

describe('yard order and the current yard', () => {
  const yards = [
    yard('y3', { name: 'beta' }),
    yard('y1', { name: 'Alpha' }),
    yard('y9', {}),
    yard('y2', { name: 'Zulu', isPrimary: true }),
    yard('y4', { name: 'Closed', active: false }),
  ];

  it('drops inactive yards and puts the primary yard first, then by name (id when unnamed)', () => {
    expect(sortYards(yards).map((y) => y.id)).toEqual(['y2', 'y1', 'y3', 'y9']);
  });

  it.each([
    ['keeps a current yard that is still listed', 'y3', 'y3'],
    ['falls back to the first yard', 'y4', 'y2'],
    ['takes the first yard when none is current', '', 'y2'],
  ])('%s', (_, current, expected) => {
    expect(pickCurrentYard(sortYards(yards), current)).toBe(expected);
  });

  it('has no current yard without yards', () => {
    expect(pickCurrentYard([], 'y1')).toBe('');
  });
});

it.each([
  [{ name: 'North', address: '1 Main' }, 'North', '1 Main'],
  [{ address: '1 Main', mapAddress: 'Site' }, '1 Main', '1 Main'],
  [{ mapAddress: 'Site' }, 'y', 'Site'],
])('labels %j', (data, label, addressLine) => {
  expect(yardLabel(yard('y', data))).toBe(label);
  expect(yardAddressLine(yard('y', data))).toBe(addressLine);
});

describe('yard switch refusals', () => {
  it.each([
    ['nothing pending', {}, false, ''],
    ['a notes edit changed back to its start', { t1: { start: 'a', current: 'a' } }, false, ''],
    [
      'an unsaved notes edit',
      { t1: { start: 'a', current: 'ab' } },
      false,
      'Save your unsaved trailer notes before changing yards.',
    ],
    ['an open layout editor', {}, true, 'Save or cancel layout edits before changing yards.'],
    [
      'both: notes first',
      { t1: { start: '', current: 'x' } },
      true,
      'Save your unsaved trailer notes before changing yards.',
    ],
  ])('%s', (_, notesEdits, layoutEditorOpen, expected) => {
    expect(yardSwitchRefusal({ notesEdits, layoutEditorOpen })).toBe(expected);
  });
});
