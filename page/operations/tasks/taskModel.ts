// Switcher tasks as the page holds them, and the plain logic the views use:
// the record reader, the task's state machine (what each status allows, and
// for whom), the blocked state with its reason, the switcher's queue order,
// the office's list of open tasks, and which tasks are new since last seen
// (the notice of a task that arrived through the live feed).
//
// The server checks every rule again; these only decide what is offered.
import type { YardPosition } from '../../map/layoutModel';
import { capabilities } from '../roles';
import { text, timeMillis, type StoredDocument, type Trailer, type UserProfile } from '../records';

export type TaskKind = 'move' | 'spot_at_door' | 'pull_from_door';
export type TaskPriority = 'urgent' | 'high' | 'normal';
export type TaskStatus = 'open' | 'started' | 'done' | 'declined' | 'cancelled';

export interface YardTask {
  id: string;
  organizationId: string;
  kind: TaskKind;
  trailerId: string;
  trailerUnitNumber: string;
  yardId: string;
  fromPositionName: string;
  /** '' for a pull from the door (any open parking spot). */
  toPositionId: string;
  toPositionName: string;
  priority: TaskPriority;
  status: TaskStatus;
  assignedToUserId: string;
  assignedToName: string;
  startedByUserId: string;
  startedByName: string;
  createdByName: string;
  note: string;
  declineReason: string;
  cancelReason: string;
  createdAtMillis: number | undefined;
  startedAtMillis: number | undefined;
  doneAtMillis: number | undefined;
  /** When it was done, declined or cancelled. */
  closedAtMillis: number | undefined;
}

export const TASK_KINDS: ReadonlyArray<{ kind: TaskKind; label: string }> = [
  { kind: 'move', label: 'Move to a spot' },
  { kind: 'spot_at_door', label: 'Spot at a door' },
  { kind: 'pull_from_door', label: 'Pull from the door' },
];

export const TASK_PRIORITIES: ReadonlyArray<{ priority: TaskPriority; label: string }> = [
  { priority: 'urgent', label: 'Urgent' },
  { priority: 'high', label: 'High' },
  { priority: 'normal', label: 'Normal' },
];

const KINDS = new Set<string>(TASK_KINDS.map((k) => k.kind));
const PRIORITIES = new Set<string>(TASK_PRIORITIES.map((p) => p.priority));
const STATUSES = new Set<string>(['open', 'started', 'done', 'declined', 'cancelled']);

export function readYardTask({ id, data }: StoredDocument): YardTask {
  const kind = text(data.kind);
  const priority = text(data.priority);
  const status = text(data.status);
  return {
    id,
    organizationId: text(data.organizationId),
    kind: (KINDS.has(kind) ? kind : 'move') as TaskKind,
    trailerId: text(data.trailerId),
    trailerUnitNumber: text(data.trailerUnitNumber),
    yardId: text(data.yardId),
    fromPositionName: text(data.fromPositionName),
    toPositionId: text(data.toPositionId),
    toPositionName: text(data.toPositionName),
    priority: (PRIORITIES.has(priority) ? priority : 'normal') as TaskPriority,
    // An unreadable status counts as closed: nothing is offered for it.
    status: (STATUSES.has(status) ? status : 'cancelled') as TaskStatus,
    assignedToUserId: text(data.assignedToUserId),
    assignedToName: text(data.assignedToName),
    startedByUserId: text(data.startedByUserId),
    startedByName: text(data.startedByName),
    createdByName: text(data.createdByName),
    note: text(data.note),
    declineReason: text(data.declineReason),
    cancelReason: text(data.cancelReason),
    createdAtMillis: timeMillis(data.createdAt),
    startedAtMillis: timeMillis(data.startedAt),
    doneAtMillis: timeMillis(data.doneAt),
    closedAtMillis: timeMillis(data.doneAt) ?? timeMillis(data.cancelledAt) ?? timeMillis(data.declinedAt),
  };
}

export function isLive(task: Pick<YardTask, 'status'>): boolean {
  return task.status === 'open' || task.status === 'started';
}

export type TaskAction = 'start' | 'decline' | 'cancel';

export interface TaskActor {
  uid: string;
  isManager: boolean;
  canOperateTrailers: boolean;
  /** Admins may take over a task meant for someone else. */
  isAdmin: boolean;
}

/**
 * The state machine: the actions `actor` may take on `task`.
 * open → started (start), open/started → declined (decline, with a reason),
 * open/started → cancelled (cancel, by a manager), started → done (the move).
 */
export function taskActions(task: YardTask, actor: TaskActor): TaskAction[] {
  const actions: TaskAction[] = [];
  const forSomeoneElse =
    task.assignedToUserId !== '' && task.assignedToUserId !== actor.uid && !actor.isAdmin;
  if (actor.canOperateTrailers) {
    if (task.status === 'open' && !forSomeoneElse) actions.push('start', 'decline');
    if (task.status === 'started' && (task.startedByUserId === actor.uid || actor.isAdmin))
      actions.push('decline');
  }
  if (actor.isManager && isLive(task)) actions.push('cancel');
  return actions;
}

/**
 * Why a live task cannot be done now, or '' when it can: its trailer is
 * gone from the yard's list or has no spot to leave, or its target is taken
 * by another trailer or no longer exists.
 */
