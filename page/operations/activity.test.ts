import { describe, expect, it } from 'vitest';
import {
  ACTIVITY_TYPES,
  activityBadge,
  activityEntries,
  activityEntry,
  activitySummary,
  dayHeading,
  eventCount,
  filterActivity,
  groupByDay,
  narrowingActivityFilter,
  NO_ACTIVITY_FILTERS,
  rowTime,
  sortActivity,
} from './activity';
import { auditLog } from './testing/build';

const actor = { actorDisplayName: 'Ann' };

describe('summaries', () => {
  it.each([
    ['CUSTOMER_ADDED', { customerName: 'Acme' }, 'Ann added customer Acme.'],
    ['CUSTOMER_ADDED', {}, 'Ann added customer a customer.'],
    ['CUSTOMER_REMOVED', { customerName: 'Acme' }, 'Ann removed customer Acme from customer choices.'],
    ['TRAILER_CREATED', { trailerUnitNumber: 'TR-1' }, 'Ann added trailer TR-1.'],
    ['TRAILER_REMOVED', {}, 'Ann removed trailer Trailer from the fleet.'],
    [
      'YARD_BACKGROUND_FIT_UPDATED',
      { newValues: { backgroundFit: 'cover' } },
      'Ann saved yard background fit as cover.',
    ],
    ['YARD_BACKGROUND_FIT_UPDATED', {}, 'Ann saved yard background fit as the selected fit.'],
    ['YARD_CREATED', { newValues: { name: 'South' } }, 'Ann added yard South.'],
    ['YARD_CREATED', { newValues: { name: null } }, 'Ann added yard a yard.'],
    [
      'TRAILER_TRANSFERRED',
      { trailerUnitNumber: 'TR-1', oldValues: { yardName: 'N' }, newValues: { yardName: 'S' } },
      'Ann transferred TR-1 from N to S.',
    ],
    ['TRAILER_TRANSFERRED', {}, 'Ann transferred Trailer from another yard to another yard.'],
    ['TRAILER_NOTES_UPDATED', { trailerUnitNumber: 'TR-1' }, 'Ann updated notes for TR-1.'],
    [
      'TRAILER_MOVED',
      { trailerUnitNumber: 'TR-1', fromPositionName: 'P-3', toPositionName: 'P-7' },
      'Ann moved TR-1 from P-3 to P-7.',
    ],
    ['TRAILER_MOVED', { fromPositionId: 'p3' }, 'Ann moved Trailer from Unknown to Unknown.'],
    ['TRAILER_MOVED', {}, 'Ann moved Trailer from Unassigned to Unknown.'],
    [
      'DOCK_SLOT_BOOKED',
      {
        newValues: {
          positionName: 'Dock 3',
          carrierName: 'Acme',
          reference: 'PO-7',
          startsAt: new Date(2027, 0, 4, 9, 30),
          endsAt: new Date(2027, 0, 4, 11),
        },
      },
      'Ann booked Dock 3 for Acme (PO-7) on 2027-01-04 09:30–11:00.',
    ],
    ['DOCK_SLOT_BOOKED', {}, 'Ann booked a dock for a carrier on an unknown time.'],
    [
      'DOCK_SLOT_CHANGED',
      {
        oldValues: {
          positionName: 'Dock 1',
          startsAt: new Date(2027, 0, 4, 8),
          endsAt: new Date(2027, 0, 4, 9),
        },
        newValues: {
          positionName: 'Dock 2',
          carrierName: 'Acme',
          startsAt: new Date(2027, 0, 4, 10),
          endsAt: new Date(2027, 0, 4, 11),
        },
      },
      'Ann moved the slot of Acme from Dock 1 on 2027-01-04 08:00–09:00 to Dock 2 on 2027-01-04 10:00–11:00.',
    ],
    [
      'DOCK_SLOT_CANCELLED',
      {
        newValues: {
          positionName: 'Dock 1',
          carrierName: 'Acme',
          reference: 'R',
          startsAt: new Date(2027, 0, 4, 8),
          endsAt: new Date(2027, 0, 4, 9),
        },
      },
      'Ann cancelled the slot of Acme (R) on Dock 1 on 2027-01-04 08:00–09:00.',
    ],
    [
      'DOCK_SLOT_NO_SHOW',
      {
        newValues: {
          positionName: 'Dock 1',
          carrierName: 'Acme',
          reference: 'R',
          startsAt: new Date(2027, 0, 4, 8),
          endsAt: new Date(2027, 0, 4, 9),
        },
      },
      'Ann marked the slot of Acme (R) on Dock 1 on 2027-01-04 08:00–09:00 as a no-show.',
    ],
    [
      'TRAILER_ASSIGNED',
      {
        trailerUnitNumber: 'TR-1',
        customerName: 'Acme',
        driverName: 'Dee',
        newValues: { loadStatus: 'loaded' },
      },
      'Ann assigned TR-1 to Acme with driver Dee as loaded.',
    ],
    [
      'TRAILER_ASSIGNED',
      {},
      'Ann assigned Trailer to Unknown Customer with driver Unknown Driver as unknown.',
    ],
    [
      'TRAILER_SHIPPED_OUT',
      { trailerUnitNumber: 'TR-1', customerName: 'Acme' },
      'Ann shipped TR-1 out of the yard for Acme.',
    ],
    ['TRAILER_SHIPPED_OUT', { trailerUnitNumber: 'TR-1' }, 'Ann shipped TR-1 out of the yard.'],
    [
      'TRAILER_RETURNED',
      { trailerUnitNumber: 'TR-1' },
      'Ann returned / checked in TR-1 from Unknown Customer.',
    ],
    ['TRAILER_MARKED_LOADED', {}, 'Ann marked Trailer loaded.'],
    ['TRAILER_MARKED_EMPTY', {}, 'Ann marked Trailer empty.'],
    ['TRAILER_MARKED_AVAILABLE', {}, 'Ann marked Trailer available.'],
    ['YARD_LAYOUT_SAVED', {}, 'Ann saved the yard layout.'],
    ['YARD_POSITION_CREATED', { newValues: { name: 'P-9', type: 'dock' } }, 'Ann created P-9 as dock.'],
    ['YARD_POSITION_CREATED', {}, 'Ann created a yard position as a yard position.'],
    ['YARD_POSITION_DELETED', { oldValues: { name: 'P-9' } }, 'Ann deleted P-9 from the yard.'],
    [
      'YARD_POSITION_ROW_GROUPED',
      { notes: 'Grouped 4 spots into Row A.' },
      'Ann grouped 4 spots into Row A.',
    ],
    [
      'YARD_POSITION_ROW_GROUPED',
      { newValues: { rowName: 'Row A' } },
      'Ann grouped parking spots into Row A.',
    ],
    ['YARD_POSITION_ROW_GROUPED', {}, 'Ann grouped parking spots into a parking row.'],
    ['YARD_POSITION_ROW_REMOVED', { notes: 'Removed P-4 from Row A.' }, 'Ann removed P-4 from Row A.'],
    ['YARD_POSITION_ROW_REMOVED', {}, 'Ann removed a parking spot from its row.'],
    [
      'YARD_POSITION_RENAMED',
      { oldValues: { name: 'P-1' }, newValues: { name: 'P-01' } },
      'Ann renamed P-1 to P-01.',
    ],
    ['YARD_POSITION_RENAMED', {}, 'Ann renamed a yard position to a new name.'],
    [
      'YARD_POSITION_TYPE_CHANGED',
      { oldValues: { name: 'P-1', type: 'parking' }, newValues: { type: 'dock' } },
      'Ann changed P-1 from parking to dock.',
    ],
    ['YARD_POSITION_TYPE_CHANGED', {}, 'Ann changed a yard position from unknown to unknown.'],
    [
      'DEVICE_ENROLLMENT_REQUESTED',
      { deviceName: 'Yard Tablet 2', devicePlatform: 'android', deviceOwnerName: 'Ann' },
      'Ann requested approval for device Yard Tablet 2 (Android tablet).',
    ],
    [
      'DEVICE_APPROVED',
      { deviceName: 'Front Desk', devicePlatform: 'windows', deviceOwnerName: 'Sam Switcher' },
      'Ann approved device Front Desk (Windows computer) of Sam Switcher.',
    ],
    [
      'DEVICE_REVOKED',
      { deviceName: 'Front Desk', devicePlatform: 'windows', deviceOwnerName: 'Sam Switcher' },
      'Ann revoked access for device Front Desk (Windows computer) of Sam Switcher.',
    ],
    ['DEVICE_APPROVED', {}, 'Ann approved device an unnamed device.'],
    [
      'USER_ADDED',
      { targetUserName: 'Sam Switcher', newValues: { role: 'switcher_driver' } },
      'Ann added user Sam Switcher as switcher driver.',
    ],
    ['USER_ADDED', { targetUserEmail: 'sam@x' }, 'Ann added user sam@x as unknown.'],
    [
      'USER_ROLE_CHANGED',
      { targetUserName: 'Sam', oldValues: { role: 'switcher_driver' }, newValues: { role: 'driver' } },
      'Ann changed the role of Sam from switcher driver to driver.',
    ],
    ['USER_DISABLED', { targetUserName: 'Sam' }, 'Ann disabled the account of Sam.'],
    ['USER_ENABLED', {}, 'Ann enabled the account of a user.'],
    ['USER_PASSWORD_RESET', { targetUserName: 'Sam' }, 'Ann reset the password of Sam.'],
    ['USER_PASSWORD_CHANGED', {}, 'Ann changed their own password.'],
    [
      'USER_PASSWORD_CHANGED',
      { newValues: { firstSignIn: true } },
      'Ann chose their own password at first sign-in.',
    ],
    [
      'TRAILER_CHECKED_IN',
      { trailerUnitNumber: 'TR-1', carrierName: 'Blue Line', sealNumber: 'S-100' },
      'Ann checked TR-1 in at the gate from Blue Line, seal S-100.',
    ],
    [
      'TRAILER_CHECKED_IN',
      { trailerUnitNumber: 'TR-1' },
      'Ann checked TR-1 in at the gate from an unnamed carrier, no seal.',
    ],
    [
      'TRAILER_CHECKED_OUT',
      { trailerUnitNumber: 'TR-1', carrierName: 'Red Road', sealNumber: 'S-200', arrivalSealNumber: 'S-100' },
      'Ann checked TR-1 out at the gate with Red Road, seal S-200 (arrived with seal S-100).',
    ],
    [
      'TRAILER_CHECKED_OUT',
      { trailerUnitNumber: 'TR-1', carrierName: 'Red Road', sealNumber: 'S-100', arrivalSealNumber: 'S-100' },
      'Ann checked TR-1 out at the gate with Red Road, seal S-100.',
    ],
    [
      'YARD_DWELL_LIMITS_UPDATED',
      { newValues: { yardName: 'North', dwellWarnHours: 24, dwellAlertHours: 72 } },
      'Ann set the dwell limits of North to a warning after 24 h and an alert after 72 h.',
    ],
    [
      'CUSTOMER_TERMS_UPDATED',
      { customerName: 'Acme', newValues: { freeTimeHours: 48, detentionRateCents: 7505 } },
      'Ann set the terms of customer Acme to 48 h of free time and 75.05 a day.',
    ],
    [
      'CUSTOMER_TERMS_UPDATED',
      { customerName: 'Acme', newValues: { freeTimeHours: 0, detentionRateCents: 0 } },
      'Ann set the terms of customer Acme to 0 h of free time and 0.00 a day.',
    ],
    ['SOMETHING_NEW', {}, 'Ann performed SOMETHING_NEW.'],
    ['', {}, 'Ann performed an activity.'],
  ])('%s %j', (action, fields, expected) => {
    expect(activitySummary(auditLog('a', { action, ...actor, ...fields }))).toBe(expected);
  });

  it.each([
    [{ actorDisplayName: 'Ann', actorEmail: 'ann@x' }, 'Ann'],
    [{ actorEmail: 'ann@x' }, 'ann@x'],
    [{}, 'Unknown user'],
  ])('the actor of %j', (fields, name) => {
    expect(activitySummary(auditLog('a', { action: 'YARD_LAYOUT_SAVED', ...fields }))).toBe(
      `${name} saved the yard layout.`,
    );
  });

  it('knows 44 types, the three device, six people, two gate, five task, four dock schedule and two dwell types among them; an unknown code is its own badge, an empty one "Activity"', () => {
    expect(ACTIVITY_TYPES).toHaveLength(22 + 3 + 6 + 2 + 5 + 4 + 2);
    expect(new Set(ACTIVITY_TYPES.map((type) => type.code)).size).toBe(22 + 3 + 6 + 2 + 5 + 4 + 2);
    expect(ACTIVITY_TYPES.slice(25, 31).map((type) => type.badge)).toEqual([
      'User Added',
      'Role Changed',
      'User Disabled',
      'User Enabled',
      'Password Reset',
      'Password Changed',
    ]);
    expect(ACTIVITY_TYPES.slice(31, 33).map((type) => type.badge)).toEqual(['Checked In', 'Checked Out']);
    // The dock schedule's come after the switcher tasks', the dwell limits and terms last.
    expect(ACTIVITY_TYPES.slice(38, 42).map((type) => type.badge)).toEqual([
      'Slot Booked',
      'Slot Moved',
      'Slot Cancelled',
      'No-Show',
    ]);
    expect(ACTIVITY_TYPES.slice(42).map((type) => type.badge)).toEqual(['Dwell Limits Set', 'Terms Set']);
    expect(activityBadge('TRAILER_MOVED')).toBe('Moved');
    expect(activityBadge('DEVICE_ENROLLMENT_REQUESTED')).toBe('Device Requested');
    expect(activityBadge('SOMETHING_NEW')).toBe('SOMETHING_NEW');
    expect(activityBadge('')).toBe('Activity');
  });
});

