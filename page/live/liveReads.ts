// Which of the dashboard's reads a change calls for, and the coalescing that
// turns a burst of changes into one re-read per read. The feed names stored
// collections; the dashboard re-reads whole lists through its normal reads,
// so every read rule applies as it does for a re-read after the user's own
// change.

import type { FeedChange } from './feedLines';

export type LiveRead =
  | 'yards'
  | 'trailers'
  | 'positions'
  | 'layout'
  | 'assignments'
  | 'customers'
  | 'drivers'
  | 'activity'
  /** The signed-in user's own profile: a role change shows at once. */
  | 'profile'
  /** The organization's people, for the system owner's Users tab. */
  | 'people'
  /** Switcher tasks. */
  | 'tasks'
  | 'visits'
  /** The organization's dock slots, for the Docks view and the map. */
  | 'dockSlots';

/** Everything: the layout read brings the positions too. */
export const ALL_READS: readonly LiveRead[] = [
  'yards',
  'trailers',
  'layout',
  'assignments',
  'customers',
  'drivers',
  'activity',
  'profile',
  'people',
  'visits',
  'tasks',
  'dockSlots',
];

/**
 * The reads each stored collection feeds. A position's change (a move) re-reads
 * the positions only; the layout read brings the positions, the shown yard's
 * record and its background images, so only a yard's change (its saved fit
 * or canvas) and a stored background file run it. Collections no screen
 * shows (devices, sessions) call for nothing.
 */
const READS_OF: Readonly<Record<string, readonly LiveRead[]>> = {
  yards: ['yards', 'layout'],
  trailers: ['trailers'],
  yardPositions: ['positions'],
  positions: ['positions'],
  trailerAssignments: ['assignments'],
  assignments: ['assignments'],
  customers: ['customers'],
  users: ['drivers', 'profile', 'people'],
  drivers: ['drivers'],
  auditLogs: ['activity'],
  yardVisits: ['visits'],
  storage: ['layout'],
  yardTasks: ['tasks'],
  dockAppointments: ['dockSlots'],
};

export interface LiveWork {
  reads: Set<LiveRead>;
  /** Activity records named by the changes: a deleted one must leave the list even when it is old. */
  activityIds: Set<string>;
}

export const noWork = (): LiveWork => ({ reads: new Set(), activityIds: new Set() });

/** Adds what `changes` call for to `work`. */
export function addChanges(work: LiveWork, changes: readonly FeedChange[]): LiveWork {
  for (const change of changes) {
    for (const read of READS_OF[change.collection] ?? []) work.reads.add(read);
    if (change.collection === 'auditLogs') for (const id of change.ids) work.activityIds.add(id);
  }
  return work;
}

export interface CoalescerOptions {
  /** How long after the first change of a burst the re-reads start. */
  windowMs: number;
  setTimer(run: () => void, ms: number): () => void;
  /** Runs one read; `activityIds` only for the activity read. */
  run(read: LiveRead, activityIds: ReadonlySet<string>): Promise<void>;
  /** True while a read must wait (a trailer drag holds the map's reads). */
  held(read: LiveRead): boolean;
}

/**
 * Collects the reads a burst of changes calls for and runs each once when the
 * window closes. A read is never run twice at the same time: one asked for
 * while it runs waits for the next window after it ends, so replies cannot
 * arrive out of order. A held read waits until `release` is called.
 */
export class ReadCoalescer {
  private pending: LiveWork = noWork();
  private readonly running = new Set<LiveRead>();
  private cancelTimer: (() => void) | null = null;
  private disposed = false;

  constructor(private readonly options: CoalescerOptions) {}

  add(changes: readonly FeedChange[]): void {
    addChanges(this.pending, changes);
    this.schedule();
  }

  addReads(reads: Iterable<LiveRead>): void {
    for (const read of reads) this.pending.reads.add(read);
    this.schedule();
  }

  /** Something held is free again: runs what waited for it (after the window). */
  release(): void {
    this.schedule();
  }

  /** What is waiting, for tests and the drag release. */
  get waiting(): ReadonlySet<LiveRead> {
    return this.pending.reads;
  }

  dispose(): void {
    this.disposed = true;
    this.cancelTimer?.();
    this.cancelTimer = null;
    this.pending = noWork();
  }

  private schedule(): void {
    if (this.disposed || this.cancelTimer || this.pending.reads.size === 0) return;
    this.cancelTimer = this.options.setTimer(() => {
      this.cancelTimer = null;
      this.flush();
    }, this.options.windowMs);
  }

  private flush(): void {
    if (this.disposed) return;
    const { reads, activityIds } = this.pending;
    const later = noWork();
    for (const read of reads) {
      if (this.running.has(read) || this.options.held(read)) {
        later.reads.add(read);
        if (read === 'activity') for (const id of activityIds) later.activityIds.add(id);
        continue;
      }
      this.running.add(read);
      void this.options
        .run(read, read === 'activity' ? activityIds : new Set())
        .catch((error: unknown) => console.error(`Live re-read of ${read} failed:`, error))
        .finally(() => {
          this.running.delete(read);
          this.schedule();
        });
    }
    this.pending = later;
    // Reads that wait for a running one go again when it ends; held ones on release.
  }
}
