import { describe, expect, it } from 'vitest';
import {
  detentionByCustomer,
  detentionOf,
  dwellState,
  dwellText,
  formatDuration,
  formatMoney,
  parseRateCents,
  rateToCents,
  limitsProblem,
  termsProblem,
  centsAsRate,
  sortByDwell,
  dwellCounts,
  trailerDwells,
  yardLimits,
} from './dwell';

const MIN = 60_000;
const H = 60 * MIN;
const D = 24 * H;

describe('formatDuration', () => {
  it.each([
    [0, '0 min'],
    [59_999, '0 min'],
    [MIN, '1 min'],
    [12 * MIN, '12 min'],
    [H - 1, '59 min'],
    [H, '1 h 0 min'],
    [3 * H + 20 * MIN, '3 h 20 min'],
    [D - 1, '23 h 59 min'],
    [D, '1 d 0 h'],
    [2 * D + 4 * H + 59 * MIN, '2 d 4 h'],
    [400 * D, '400 d 0 h'],
    [-5 * MIN, '0 min'],
  ])('%i ms reads %s', (millis, text) => {
    expect(formatDuration(millis)).toBe(text);
  });
});

describe('dwellState at the limits', () => {
  const limits = { dwellWarnHours: 48, dwellAlertHours: 96 };
  it.each([
    [0, 'ok'],
    [48 * H, 'ok'],
    [48 * H + 1, 'warn'],
    [96 * H, 'warn'],
    [96 * H + 1, 'alert'],
  ] as const)('%i ms is %s', (millis, state) => {
    expect(dwellState(millis, limits)).toBe(state);
  });

  it.each([
    [undefined, 48, 96],
    [{}, 48, 96],
    [{ dwellWarnHours: 4, dwellAlertHours: 8 }, 4, 8],
    [{ dwellWarnHours: 8, dwellAlertHours: 8 }, 48, 96],
    [{ dwellWarnHours: 0, dwellAlertHours: 8 }, 48, 96],
    [{ dwellWarnHours: 1.5, dwellAlertHours: 8 }, 48, 96],
    [{ dwellWarnHours: 1, dwellAlertHours: 8761 }, 48, 96],
  ])('limits of %j are %i and %i', (yard, warn, alert) => {
    expect(yardLimits(yard)).toEqual({ dwellWarnHours: warn, dwellAlertHours: alert });
  });
});

describe('dwellText', () => {
  const now = Date.UTC(2027, 0, 3, 12);
  it.each([
    [now - (2 * D + 4 * H), false, 'In yard 2 d 4 h'],
    [now - 12 * MIN, true, 'In yard 12 min, estimated'],
    [undefined, false, ''],
  ])('arrived %s, estimated %s', (arrived, estimated, text) => {
    expect(dwellText(arrived, estimated, now)).toBe(text);
  });
});

describe('rates and money in cents', () => {
  it.each([
    ['45', 4500],
    ['45.5', 4550],
    [' 45.50 ', 4550],
    ['0', 0],
    ['0.10', 10],
    ['1234567.99', 123456799],
    ['-1', undefined],
    ['45.505', undefined],
    ['abc', undefined],
    ['', undefined],
    ['1e3', undefined],
    ['.5', undefined],
  ])('%j is %s cents', (text, cents) => {
    expect(parseRateCents(text)).toBe(cents);
  });

  it('stored rates become exact cents', () => {
    expect([0.1, 0.29, 19.99, 1234567.99, undefined, -3].map(rateToCents)).toEqual([
      10, 29, 1999, 123456799, 0, 0,
    ]);
  });

  it('formats cents without float drift', () => {
    expect(formatMoney(123456, 'USD')).toBe('1,234.56 USD');
    expect(formatMoney(5, 'EUR')).toBe('0.05 EUR');
    // A thousand charges of 0.10 add up to exactly 100.00.
    let total = 0;
    for (let i = 0; i < 1000; i++) total += rateToCents(0.1);
    expect(formatMoney(total, 'USD')).toBe('100.00 USD');
  });
});