// Local times, so the tests hold in any time zone.
const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('order, days and filters', () => {
  const logs = [
    auditLog('old', {
      action: 'TRAILER_CREATED',
      trailerUnitNumber: 'TR-1',
      occurredAt: at(2025, 12, 10, 9),
    }),
    auditLog('none', { action: 'YARD_LAYOUT_SAVED' }),
    auditLog('late', {
      action: 'TRAILER_SHIPPED_OUT',
      trailerUnitNumber: 'TR-2',
      occurredAt: at(2025, 12, 12, 23, 59),
    }),
    auditLog('early', {
      action: 'TRAILER_MOVED',
      trailerUnitNumber: 'TR-1',
      actorEmail: 'sam@x',
      occurredAt: at(2025, 12, 12, 0, 0),
    }),
    auditLog('tie', { action: 'CUSTOMER_ADDED', customerName: 'Acme', occurredAt: at(2025, 12, 10, 9) }),
  ];
  const entries = activityEntries(sortActivity(logs));
  const ids = (list: { log: { id: string } }[]) => list.map((entry) => entry.log.id);

  it('sorts newest first, keeps read order on ties and puts records without a time last', () => {
    expect(ids(entries)).toEqual(['late', 'early', 'old', 'tie', 'none']);
  });

  it('groups by local day in order of first appearance, "unknown" last', () => {
    const days = groupByDay(entries);
    expect(days.map((day) => [day.dayKey, ids(day.entries)])).toEqual([
      ['2025-12-12', ['late', 'early']],
      ['2025-12-10', ['old', 'tie']],
      ['unknown', ['none']],
    ]);
  });

  it.each([
    ['no filter', {}, ['late', 'early', 'old', 'tie', 'none']],
    ['a day', { day: '2025-12-12' }, ['late', 'early']],
    ['a type', { type: 'TRAILER_MOVED' }, ['early']],
    ['a trailer, trimmed and without case', { search: '  tr-1 ' }, ['early', 'old']],
    ['a word only the summary holds', { search: 'shipped' }, ['late']],
    ['the action code', { search: 'customer_added' }, ['tie']],
    ['an actor e-mail', { search: 'SAM@' }, ['early']],
    ['all three at once', { day: '2025-12-10', type: 'TRAILER_CREATED', search: 'tr-1' }, ['old']],
    ['a day never matches a record without a time', { day: 'unknown' }, []],
  ])('filters by %s', (_, filters, expected) => {
    expect(ids(filterActivity(entries, { ...NO_ACTIVITY_FILTERS, ...filters }))).toEqual(expected);
  });
});