export function blockedReason(
  task: YardTask,
  trailersById: ReadonlyMap<string, Trailer>,
  positionsById: ReadonlyMap<string, YardPosition>,
): string {
  if (!isLive(task)) return '';
  const trailer = trailersById.get(task.trailerId);
  if (!trailer) return `${task.trailerUnitNumber || 'The trailer'} is no longer in this yard.`;
  if (!task.toPositionId) return '';
  const target = positionsById.get(task.toPositionId);
  if (!target) return `${task.toPositionName || 'The target spot'} no longer exists.`;
  const occupant = target.occupiedByTrailerId;
  if (occupant && occupant !== task.trailerId) {
    const other = trailersById.get(occupant)?.unitNumber;
    return `${target.name || 'The target spot'} is taken${other ? ` by ${other}` : ''}.`;
  }
  return '';
}

const PRIORITY_RANK: Record<TaskPriority, number> = { urgent: 0, high: 1, normal: 2 };

/** Urgent first, then high, then normal; within a priority the oldest first. */
export function compareTasks(a: YardTask, b: YardTask): number {
  return (
    PRIORITY_RANK[a.priority] - PRIORITY_RANK[b.priority] ||
    (a.createdAtMillis ?? 0) - (b.createdAtMillis ?? 0) ||
    a.id.localeCompare(b.id)
  );
}

/**
 * A switcher's queue in the current yard: the tasks they started, then the
 * open tasks meant for them or for anyone, each group in task order.
 */
export function switcherQueue(tasks: readonly YardTask[], yardId: string, uid: string): YardTask[] {
  const mine = (task: YardTask) => task.status === 'started' && task.startedByUserId === uid;
  const offered = (task: YardTask) =>
    task.status === 'open' && (task.assignedToUserId === '' || task.assignedToUserId === uid);
  const inYard = tasks.filter((task) => task.yardId === yardId);
  return [...inYard.filter(mine).sort(compareTasks), ...inYard.filter(offered).sort(compareTasks)];
}

/** The office's list: every open or started task of the yard, in task order. */
export function openTasksOfYard(tasks: readonly YardTask[], yardId: string): YardTask[] {
  return tasks.filter((task) => task.yardId === yardId && isLive(task)).sort(compareTasks);
}

/** The trailer's live task, if any (there is at most one). */
export function liveTaskOfTrailer(tasks: readonly YardTask[], trailerId: string): YardTask | undefined {
  return tasks.find((task) => task.trailerId === trailerId && isLive(task));
}

/** Ids in `queue` that were not in `seen`: the tasks to announce. */
export function newTaskIds(queue: readonly YardTask[], seen: ReadonlySet<string>): string[] {
  return queue.filter((task) => task.status === 'open' && !seen.has(task.id)).map((task) => task.id);
}

/** "New urgent task: move TR-104 to D3." */
export function noticeText(task: YardTask): string {
  const priority = task.priority === 'normal' ? '' : `${task.priority} `;
  return `New ${priority}task: ${taskSentence(task)}`;
}

/** "Move TR-104 from P1 to D3." */
export function taskSentence(task: YardTask): string {
  const unit = task.trailerUnitNumber || 'the trailer';
  const from = task.fromPositionName ? ` from ${task.fromPositionName}` : '';
  if (task.kind === 'pull_from_door') return `Pull ${unit}${from} to any open parking spot.`;
  const verb = task.kind === 'spot_at_door' ? 'Spot' : 'Move';
  return `${verb} ${unit}${from} to ${task.toPositionName || 'its target'}.`;
}

/**
 * "2 d 4 h", "3 h 20 min", "12 min": how long a task has waited. Under a
 * minute reads "0 min".
 */
export function durationText(ms: number): string {
  const minutes = Math.max(0, Math.floor(ms / 60000));
  const days = Math.floor(minutes / 1440);
  const hours = Math.floor((minutes % 1440) / 60);
  if (days > 0) return `${days} d ${hours} h`;
  if (hours > 0) return `${hours} h ${minutes % 60} min`;
  return `${minutes} min`;
}

/** The spots a task of `kind` may target in the yard: open, not the trailer's own, of the right type. */
export function targetChoices(
  kind: TaskKind,
  positions: readonly YardPosition[],
  trailer: Trailer | undefined,
): YardPosition[] {
  if (kind === 'pull_from_door') return [];
  return positions
    .filter(
      (p) =>
        !p.occupiedByTrailerId &&
        p.id !== trailer?.positionId &&
        (kind !== 'spot_at_door' || p.type === 'dock'),
    )
    .sort((a, b) => a.name.localeCompare(b.name, undefined, { numeric: true }));
}

/** The users a task may be given to: active, and allowed to operate trailers. */
export function taskSwitchers(users: readonly UserProfile[]): UserProfile[] {
  return users
    .filter((user) => user.active && capabilities(user.role).canOperateTrailers)
    .sort((a, b) => personName(a).localeCompare(personName(b)));
}

export function personName(user: Pick<UserProfile, 'name' | 'displayName' | 'email' | 'id'>): string {
  return user.name || user.displayName || user.email || user.id;
}

/** The closed tasks of the yard, the most recently closed first, at most `limit`. */
export function recentTasks(tasks: readonly YardTask[], yardId: string, limit: number): YardTask[] {
  const closedAt = (task: YardTask) => task.closedAtMillis ?? task.createdAtMillis ?? 0;
  return tasks
    .filter((task) => task.yardId === yardId && !isLive(task))
    .sort((a, b) => closedAt(b) - closedAt(a))
    .slice(0, limit);
}
