import { describe, expect, it } from 'vitest';
import { capabilities, readsDriverList } from './roles';

describe('capabilities by role', () => {
  // isManager, canEditFleet, canEditNotes, canOperateTrailers, isSystemOwner
  it.each([
    ['system_owner', [true, true, true, false, true]],
    ['admin', [true, true, true, true, false]],
    ['maker', [false, true, false, false, false]],
    ['switcher_driver', [false, false, true, true, false]],
    ['driver', [false, false, false, false, false]],
    ['  Admin ', [true, true, true, true, false]],
    ['SYSTEM_OWNER', [true, true, true, false, true]],
    ['dispatcher', [false, false, false, false, false]],
    ['', [false, false, false, false, false]],
  ])('%j', (role, expected) => {
    const c = capabilities(role);
    expect([c.isManager, c.canEditFleet, c.canEditNotes, c.canOperateTrailers, c.isSystemOwner]).toEqual(
      expected,
    );
  });

  it('an absent role has no capability', () => {
    expect(Object.values(capabilities(undefined)).some(Boolean)).toBe(false);
  });
});

it.each([
  ['admin', true],
  ['switcher_driver', true],
  ['Admin', false],
  [' admin', false],
  ['system_owner', false],
  ['driver', false],
])('the driver list is read for role %j: %s', (role, reads) => {
  expect(readsDriverList(role)).toBe(reads);
});
