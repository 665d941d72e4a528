import { describe, expect, it } from 'vitest';
import {
  activeAssignment,
  customerNameById,
  driverList,
  driverNameById,
  indexOrganization,
  isShippedOut,
  positionNameById,
  primaryYardId,
  summaryCounts,
  trailerNotes,
  trailerYardId,
  yardCustomerName,
  type OrganizationLists,
} from './dataModel';
import { assignment, customer, position, trailer, user, yard } from './testing/build';

// One organization: yard N (primary) with spots N1 (occupied) and N2; yard S with S1.
const lists: Omit<OrganizationLists, 'trailers'> = {
  yards: [yard('N', { name: 'North', isPrimary: true }), yard('S', { name: 'South' })],
  positions: [
    position('N1', { yardId: 'N', name: 'P-001', occupiedByTrailerId: 't1' }),
    position('N2', { yardId: 'N', name: 'P-002' }),
    position('S1', { yardId: 'S', name: 'Dock 1' }),
  ],
  assignments: [
    assignment('open-in-yard', {
      status: 'active',
      assignedCustomerId: 'acme',
      notes: 'Fragile',
      shippedAt: null,
    }),
    assignment('open-no-field', { status: 'active', assignedCustomerId: 'acme', notes: 'Rush' }),
    assignment('open-shipped', { status: 'active', assignedCustomerId: 'acme', shippedAt: { seconds: 5 } }),
    assignment('closed', { status: 'returned', assignedCustomerId: 'globex', notes: 'Old' }),
  ],
  customers: [customer('acme', { name: 'Acme', active: true }), customer('gone', { name: 'Gone Co' })],
  drivers: [],
};
const index = indexOrganization(lists);

describe('primary yard', () => {
  it.each([
    [
      'the first flagged yard',
      [yard('a'), yard('b', { isPrimary: true }), yard('c', { isPrimary: true })],
      'b',
    ],
    ['the only yard when none is flagged', [yard('a')], 'a'],
    ['none when two or more are unflagged', [yard('a'), yard('b')], ''],
    ['none without yards', [], ''],
  ])('%s', (_, yards, expected) => {
    expect(primaryYardId(yards)).toBe(expected);
  });
});

describe("a trailer's yard", () => {
  it.each([
    ['its position decides over its own yardId', { positionId: 'S1', yardId: 'N' }, 'S'],
    ['its yardId when the position is not loaded', { positionId: 'missing', yardId: 'S' }, 'S'],
    ['the primary yard without position or yardId', {}, 'N'],
  ])('%s', (_, data, expected) => {
    expect(trailerYardId(trailer('t', data), index)).toBe(expected);
  });

  it('belongs to no yard with two unflagged yards and neither position nor yardId', () => {
    const unflagged = indexOrganization({ ...lists, yards: [yard('N'), yard('S')] });
    expect(trailerYardId(trailer('t'), unflagged)).toBe('');
  });
});

describe('active assignment and shipped out', () => {
  it.each([
    ['no activeAssignmentId', {}, undefined, false],
    [
      'on a position, assignment without shippedAt',
      { activeAssignmentId: 'open-no-field', positionId: 'N1' },
      'open-no-field',
      false,
    ],
    ['no spot, shippedAt null', { activeAssignmentId: 'open-in-yard' }, 'open-in-yard', false],
    ['no spot, no shippedAt field', { activeAssignmentId: 'open-no-field' }, 'open-no-field', true],
    ['no spot, shippedAt set', { activeAssignmentId: 'open-shipped' }, 'open-shipped', true],
    ['no spot, assignment closed', { activeAssignmentId: 'closed' }, undefined, true],
    ['no spot, assignment missing', { activeAssignmentId: 'nowhere' }, undefined, true],
  ])('%s', (_, data, expectedAssignment, shipped) => {
    const t = trailer('t', data);
    expect(activeAssignment(t, index)?.id).toBe(expectedAssignment);
    expect(isShippedOut(t, index)).toBe(shipped);
  });
});

