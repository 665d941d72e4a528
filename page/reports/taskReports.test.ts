import { describe, expect, it } from 'vitest';
import { medianWorkBySwitcher, NO_SWITCHER, percentile, taskGroups, taskRows } from './taskReports';

const at = (day: number, hour: number, minute = 0) => new Date(2027, 0, day, hour, minute);

// Created, started and done times in minutes after 8:00 on 3 January unless given.
function task(id: string, fields: Record<string, unknown>) {
  return { id, data: { yardId: 'N', kind: 'move', status: 'done', startedByName: 'Sam', ...fields } };
}

describe('the percentile by nearest rank', () => {
  it.each([
    [[], 50, undefined],
    [[7], 50, 7],
    [[7], 90, 7],
    [[1, 2, 3, 4], 50, 2],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 90, 9],
    [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 90, 10],
  ])('%j at %i is %s', (values, p, expected) => {
    expect(percentile(values, p)).toBe(expected);
  });
});

describe('the Switcher Tasks report', () => {
  const tasks = [
    task('a', { createdAt: at(3, 8), startedAt: at(3, 8, 10), doneAt: at(3, 8, 40) }),
    task('b', { createdAt: at(3, 9), startedAt: at(3, 9, 2), doneAt: at(3, 9, 12) }),
    task('c', { createdAt: at(3, 10), startedAt: at(3, 10, 30), status: 'started' }),
    task('d', {
      createdAt: at(3, 11),
      startedAt: at(3, 11, 1),
      doneAt: at(3, 11, 6),
      kind: 'pull_from_door',
      startedByName: 'Ada',
    }),
    // Not started: no wait to count. Another yard; another day; cancelled after starting (its work is not counted).
    task('e', { createdAt: at(3, 12), status: 'open', startedByName: '' }),
    task('f', { createdAt: at(3, 12), startedAt: at(3, 12, 5), doneAt: at(3, 12, 9), yardId: 'S' }),
    task('g', { createdAt: at(5, 12), startedAt: at(5, 12, 5), doneAt: at(5, 12, 9) }),
    task('h', {
      createdAt: at(3, 13),
      startedAt: at(3, 13, 4),
      status: 'cancelled',
      doneAt: at(3, 13, 9),
      startedByName: ' ',
    }),
  ];
  const groups = taskGroups(tasks, { yard: 'N', from: '2027-01-03', through: '2027-01-04' });

  it('groups the started tasks of the yard and period by switcher and kind, with wait and work', () => {
    expect(taskRows(groups)).toEqual([
      ['Ada', 'Pull from door', 1, 1, 1, 5, 5],
      ['Sam', 'Move', 3, 10, 30, 10, 30],
      [NO_SWITCHER, 'Move', 1, 4, 4, '', ''],
    ]);
  });

  it('takes every yard and day when no filter is set', () => {
    const all = taskGroups(tasks, { yard: '', from: '', through: '' });
    expect(all.find((group) => group.switcher === 'Sam')?.count).toBe(5);
  });

  it('charts each switcher’s median work', () => {
    expect(medianWorkBySwitcher(groups)).toEqual([
      { label: 'Ada', value: 5 },
      { label: 'Sam', value: 10 },
      { label: NO_SWITCHER, value: 0 },
    ]);
  });
});