describe('detention', () => {
  const start = Date.UTC(2027, 0, 1, 8);
  const terms = { freeTimeHours: 48, rateCents: 7550 };
  it.each([
    ['within free time', start + 24 * H, 0],
    ['free time exactly reached', start + 48 * H, 0],
    ['one millisecond into a day is a started day', start + 48 * H + 1, 1],
    ['a full day over', start + 72 * H, 1],
    ['a started second day', start + 72 * H + MIN, 2],
  ])('%s', (_name, now, days) => {
    expect(
      detentionOf({ customerId: 'c', startedAtMillis: start, endedAtMillis: undefined }, terms, now),
    ).toEqual({
      customerId: 'c',
      daysOver: days,
      cents: days * 7550,
    });
  });

  it('counts 24-hour days from the start, whatever the calendar or the clock change', () => {
    // 2027-03-14 is a 23-hour day in New York; the charge counts elapsed time, not dates.
    const eve = Date.UTC(2027, 2, 13, 23);
    const charge = detentionOf(
      { customerId: 'c', startedAtMillis: eve, endedAtMillis: undefined },
      { freeTimeHours: 0, rateCents: 100 },
      eve + 25 * H,
    );
    expect(charge.daysOver).toBe(2);
  });

  it('charges each customer for its own assignment when the customer changes mid-stay', () => {
    const terms = new Map([
      ['a', { freeTimeHours: 24, rateCents: 1000 }],
      ['b', { freeTimeHours: 0, rateCents: 250 }],
    ]);
    const holds = [
      // A held it three days, then it was reassigned to B for a day and a half (still active).
      { customerId: 'a', startedAtMillis: start, endedAtMillis: start + 3 * D },
      { customerId: 'b', startedAtMillis: start + 3 * D, endedAtMillis: undefined },
      // An unknown customer owes nothing.
      { customerId: 'gone', startedAtMillis: start, endedAtMillis: undefined },
    ];
    const totals = detentionByCustomer(holds, (id) => terms.get(id), start + 4 * D + 12 * H);
    expect([...totals.values()]).toEqual([
      { customerId: 'a', daysOver: 2, cents: 2000 },
      { customerId: 'b', daysOver: 2, cents: 500 },
    ]);
  });

  it('adds up a trailer that left and came back (two stays) for one customer', () => {
    const holds = [
      { customerId: 'a', startedAtMillis: start, endedAtMillis: start + 2 * D + H },
      { customerId: 'a', startedAtMillis: start + 5 * D, endedAtMillis: start + 6 * D + H },
    ];
    const totals = detentionByCustomer(holds, () => ({ freeTimeHours: 24, rateCents: 999 }), start + 10 * D);
    expect(totals.get('a')).toEqual({ customerId: 'a', daysOver: 3, cents: 2997 });
  });
});

describe('dwell of the open stays', () => {
  const now = Date.UTC(2027, 0, 3, 12);
  const limits = (yardId: string) =>
    yardId === 'tight'
      ? { dwellWarnHours: 1, dwellAlertHours: 2 }
      : { dwellWarnHours: 48, dwellAlertHours: 96 };
  const dwells = trailerDwells(
    [
      { trailerId: 'a', yardId: 'tight', arrivedAtMillis: now - 3 * H, arrivalEstimated: false },
      { trailerId: 'b', yardId: 'wide', arrivedAtMillis: now - 3 * H, arrivalEstimated: true },
      { trailerId: 'c', yardId: 'wide', arrivedAtMillis: undefined, arrivalEstimated: false },
      // A device clock behind the server's: an arrival "in the future" reads as just now.
      { trailerId: 'd', yardId: 'wide', arrivedAtMillis: now + 5 * MIN, arrivalEstimated: false },
    ],
    limits,
    now,
  );

  it('measures each trailer against its own yard', () => {
    expect(dwells.get('a')).toEqual({
      millis: 3 * H,
      text: 'In yard 3 h 0 min',
      state: 'alert',
      estimated: false,
    });
    expect(dwells.get('b')).toEqual({
      millis: 3 * H,
      text: 'In yard 3 h 0 min, estimated',
      state: 'ok',
      estimated: true,
    });
    expect(dwells.has('c')).toBe(false);
    expect(dwells.get('d')?.text).toBe('In yard 0 min');
  });

  it('counts past the warning limit with the alerts among them, and past the alert limit', () => {
    expect(dwellCounts(['a', 'b', 'c', 'x'], dwells)).toEqual({ pastWarn: 1, pastAlert: 1 });
    const warned = new Map([['w', { millis: 0, text: '', state: 'warn' as const, estimated: false }]]);
    expect(dwellCounts(['w', 'w2'], warned)).toEqual({ pastWarn: 1, pastAlert: 0 });
  });

  it('sorts the longest first, ties and trailers without a dwell in their order', () => {
    const items = ['c', 'b', 'd', 'a', 'x'];
    expect(sortByDwell(items, (id) => dwells.get(id))).toEqual(['b', 'a', 'd', 'c', 'x']);
  });
});

describe('typed limits and terms', () => {
  it.each([
    ['48', '96', ''],
    ['1', '8760', ''],
    ['0', '96', 'Warning limit must be a whole number of hours from 1 to 8760.'],
    ['4.5', '96', 'Warning limit must be a whole number of hours from 1 to 8760.'],
    ['48', '8761', 'Alert limit must be a whole number of hours from 1 to 8760.'],
    ['48', '', 'Alert limit must be a whole number of hours from 1 to 8760.'],
    ['96', '96', 'The warning limit must be less than the alert limit.'],
    ['97', '96', 'The warning limit must be less than the alert limit.'],
  ])('limits %j and %j: %j', (warn, alert, problem) => {
    expect(limitsProblem(warn, alert)).toBe(problem);
  });

  it.each([
    ['48', '75.50', ''],
    ['0', '0', ''],
    ['8760', '1000000', ''],
    ['8761', '1', 'Free time must be a whole number of hours from 0 to 8760.'],
    ['-1', '1', 'Free time must be a whole number of hours from 0 to 8760.'],
    ['48', '-5', 'Daily rate must be 0 or more.'],
    ['48', '75.505', 'Daily rate can have at most two decimals.'],
    ['48', 'ten', 'Daily rate must be a number, such as 75 or 75.50.'],
    ['48', '1000000.01', 'Daily rate must be at most 1000000.'],
  ])('terms %j and %j: %j', (hours, rate, problem) => {
    expect(termsProblem(hours, rate)).toBe(problem);
  });

  it('shows cents as a rate', () => {
    expect([0, 5, 7550, 100000000].map(centsAsRate)).toEqual(['0.00', '0.05', '75.50', '1000000.00']);
  });
});
