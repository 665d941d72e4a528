import { describe, expect, it } from 'vitest';
import {
  readAssignment,
  readAuditLog,
  readCustomer,
  readDeletedAuditLog,
  readTrailer,
  readUserProfile,
  readYard,
  timeMillis,
} from './records';

const doc = (data: Record<string, unknown>) => ({ id: 'd1', data });

describe('absent-field rules applied by the readers', () => {
  it.each([
    ['absent', {}, true],
    ['exactly false', { active: false }, false],
    ['null', { active: null }, true],
    ['the text "false"', { active: 'false' }, true],
  ])('a trailer or yard whose active is %s counts: %s', (_, data, counts) => {
    expect(readTrailer(doc(data)).active).toBe(counts);
    expect(readYard(doc(data)).active).toBe(counts);
  });

  it.each([
    ['absent', {}, false],
    ['exactly true', { active: true }, true],
    ['the text "true"', { active: 'true' }, false],
    ['1', { active: 1 }, false],
  ])('a customer or user whose active is %s is offered: %s', (_, data, offered) => {
    expect(readCustomer(doc(data)).active).toBe(offered);
    expect(readUserProfile(doc(data)).active).toBe(offered);
  });

  it.each([
    ['absent', {}, undefined],
    ['null', { currentCustomerId: null }, ''],
    ['empty', { currentCustomerId: '' }, ''],
    ['set', { currentCustomerId: 'c1' }, 'c1'],
  ])('a trailer whose currentCustomerId is %s keeps its presence', (_, data, expected) => {
    expect(readTrailer(doc(data)).currentCustomerId).toBe(expected);
  });

  it.each([
    ['absent', {}, undefined],
    ['null', { notes: null }, undefined],
    ['empty', { notes: '' }, ''],
    ['text', { notes: 'Door sticks' }, 'Door sticks'],
  ])('trailer notes %s', (_, data, expected) => {
    expect(readTrailer(doc(data)).notes).toBe(expected);
  });

  it.each([
    ['absent', {}, 'absent'],
    ['null', { shippedAt: null }, 'unset'],
    ['empty text', { shippedAt: '' }, 'unset'],
    ['a timestamp', { shippedAt: { seconds: 1, nanoseconds: 0 } }, 'set'],
  ])('an assignment whose shippedAt is %s', (_, data, expected) => {
    expect(readAssignment(doc(data)).shippedAt).toBe(expected);
  });

  it('reads a numeric model year as text and non-text fields as empty', () => {
    const trailer = readTrailer(doc({ year: 2019, make: null, unitNumber: { nested: true } }));
    expect(trailer).toMatchObject({ id: 'd1', year: '2019', make: '', unitNumber: '', status: '' });
  });
});

describe('times', () => {
  it.each([
    ['a database timestamp', { seconds: 1_700_000_000, nanoseconds: 250_000_000 }, 1_700_000_000_250],
    ['an object with toMillis', { toMillis: () => 42 }, 42],
    ['a Date', new Date(1000), 1000],
    ['milliseconds', 5, 5],
    ['absent', undefined, undefined],
    ['null', null, undefined],
    ['unreadable text', 'soon', undefined],
  ])('%s', (_, value, expected) => {
    expect(timeMillis(value)).toBe(expected);
  });

  it('an activity record without occurredAt has no time; an archived one keeps its deletion time', () => {
    expect(readAuditLog(doc({ action: 'TRAILER_MOVED' })).occurredAtMillis).toBeUndefined();
    const archived = readDeletedAuditLog({
      id: 'x',
      deletedAtMillis: 1234,
      action: 'YARD_CREATED',
      newValues: 'bad',
    });
    expect(archived).toMatchObject({ id: 'x', deletedAtMillis: 1234, action: 'YARD_CREATED', newValues: {} });
  });
});
