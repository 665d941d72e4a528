import { describe, expect, it } from 'vitest';
import { readPosition } from '../../map/layoutModel';
import { readTrailer } from '../records';
import {
  blockedReason,
  durationText,
  newTaskIds,
  noticeText,
  openTasksOfYard,
  readYardTask,
  switcherQueue,
  targetChoices,
  taskActions,
  type TaskActor,
  type YardTask,
} from './taskModel';

const task = (id: string, fields: Record<string, unknown> = {}): YardTask =>
  readYardTask({
    id,
    data: {
      kind: 'move',
      trailerId: 't1',
      trailerUnitNumber: 'TR-1',
      yardId: 'Y',
      toPositionId: 'p2',
      toPositionName: 'P-2',
      priority: 'normal',
      status: 'open',
      ...fields,
    },
  });
const position = (id: string, fields: Record<string, unknown> = {}) =>
  readPosition({ id, data: { yardId: 'Y', name: id.toUpperCase(), type: 'parking', ...fields } });
const trailer = (id: string, fields: Record<string, unknown> = {}) =>
  readTrailer({ id, data: { unitNumber: `TR-${id}`, ...fields } });

describe('the state machine', () => {
  const switcher: TaskActor = { uid: 'sw', isManager: false, canOperateTrailers: true, isAdmin: false };
  const admin: TaskActor = { uid: 'ad', isManager: true, canOperateTrailers: true, isAdmin: true };
  const owner: TaskActor = { uid: 'ow', isManager: true, canOperateTrailers: false, isAdmin: false };
  const driver: TaskActor = { uid: 'dr', isManager: false, canOperateTrailers: false, isAdmin: false };
  it.each([
    [
      'open, for anyone',
      {},
      {
        switcher: ['start', 'decline'],
        admin: ['start', 'decline', 'cancel'],
        owner: ['cancel'],
        driver: [],
      },
    ],
    [
      'open, for another switcher',
      { assignedToUserId: 'other' },
      { switcher: [], admin: ['start', 'decline', 'cancel'], owner: ['cancel'], driver: [] },
    ],
    [
      'open, for this switcher',
      { assignedToUserId: 'sw' },
      {
        switcher: ['start', 'decline'],
        admin: ['start', 'decline', 'cancel'],
        owner: ['cancel'],
        driver: [],
      },
    ],
    [
      'started by this switcher',
      { status: 'started', startedByUserId: 'sw' },
      { switcher: ['decline'], admin: ['decline', 'cancel'], owner: ['cancel'], driver: [] },
    ],
    [
      'started by another',
      { status: 'started', startedByUserId: 'other' },
      { switcher: [], admin: ['decline', 'cancel'], owner: ['cancel'], driver: [] },
    ],
    ['done', { status: 'done' }, { switcher: [], admin: [], owner: [], driver: [] }],
    ['declined', { status: 'declined' }, { switcher: [], admin: [], owner: [], driver: [] }],
    ['cancelled', { status: 'cancelled' }, { switcher: [], admin: [], owner: [], driver: [] }],
    ['of an unknown status', { status: 'lost' }, { switcher: [], admin: [], owner: [], driver: [] }],
  ])('%s', (_name, fields, expected) => {
    const t = task('a', fields);
    expect({
      switcher: taskActions(t, switcher),
      admin: taskActions(t, admin),
      owner: taskActions(t, owner),
      driver: taskActions(t, driver),
    }).toEqual(expected);
  });
});