describe('yard customer', () => {
  it.each([
    [
      'a null currentCustomerId hides the assignment customer',
      { currentCustomerId: null, positionId: 'N1', activeAssignmentId: 'open-in-yard' },
      '',
    ],
    ['a present id gives the name looked up', { currentCustomerId: 'acme' }, 'Acme'],
    [
      'the stored name is preferred',
      { currentCustomerId: 'acme', currentCustomerName: 'ACME Freight' },
      'ACME Freight',
    ],
    ['an unknown id', { currentCustomerId: 'zzz' }, 'Unknown Customer'],
    [
      'absent: the active assignment of a trailer on a spot',
      { positionId: 'N1', activeAssignmentId: 'open-in-yard' },
      'Acme',
    ],
    ['absent, without a spot: none', { activeAssignmentId: 'open-in-yard' }, ''],
    ['absent, closed assignment: none', { positionId: 'N1', activeAssignmentId: 'closed' }, ''],
  ])('%s', (_, data, expected) => {
    expect(yardCustomerName(trailer('t', data), index)).toBe(expected);
  });

  it('names removed customers and says "Unknown Customer" for missing ones', () => {
    expect(customerNameById('gone', index)).toBe('Gone Co');
    expect(customerNameById('nobody', index)).toBe('Unknown Customer');
  });
});

describe('trailer notes', () => {
  it.each([
    ['its own notes', { notes: 'Own', activeAssignmentId: 'open-in-yard' }, 'Own'],
    ['an empty string is the notes', { notes: '', activeAssignmentId: 'open-in-yard' }, ''],
    [
      'null falls back to the active assignment',
      { notes: null, activeAssignmentId: 'open-in-yard' },
      'Fragile',
    ],
    ['absent, closed assignment: empty', { activeAssignmentId: 'closed' }, ''],
  ])('%s', (_, data, expected) => {
    expect(trailerNotes(trailer('t', data), index)).toBe(expected);
  });
});

describe('drivers', () => {
  const users = [
    user('u1', { role: 'driver', active: true, name: 'Dana', displayName: 'D', email: 'd@x' }),
    user('u2', { role: 'switcher_driver', active: true, displayName: 'Sam', email: 's@x' }),
    user('u3', { role: 'Driver', active: true, name: 'Capital' }),
    user('u4', { role: 'driver', name: 'Inactive' }),
    user('u5', { role: 'admin', active: true, name: 'Ada' }),
    user('u6', { role: 'driver', active: true }),
  ];
  const drivers = driverList(users);
  const driverIndex = indexOrganization({ ...lists, drivers });

  it('lists active users whose role is exactly a driver role, in query order', () => {
    expect(drivers.map((driver) => driver.id)).toEqual(['u1', 'u2', 'u6']);
  });

  it.each([
    ['name first', 'u1', 'Dana'],
    ['display name next', 'u2', 'Sam'],
    ['the user id when nothing else is set', 'u6', 'u6'],
    ['not a driver', 'u5', 'Unknown Driver'],
    ['no id', '', 'Unknown Driver'],
  ])('driver name: %s', (_, id, expected) => {
    expect(driverNameById(id, driverIndex)).toBe(expected);
  });
});

it('position names come from the given yard only', () => {
  const northSpots = new Map(lists.positions.filter((p) => p.yardId === 'N').map((p) => [p.id, p]));
  expect(positionNameById('N2', northSpots)).toBe('P-002');
  expect(positionNameById('S1', northSpots)).toBe('Unassigned');
  expect(positionNameById('', northSpots)).toBe('Unassigned');
});

it('summary counts: statuses of the yard, open positions of the yard, open assignments of the organization', () => {
  const yardTrailers = [
    trailer('a', { status: 'available' }),
    trailer('b', { status: 'loaded' }),
    trailer('c', { status: 'loaded' }),
    trailer('d', { status: 'empty' }),
    trailer('e', { status: 'in repair' }),
  ];
  const northPositions = lists.positions.filter((p) => p.yardId === 'N');
  expect(summaryCounts(yardTrailers, lists.assignments, northPositions)).toEqual({
    totalTrailers: 5,
    available: 1,
    empty: 1,
    loaded: 2,
    activeAssignments: 3,
    openPositions: 1,
  });
});
