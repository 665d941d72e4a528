import { describe, expect, it } from 'vitest';
import { cardSlots, holdDeparted, type HeldPlace } from './heldPlaces';

const place = (trailerId: string, index: number): HeldPlace => ({
  trailerId,
  unit: trailerId.toUpperCase(),
  index,
  height: 400,
});
const shape = (ids: string[], held: HeldPlace[]) =>
  cardSlots(ids, held).map((slot) => (slot.kind === 'card' ? slot.trailerId : `[${slot.place.trailerId}]`));

describe('held places among the cards', () => {
  it.each<[string, string[], HeldPlace[], string[]]>([
    ['nothing held', ['a', 'b'], [], ['a', 'b']],
    ['the first card left', ['b', 'c'], [place('a', 0)], ['[a]', 'b', 'c']],
    ['a middle card left', ['a', 'c'], [place('b', 1)], ['a', '[b]', 'c']],
    ['the last card left', ['a', 'b'], [place('c', 2)], ['a', 'b', '[c]']],
    [
      'two in turn, the second after the first',
      ['a', 'd'],
      [place('b', 1), place('c', 2)],
      ['a', '[b]', '[c]', 'd'],
    ],
    [
      'held in the order pressed or not',
      ['a', 'd'],
      [place('c', 2), place('b', 1)],
      ['a', '[b]', '[c]', 'd'],
    ],
    ['the group grew shorter than the index', [], [place('c', 5)], ['[c]']],
    ['a trailer back in the group shows as its card', ['a', 'b'], [place('b', 1)], ['a', 'b']],
  ])('%s', (_name, ids, held, slots) => {
    expect(shape(ids, held)).toEqual(slots);
  });
});

describe('which places are held', () => {
  const pressed = place('b', 1);
  it.each<[string, HeldPlace[], HeldPlace | null, string[], HeldPlace[]]>([
    ['the pressed trailer left', [], pressed, ['a', 'c'], [pressed]],
    ['the pressed trailer stayed', [], pressed, ['a', 'b', 'c'], []],
    ['another trailer left (nothing pressed there)', [], null, ['a'], []],
    ['already held', [pressed], pressed, ['a', 'c'], [pressed]],
    ['back in the group', [pressed], pressed, ['a', 'b', 'c'], []],
    ['an older held place stays', [place('x', 0)], pressed, ['a', 'c'], [place('x', 0), pressed]],
  ])('%s', (_name, held, pressedPlace, ids, expected) => {
    expect(holdDeparted(held, pressedPlace, ids)).toEqual(expected);
  });

  it('keeps the same list when nothing changes, so the view does not render again', () => {
    const held = [place('x', 0)];
    expect(holdDeparted(held, null, ['a'])).toBe(held);
  });
});
