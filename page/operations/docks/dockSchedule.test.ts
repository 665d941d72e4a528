import { describe, expect, it } from 'vitest';
import {
  bookedHours,
  conflictOf,
  coveredHours,
  dayFromKey,
  dayKey,
  dayOf,
  doorsStartingSoon,
  HOUR_MS,
  isLate,
  MINUTE_MS,
  readDockSlot,
  scaleForDay,
  slotForCheckIn,
  slotBox,
  slotTimeProblem,
  timeAt,
  timeOnDay,
  xOf,
  type DockSlot,
} from './dockSchedule';

const day = new Date(2027, 0, 4).getTime();
const at = (hours: number) => day + hours * HOUR_MS;

function slot(id: string, door: string, from: number, to: number, status = 'booked'): DockSlot {
  return {
    id,
    yardId: 'N',
    positionId: door,
    positionName: door,
    startsAt: at(from),
    endsAt: at(to),
    direction: 'inbound',
    carrierName: `Carrier ${id}`,
    reference: id,
    customerId: '',
    customerName: '',
    trailerId: '',
    trailerUnitNumber: '',
    status,
  };
}

describe('overlap', () => {
  const booked = [
    slot('a', 'D1', 8, 9),
    slot('night', 'D1', 23, 25),
    slot('gone', 'D1', 12, 13, 'cancelled'),
    slot('none', 'D1', 14, 15, 'no_show'),
  ];
  it.each([
    ['touching before', 'D1', 7, 8, undefined],
    ['touching after', 'D1', 9, 10, undefined],
    ['one minute over the end', 'D1', 9 - 1 / 60, 10, 'a'],
    ['contained', 'D1', 8.25, 8.5, 'a'],
    ['containing', 'D1', 7, 10, 'a'],
    ['equal', 'D1', 8, 9, 'a'],
    ['across midnight', 'D1', 24.5, 26, 'night'],
    ['another door', 'D2', 8, 9, undefined],
    ['over a cancelled slot', 'D1', 12, 13, undefined],
    ['over a no-show', 'D1', 14, 15, undefined],
  ])('%s', (_name, door, from, to, conflict) => {
    expect(conflictOf(booked, door, { startsAt: at(from), endsAt: at(to) })?.id).toBe(conflict);
  });

  it('a slot being moved does not overlap itself', () => {
    expect(conflictOf(booked, 'D1', { startsAt: at(8.5), endsAt: at(9.5) }, 'a')).toBeUndefined();
  });
});

describe('slot times', () => {
  const now = at(6);
  it.each([
    [8, 9, ''],
    [9, 8, 'The slot must end after it starts.'],
    [8, 8, 'The slot must end after it starts.'],
    [8 + 5 / 60, 9, 'Slot times must be on the quarter hour (:00, :15, :30 or :45).'],
    [8, 32.25, 'A slot can be at most 24 hours long.'],
    [1, 2, 'That time has already passed. Choose a slot that has not ended.'],
    [5, 7, ''],
  ])('%s to %s', (from, to, problem) => {
    expect(slotTimeProblem({ startsAt: at(from), endsAt: at(to) }, now)).toBe(problem);
  });
});

describe('lateness and doors about to be used', () => {
  it('a booked slot is late more than an hour after its start; an arrival never is', () => {
    const s = slot('a', 'D1', 8, 9);
    expect(isLate(s, at(9))).toBe(false);
    expect(isLate(s, at(9) + MINUTE_MS)).toBe(true);
    expect(isLate({ ...s, status: 'arrived' }, at(12))).toBe(false);
  });

  it('marks the doors whose slot starts within the hour', () => {
    const slots = [
      slot('a', 'D1', 8.5, 9),
      slot('b', 'D2', 9.5, 10),
      slot('c', 'D3', 8.25, 9, 'cancelled'),
      slot('d', 'D4', 7.5, 9),
    ];
    expect([...doorsStartingSoon(slots, at(8.25))].sort()).toEqual(['D1']);
  });
});

