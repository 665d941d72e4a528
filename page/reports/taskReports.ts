// The Switcher Tasks report: for each switcher and kind of task, how many
// tasks they started in the period, and how long tasks waited (created to
// started) and took (started to done), as the median and the 90th
// percentile in minutes. Plain functions over the stored task records.
import { dayKey, reportTime } from './reportModel';

interface TaskRecord {
  id: string;
  data: Record<string, unknown>;
}

export const TASK_HEADERS = [
  'Switcher',
  'Kind',
  'Tasks',
  'Wait Median (min)',
  'Wait 90th Percentile (min)',
  'Work Median (min)',
  'Work 90th Percentile (min)',
];

const KIND_LABELS = new Map([
  ['move', 'Move'],
  ['spot_at_door', 'Spot at door'],
  ['pull_from_door', 'Pull from door'],
]);

export const NO_SWITCHER = 'Switcher not recorded';

/** The nearest-rank percentile (0–100) of values sorted ascending; undefined when there are none. */
export function percentile(sorted: readonly number[], p: number): number | undefined {
  if (sorted.length === 0) return undefined;
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[Math.min(rank, sorted.length) - 1];
}

export interface TaskGroup {
  switcher: string;
  kind: string;
  count: number;
  /** Minutes from created to started, sorted. */
  waits: number[];
  /** Minutes from started to done, sorted, for the tasks that are done. */
  works: number[];
}

export interface TaskFilters {
  yard: string;
  /** Day keys; '' leaves that end open. */
  from: string;
  through: string;
}

const textOrder = new Intl.Collator(undefined);
const minutes = (ms: number) => ms / 60_000;

/** The started tasks created in the period (and yard), grouped by who started them and their kind. */
export function taskGroups(tasks: readonly TaskRecord[], filters: TaskFilters): TaskGroup[] {
  const groups = new Map<string, TaskGroup>();
  for (const task of tasks) {
    const created = reportTime(task.data.createdAt);
    const started = reportTime(task.data.startedAt);
    if (!created || !started) continue;
    if (filters.yard && task.data.yardId !== filters.yard) continue;
    const day = dayKey(created);
    if ((filters.from && day < filters.from) || (filters.through && day > filters.through)) continue;
    const switcher =
      typeof task.data.startedByName === 'string' && task.data.startedByName.trim()
        ? task.data.startedByName.trim()
        : NO_SWITCHER;
    const kindCode = typeof task.data.kind === 'string' ? task.data.kind : '';
    const kind = KIND_LABELS.get(kindCode) ?? (kindCode || 'Move');
    const key = `${switcher}\u0000${kind}`;
    let group = groups.get(key);
    if (!group) groups.set(key, (group = { switcher, kind, count: 0, waits: [], works: [] }));
    group.count += 1;
    group.waits.push(Math.max(0, minutes(started.getTime() - created.getTime())));
    const done = task.data.status === 'done' ? reportTime(task.data.doneAt) : undefined;
    if (done) group.works.push(Math.max(0, minutes(done.getTime() - started.getTime())));
  }
  const sorted = [...groups.values()];
  for (const group of sorted) {
    group.waits.sort((a, b) => a - b);
    group.works.sort((a, b) => a - b);
  }
  return sorted.sort(
    (a, b) => textOrder.compare(a.switcher, b.switcher) || textOrder.compare(a.kind, b.kind),
  );
}

const tenths = (value: number | undefined): number | '' =>
  value === undefined ? '' : Math.round(value * 10) / 10;

export function taskRows(groups: readonly TaskGroup[]): (string | number)[][] {
  return groups.map((group) => [
    group.switcher,
    group.kind,
    group.count,
    tenths(percentile(group.waits, 50)),
    tenths(percentile(group.waits, 90)),
    tenths(percentile(group.works, 50)),
    tenths(percentile(group.works, 90)),
  ]);
}

/** Each switcher's median minutes of work over every kind, for the report's chart. */
export function medianWorkBySwitcher(groups: readonly TaskGroup[]): { label: string; value: number }[] {
  const bySwitcher = new Map<string, number[]>();
  for (const group of groups)
    bySwitcher.set(group.switcher, [...(bySwitcher.get(group.switcher) ?? []), ...group.works]);
  return [...bySwitcher].map(([label, works]) => ({
    label,
    value: Number(
      tenths(
        percentile(
          [...works].sort((a, b) => a - b),
          50,
        ),
      ) || 0,
    ),
  }));
}