it('narrowing the search as it is typed finds what a fresh search finds', () => {
  const entries = activityEntries(
    sortActivity([
      auditLog('a', { action: 'TRAILER_MOVED', trailerUnitNumber: 'TR-12', occurredAt: at(2025, 12, 12) }),
      auditLog('b', { action: 'TRAILER_MOVED', trailerUnitNumber: 'TR-123', occurredAt: at(2025, 12, 11) }),
      auditLog('c', {
        action: 'TRAILER_SHIPPED_OUT',
        trailerUnitNumber: 'TR-1',
        occurredAt: at(2025, 12, 12),
      }),
      auditLog('d', { action: 'CUSTOMER_ADDED', customerName: 'Trent', occurredAt: at(2025, 12, 10) }),
    ]),
  );
  const narrowing = narrowingActivityFilter();
  const steps = [
    { search: 't' },
    { search: 'tr' },
    { search: 'tr-1' },
    { search: 'tr-12' },
    { search: 'tr-1' }, // backspace widens again
    { search: 'tr-1', day: '2025-12-12' },
    { search: 'tr-12', day: '2025-12-12' },
    { search: 'tr-12' }, // the day cleared
    { search: 'tr-12', type: 'TRAILER_SHIPPED_OUT' },
    { search: '' },
  ];
  for (const step of steps) {
    const filters = { ...NO_ACTIVITY_FILTERS, ...step };
    expect(narrowing(entries, filters)).toEqual(filterActivity(entries, filters));
  }
  const reread = activityEntries(sortActivity([auditLog('e', { trailerUnitNumber: 'TR-12' })]));
  expect(narrowing(reread, { ...NO_ACTIVITY_FILTERS, search: 'tr-12' }).map((entry) => entry.log.id)).toEqual(
    ['e'],
  );
});