describe('blocked tasks', () => {
  const trailers = new Map(
    [trailer('t1', { positionId: 'p1' }), trailer('t9', { positionId: 'p2' })].map((t) => [t.id, t]),
  );
  const positions = (target: Record<string, unknown>) =>
    new Map([position('p1', { occupiedByTrailerId: 't1' }), position('p2', target)].map((p) => [p.id, p]));
  it.each([
    ['an open target', task('a'), positions({}), ''],
    [
      'a target taken by another trailer',
      task('a'),
      positions({ occupiedByTrailerId: 't9' }),
      'P2 is taken by TR-t9.',
    ],
    [
      'a target taken by a trailer not listed here',
      task('a'),
      positions({ occupiedByTrailerId: 'gone' }),
      'P2 is taken.',
    ],
    [
      'a target that was deleted',
      task('a', { toPositionId: 'p7', toPositionName: 'P-7' }),
      positions({}),
      'P-7 no longer exists.',
    ],
    [
      'a trailer no longer in the yard',
      task('a', { trailerId: 'tx', trailerUnitNumber: 'TR-X' }),
      positions({}),
      'TR-X is no longer in this yard.',
    ],
    [
      'a pull from the door has no target to be taken',
      task('a', { kind: 'pull_from_door', toPositionId: '' }),
      positions({ occupiedByTrailerId: 't9' }),
      '',
    ],
    [
      'a closed task is never blocked',
      task('a', { status: 'done' }),
      positions({ occupiedByTrailerId: 't9' }),
      '',
    ],
  ])('%s', (_name, t, byId, expected) => {
    expect(blockedReason(t, trailers, byId)).toBe(expected);
  });
});

describe('the queue', () => {
  const tasks = [
    task('old-normal', { createdAt: 1000 }),
    task('new-urgent', { priority: 'urgent', createdAt: 5000 }),
    task('old-urgent', { priority: 'urgent', createdAt: 2000 }),
    task('high', { priority: 'high', createdAt: 500 }),
    task('for-me', { assignedToUserId: 'me', createdAt: 9000 }),
    task('for-other', { assignedToUserId: 'other', createdAt: 100 }),
    task('mine-started', { status: 'started', startedByUserId: 'me', createdAt: 9999 }),
    task('their-started', { status: 'started', startedByUserId: 'other', createdAt: 99999 }),
    task('done', { status: 'done' }),
    task('other-yard', { yardId: 'Z', priority: 'urgent' }),
  ];
  it('puts what I started first, then urgent, high and normal, each oldest first; only mine or anyone’s', () => {
    expect(switcherQueue(tasks, 'Y', 'me').map((t) => t.id)).toEqual([
      'mine-started',
      'old-urgent',
      'new-urgent',
      'high',
      'old-normal',
      'for-me',
    ]);
  });
  it('gives the office every open or started task of the yard in the same order', () => {
    expect(openTasksOfYard(tasks, 'Y').map((t) => t.id)).toEqual([
      'old-urgent',
      'new-urgent',
      'high',
      'for-other',
      'old-normal',
      'for-me',
      'mine-started',
      'their-started',
    ]);
  });
  it('announces only open tasks not seen before', () => {
    const queue = switcherQueue(tasks, 'Y', 'me');
    expect(newTaskIds(queue, new Set(['old-urgent', 'high', 'old-normal']))).toEqual([
      'new-urgent',
      'for-me',
    ]);
    expect(
      noticeText(
        task('n', {
          priority: 'urgent',
          fromPositionName: 'P-1',
          kind: 'spot_at_door',
          toPositionName: 'D-3',
        }),
      ),
    ).toBe('New urgent task: Spot TR-1 from P-1 to D-3.');
    expect(noticeText(task('n', { kind: 'pull_from_door' }))).toBe(
      'New task: Pull TR-1 to any open parking spot.',
    );
  });
});

describe('targets and durations', () => {
  it('offers open spots of the right type, never the trailer’s own', () => {
    const spots = [
      position('p10'),
      position('p2'),
      position('d1', { type: 'dock' }),
      position('p3', { occupiedByTrailerId: 'x' }),
      position('p1'),
    ];
    const own = trailer('t1', { positionId: 'p1' });
    expect(targetChoices('move', spots, own).map((p) => p.id)).toEqual(['d1', 'p2', 'p10']);
    expect(targetChoices('spot_at_door', spots, own).map((p) => p.id)).toEqual(['d1']);
    expect(targetChoices('pull_from_door', spots, own)).toEqual([]);
  });
  it.each([
    [30_000, '0 min'],
    [12 * 60_000, '12 min'],
    [(3 * 60 + 20) * 60_000, '3 h 20 min'],
    [(2 * 24 + 4) * 3_600_000 + 59 * 60_000, '2 d 4 h'],
    [-5, '0 min'],
  ])('%d ms reads %s', (ms, expected) => {
    expect(durationText(ms)).toBe(expected);
  });
});
