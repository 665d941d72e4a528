import { describe, expect, it } from 'vitest';
import { ACTIVITY_TYPES, activityBadge, activitySummary } from '../activity';
import { auditLog } from '../testing/build';

const actor = { actorDisplayName: 'Ann', trailerUnitNumber: 'TR-7' };

describe('switcher task activity', () => {
  it('lists the five task types after the people and gate types, each with a badge and a filter name', () => {
    expect(ACTIVITY_TYPES.slice(33, 38).map((type) => [type.code, type.badge, type.filterLabel])).toEqual([
      ['TASK_CREATED', 'Move Requested', 'Move requested'],
      ['TASK_STARTED', 'Task Started', 'Task started'],
      ['TASK_DONE', 'Task Done', 'Task done'],
      ['TASK_DECLINED', 'Task Declined', 'Task declined'],
      ['TASK_CANCELLED', 'Task Cancelled', 'Task cancelled'],
    ]);
    expect(activityBadge('TASK_DONE')).toBe('Task Done');
  });

  it.each([
    [
      'TASK_CREATED',
      { taskKind: 'move', toPositionName: 'P-4', priority: 'urgent', assignedToName: 'Sam' },
      'Ann requested a move of TR-7 to P-4, urgent priority, for Sam.',
    ],
    [
      'TASK_CREATED',
      { taskKind: 'spot_at_door', toPositionName: 'D-2', priority: 'normal' },
      'Ann requested TR-7 spotted at D-2, normal priority.',
    ],
    [
      'TASK_CREATED',
      { taskKind: 'pull_from_door', priority: 'high' },
      'Ann requested TR-7 pulled from the door, high priority.',
    ],
    [
      'TASK_STARTED',
      { taskKind: 'pull_from_door' },
      'Ann started the task to move TR-7 to any open parking spot.',
    ],
    ['TASK_STARTED', { taskKind: 'move' }, 'Ann started the task to move TR-7 to its target.'],
    [
      'TASK_DONE',
      { taskKind: 'move', toPositionName: 'P-4' },
      'Ann completed the task for TR-7 by moving it to P-4.',
    ],
    ['TASK_DECLINED', { reason: 'Flat tyre' }, 'Ann declined the task for TR-7 (Flat tyre).'],
    ['TASK_DECLINED', {}, 'Ann declined the task for TR-7.'],
    ['TASK_CANCELLED', { reason: 'cancelled' }, 'Ann cancelled the task for TR-7.'],
    ['TASK_CANCELLED', { reason: 'shipped_out' }, 'Ann cancelled the task for TR-7, which was shipped out.'],
    [
      'TASK_CANCELLED',
      { reason: 'transferred' },
      'Ann cancelled the task for TR-7, which was transferred to another yard.',
    ],
  ])('%s %j', (action, fields, expected) => {
    expect(activitySummary(auditLog('a', { action, ...actor, ...fields }))).toBe(expected);
  });
});