describe("a record's entry", () => {
  const plain = () =>
    auditLog('k', {
      action: 'TRAILER_MOVED',
      trailerUnitNumber: 'TR-7',
      fromPositionName: 'P-1',
      toPositionName: 'P-2',
    });

  it.each([
    ['a record as read', plain],
    ['a frozen record', () => Object.freeze(plain())],
  ])('is made once for %s, and leaves the record as it was', (_, make) => {
    const log = make();
    const before = structuredClone(log);
    const entry = activityEntry(log);
    expect(activityEntry(log)).toBe(entry);
    expect(entry.searchText).toContain('tr-7');
    expect(log).toEqual(before);
    expect(Object.keys(log)).toEqual(Object.keys(before));
  });

  it('is not carried over to a copy of the record, which gets its own', () => {
    const log = plain();
    const entry = activityEntry(log);
    const changed = { ...log, trailerUnitNumber: 'TR-8' };
    expect(activityEntry(changed)).not.toBe(entry);
    expect(activityEntry(changed).searchText).toContain('tr-8');
  });
});

describe('day headings and times', () => {
  const now = new Date(2026, 2, 1, 8, 0); // 1 March 2026

  it.each([
    ['unknown', 'Unknown Date'],
    ['2026-03-01', 'Today'],
    ['2026-02-28', 'Yesterday'],
    ['2025-12-12', 'Friday, December 12, 2025'],
    ['2026-03-02', 'Monday, March 2, 2026'],
  ])('%s', (key, heading) => {
    expect(dayHeading(key, now, 'en-US')).toBe(heading);
  });

  it.each([
    [1, '1 event'],
    [2, '2 events'],
    [0, '0 events'],
  ])('%i', (count, label) => {
    expect(eventCount(count)).toBe(label);
  });

  it('writes the hour without a leading zero and two-digit minutes; nothing without a time', () => {
    expect(rowTime(at(2025, 12, 12, 9, 5), 'en-US')).toBe('9:05 AM');
    expect(rowTime(undefined)).toBe('');
  });
});