describe('time scale', () => {
  const scale = scaleForDay(day, 64);
  it('places times by the hour and snaps pointer positions to quarter hours within the day', () => {
    expect(xOf(scale, at(1.5))).toBe(96);
    expect(timeAt(scale, 96 + 7)).toBe(at(1.5));
    expect(timeAt(scale, 96 + 9)).toBe(at(1.75));
    expect(timeAt(scale, -50)).toBe(day);
    expect(timeAt(scale, 1e6)).toBe(scale.dayEnd);
  });

  it('draws the day part of a slot across midnight, nothing of another day', () => {
    expect(slotBox(scale, { startsAt: at(23), endsAt: at(26) })).toEqual({ left: 23 * 64, width: 64 });
    expect(slotBox(scale, { startsAt: at(25), endsAt: at(26) })).toBeNull();
  });

  it('reads day keys and clock texts of the device', () => {
    expect(dayKey(at(13))).toBe('2027-01-04');
    expect(dayFromKey('2027-01-04')).toBe(day);
    expect(dayFromKey('2027-02-30')).toBeUndefined();
    expect(dayOf(at(13)).startsAt).toBe(day);
    expect(timeOnDay(day, '08:15')).toBe(at(8.25));
    expect(timeOnDay(day, '24:00')).toBe(dayOf(day).endsAt);
    expect(timeOnDay(day, '8:75')).toBeUndefined();
  });
});

describe('utilisation', () => {
  it('counts booked hours once where slots overlap, only within the day, holding slots only', () => {
    const slots = [
      slot('a', 'D1', 8, 10),
      slot('b', 'D1', 23, 26),
      slot('c', 'D1', 12, 14, 'cancelled'),
      slot('d', 'D2', 8, 9),
    ];
    expect(bookedHours(slots, 'D1', dayOf(day))).toBe(3);
    expect(
      coveredHours(
        [
          { startsAt: at(1), endsAt: at(3) },
          { startsAt: at(2), endsAt: at(4) },
        ],
        dayOf(day),
      ),
    ).toBe(3);
  });
});

describe('stored records', () => {
  it('reads a slot and skips one whose times cannot be drawn', () => {
    const read = readDockSlot({
      id: 's1',
      data: {
        positionId: 'D1',
        startsAt: { seconds: at(8) / 1000, nanoseconds: 0 },
        endsAt: new Date(at(9)),
        carrierName: 'Acme',
      },
    });
    expect(read).toMatchObject({ positionId: 'D1', startsAt: at(8), endsAt: at(9), status: 'booked' });
    expect(
      readDockSlot({ id: 's2', data: { startsAt: new Date(at(9)), endsAt: new Date(at(8)) } }),
    ).toBeUndefined();
  });
});

describe('the slot a check-in arrives for', () => {
  const slots = [
    { ...slot('ref', 'D1', 10, 11), reference: 'PO-77' },
    { ...slot('mine', 'D2', 14, 15), trailerId: 't1' },
    { ...slot('far', 'D3', 10 + 48, 11 + 48), reference: 'PO-77' },
    { ...slot('done', 'D4', 9, 10, 'done'), reference: 'PO-88' },
    { ...slot('south', 'D5', 10, 11), yardId: 'S', reference: 'PO-99' },
  ];
  it.each([
    ['the reference, without case or spaces', '', ' po-77 ', 'ref'],
    ['the trailer first, though the reference matches another', 't1', 'PO-77', 'mine'],
    ['nothing for a slot already done', '', 'PO-88', undefined],
    ['nothing in another yard', '', 'PO-99', undefined],
    ['nothing without a trailer or reference', '', '  ', undefined],
  ])('%s', (_name, trailer, reference, expected) => {
    expect(slotForCheckIn(slots, 'N', trailer, reference, at(9))?.id).toBe(expected);
  });
});
