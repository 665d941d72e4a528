// The dashboard's session: the signed-in account and profile, the
// organization's lists as last read, the current yard, the theme, the tab,
// the message slots and the busy flags that lock the yard drop-down. Plain
// state with subscribers (React reads it through useSyncExternalStore), so
// the sign-in order, the reads, the yard switch and the operations refresh
// are tested without rendering anything.
//
// Invariants:
// - Every list is replaced whole when re-read; nothing patches a list.
// - `state.currentYardId` is read at the moment work needs it, so work that
//   started before a yard switch sends the yard that is current when it runs.
// - Each sign-in state change starts a new generation; reads that finish for
//   an older generation change nothing (the layout loader has its own guard),
//   so a slow read never puts a signed-out account's records back on screen.
// - A read that fails keeps the previous list.
// - Unsaved notes edits and the current yard are kept as drafts of the
//   account (drafts/draftStore.ts), so a dashboard shown again in the same
//   window starts where the last one left off.
import type { LiveStatus } from '../live/feedClient';
import { newerThanWhole, withoutIds } from '../live/activityMerge';
import type { LiveRead } from '../live/liveReads';
import { LiveSync } from '../live/liveSync';
import { createLayoutLoader, type LayoutLoader } from '../map/layoutLoader';
import { readPosition, type BackgroundFit, type YardPosition } from '../map/layoutModel';
import { BUILT_IN_AERIAL_URL } from '../map/builtInAerial';
import { noBackgroundStorage, YardBackgrounds } from '../map/yardBackgrounds';
import { announceAccessChange } from '../shell/accessCheck';
import { errorText } from '../shell/errorText';
import { activityEntries } from './activity';
import { ACTIVITY_PAGE_SIZES, mergeNewest, readActivityPages } from './activity/activityPages';
import { sortCustomers } from './customers';
import { driverList } from './dataModel';
import type { Account, CallableName, DataSource, OrganizationCollection } from './dataSource';
import {
  readAssignment,
  readAuditLog,
  readCustomer,
  readDeletedAuditLog,
  readTrailer,
  readUserProfile,
  readYard,
  type AuditLog,
  type Customer,
  type DeletedAuditLog,
  type StoredDocument,
  type Trailer,
  type TrailerAssignment,
  type UserProfile,
  type Yard,
} from './records';
import { draftScope, DraftStore, unlessEmpty, type DraftScope } from './drafts/draftStore';
import { capabilities, readsDriverList } from './roles';
import { readYardTask, taskSwitchers, type YardTask } from './tasks/taskModel';
import { applyTheme, initialTheme, type Theme } from './theme';
import { pickCurrentYard, sortYards, yardSwitchRefusal, type NotesEdit } from './yards';
import { readVisit, type YardVisit } from './gate/gate';

export type DashboardTab =
  'yard' | 'docks' | 'trailers' | 'customers' | 'reports' | 'activity' | 'users' | 'gate';

/** One status line per screen area; a new text replaces the old one. */
export interface MessageSlots {
  main: string;
  yard: string;
  addTrailer: string;
  removal: string;
  customer: string;
  activity: string;
}

export type MessageSlot = keyof MessageSlots;

/**
 * How a slot's text reads: `error` for a failure or a refusal, `success` for
 * a confirmation, `info` for progress and anything neutral.
 */
export type MessageTone = 'info' | 'success' | 'error';

/** Work that keeps the yard drop-down disabled while it runs (besides a switch and a layout load). */
export type YardLock =
  | 'trailerAdd'
  | 'trailerRemove'
  | 'trailerOperation'
  | 'notesSave'
  | 'backgroundUpload'
  | 'fitSave'
  | 'layoutInstall'
  | 'layoutSave';

export interface DashboardState {
  account: Account | null;
  profile: UserProfile | null;
  /** True until the first sign-in handling has finished. */
  loading: boolean;
  /** Active yards, sorted. */
  yards: Yard[];
  /** Active trailers of every yard. */
  trailers: Trailer[];
  /** Positions of every yard. */
  positions: YardPosition[];
  assignments: TrailerAssignment[];
  /** Every stay of a trailer in a yard, the open ones and the closed. */
  visits: YardVisit[];
  /** Every customer, removed ones included, sorted by name. */
  customers: Customer[];
  drivers: UserProfile[];
  /** Newest first. */
  activity: AuditLog[];
  /** The list holds only the newest records; older ones are still being read. */
  activityOlderLoading: boolean;
  archive: DeletedAuditLog[];
  /** Switcher tasks of every yard, in every status. */
  tasks: YardTask[];
  /** Who a manager may give a task to: the active users who operate trailers. */
  taskSwitchers: UserProfile[];
  /** '' when there is no yard. */
  currentYardId: string;
  loadedYard: Yard | null;
  effectiveFit: BackgroundFit;
  trailersLoading: boolean;
  positionsLoading: boolean;
  activityLoading: boolean;
  switching: boolean;
  creatingYard: boolean;
  tab: DashboardTab;
  theme: Theme;
  messages: MessageSlots;
  /** The tone of each slot's text; a slot without one reads as `info`. */
  messageTones: Partial<Record<MessageSlot, MessageTone>>;
  /** How many pieces of work hold each lock; the drop-down is free when every count is 0. */
  locks: Partial<Record<YardLock, number>>;
  /** Per trailer: the notes text an edit started from and its current text. */
  notesEdits: Record<string, NotesEdit>;
  layoutEditorOpen: boolean;
  /** The trailer last picked on the map; '' for none. Cleared on yard switch. */
  mapSelectedTrailerId: string;
  signInForm: { email: string; password: string };
  /** Whether other people's changes show as they happen; 'off' where the backend has no change feed. */
  live: LiveStatus | 'off';
}

const NO_MESSAGES: MessageSlots = {
  main: '',
  yard: '',
  addTrailer: '',
  removal: '',
  customer: '',
  activity: '',
};

const EMPTY_LISTS = {
  yards: [],
  trailers: [],
  positions: [],
  assignments: [],
  visits: [],
  customers: [],
  drivers: [],
  activity: [],
  archive: [],
  tasks: [],
  taskSwitchers: [],
  currentYardId: '',
  loadedYard: null,
} satisfies Partial<DashboardState>;

export function initialDashboardState(theme: Theme): DashboardState {
  return {
    account: null,
    profile: null,
    loading: true,
    ...EMPTY_LISTS,
    effectiveFit: 'contain',
    trailersLoading: false,
    positionsLoading: false,
    activityLoading: false,
    activityOlderLoading: false,
    switching: false,
    creatingYard: false,
    tab: 'yard',
    theme,
    messages: NO_MESSAGES,
    messageTones: {},
    locks: {},
    notesEdits: {},
    layoutEditorOpen: false,
    mapSelectedTrailerId: '',
    signInForm: { email: '', password: '' },
    live: 'off',
  };
}

/** The yard drop-down is disabled while a switch, a layout load or any locking work runs. */
export function isYardLocked(
  state: Pick<DashboardState, 'switching' | 'positionsLoading' | 'locks'>,
): boolean {
  return (
    state.switching ||
    state.positionsLoading ||
    Object.values(state.locks).some((holders) => (holders ?? 0) > 0)
  );
}

/** How long the sign-in's reads wait for the change feed's hello before starting without it. */
const FEED_HELLO_WAIT_MS = 1000;

/** Completes when `promise` settles or after `ms`, whichever comes first. */
function settledWithin(promise: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    void promise.finally(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Settles in a later task, after the work already queued. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Settles after the next frame has been drawn. */
function afterPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return nextTask();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/** Waits for every task, then fails with the first failure, if any. */
async function allSettledOrThrow(tasks: Array<Promise<unknown>>): Promise<void> {
  const results = await Promise.allSettled(tasks);
  const failed = results.find((result) => result.status === 'rejected');
  if (failed) throw (failed as PromiseRejectedResult).reason;
}

export class DashboardSession {
  private current: DashboardState;
  private readonly listeners = new Set<() => void>();
  private readonly yardSwitchListeners = new Set<() => void>();
  private readonly loader: LayoutLoader;
  /** The shown yard's background layers; the layout loader drives their loads. */
  readonly backgrounds: YardBackgrounds;
  private generation = 0;
  /** Counts reads of the activity log; a newer read stops an older one's paging. */
  private activityRead = 0;
  /** The activity list holds the whole log as of a completed read. */
  private activityWhole = false;
  /**
   * The read of the older activity pages in progress, if any: its read
   * number and the records that left the list while it ran (they must not
   * come back with the pages read before they left).
   */
  private activityPaging: { read: number; removed: Set<string> } | null = null;
  private unsubscribe: (() => void) | null = null;
  /** Follows the organization's changes while signed in; null without a change feed. */
  private readonly live: LiveSync | null;
  /** Counts quiet re-reads of the newest activity; a newer one drops an older one's reply. */
  private activityNewestRead = 0;
  /** The generation whose first reads have started. */
  private readsStartedFor = -1;
  /** Told when the organization's people changed (the Users tab re-reads them). */
  private readonly peopleListeners = new Set<() => void>();
  /** Told when the organization's dock slots changed (the Docks view and the map re-read them). */
  private readonly dockSlotListeners = new Set<() => void>();

  constructor(
    private readonly source: DataSource,
    theme: Theme = initialTheme(),
    /** Where unsaved work outlives this session; by default it lives as long as the session. */
    readonly drafts: DraftStore = new DraftStore(),
  ) {
    this.current = initialDashboardState(theme);
    this.live = source.liveFeed
      ? new LiveSync(source.liveFeed, {
          liveRead: (read, ids) => this.liveRead(read, ids),
          setLiveStatus: (live) => this.set({ live }),
          readsStarted: () => this.readsStartedFor === this.generation,
          accessEnded: announceAccessChange,
        })
      : null;
    this.backgrounds = new YardBackgrounds(
      source.storage ?? noBackgroundStorage,
      {
        organizationId: () => this.organizationId,
        currentYardId: () => this.current.currentYardId,
        role: () => this.current.profile?.role ?? '',
        isSystemOwner: () => this.capabilities.isSystemOwner,
        switching: () => this.current.switching,
        effectiveFit: () => this.current.effectiveFit,
        setEffectiveFit: (effectiveFit) => this.set({ effectiveFit }),
        keepSavedFit: (backgroundFit) => {
          const yard = this.current.loadedYard;
          if (yard) this.set({ loadedYard: { ...yard, backgroundFit } });
        },
        saveFit: (yardId, backgroundFit) => source.call('saveYardLayout', { yardId, backgroundFit }),
        setLock: this.yardLockHolder(),
        confirm: (text) => window.confirm(text),
      },
      BUILT_IN_AERIAL_URL,
    );
    this.loader = createLayoutLoader(
      {
        readPositions: async (organizationId) =>
          (await source.queryOrganization('yardPositions', organizationId)).map(readPosition),
        readYard: async (yardId) => {
          const data = await source.readDocument('yards', yardId);
          return data ? readYard({ id: yardId, data }) : null;
        },
      },
      {
        setPositionsLoading: (positionsLoading) => this.set({ positionsLoading }),
        setPositions: (positions) => this.set({ positions }),
        setLoadedYard: (loadedYard) => this.set({ loadedYard }),
        setEffectiveFit: (effectiveFit) => this.set({ effectiveFit }),
      },
      this.backgrounds,
    );
  }

  // ---- store ----

  readonly getState = (): DashboardState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<DashboardState>): void {
    this.current = { ...this.current, ...patch };
    if ('notesEdits' in patch || 'currentYardId' in patch) this.keepDrafts();
    for (const listener of this.listeners) listener();
  }

  /** The account and organization whose drafts this session keeps; '' until the profile is read. */
  get draftScope(): DraftScope {
    return draftScope(this.current.account?.uid, this.current.profile?.organizationId);
  }

  private keepDrafts(): void {
    const scope = this.draftScope;
    this.drafts.write(scope, 'notesEdits', unlessEmpty(this.current.notesEdits));
    this.drafts.write(scope, 'currentYardId', this.current.currentYardId || undefined);
  }

  /** Takes up what this account left unsaved in an earlier dashboard of this window. */
  private restoreDrafts(): void {
    const scope = this.draftScope;
    const notesEdits = this.drafts.read<Record<string, NotesEdit>>(scope, 'notesEdits');
    const yardId = this.drafts.read<string>(scope, 'currentYardId');
    if (!notesEdits && !yardId) return;
    this.set({
      notesEdits: { ...notesEdits, ...this.current.notesEdits },
      // The yards load keeps it current only while it is still listed.
      currentYardId: this.current.currentYardId || yardId || '',
    });
  }

  /** Replaces a slot's text; `tone` tells a failure or a confirmation from a neutral line. */
  setMessage(slot: MessageSlot, text: string, tone: MessageTone = 'info'): void {
    const { messages, messageTones } = this.current;
    if (messages[slot] === text && (messageTones[slot] ?? 'info') === tone) return;
    this.set({ messages: { ...messages, [slot]: text }, messageTones: { ...messageTones, [slot]: tone } });
  }

  /** Shows a failure in a slot: the error's own message, else the fallback; the error goes to the log. */
  reportFailure(slot: MessageSlot, error: unknown, fallback: string, logLabel?: string): void {
    if (logLabel) console.error(logLabel, error);
    else console.error(error);
    this.setMessage(slot, errorText(error, fallback), 'error');
  }

  /**
   * Takes a hold on a yard lock; the drop-down stays disabled until every
   * holder has released. Returns the release, which counts only once however
   * often it is called.
   */
  acquireYardLock(lock: YardLock): () => void {
    this.changeYardLock(lock, +1);
    let held = true;
    return () => {
      if (!held) return;
      held = false;
      this.changeYardLock(lock, -1);
    };
  }

  /**
   * A switch for one holder that turns its locks on and off (one running
   * operation of each kind at a time, like the trailer cards or the layout
   * editor): turning a lock on twice holds it once, and off releases only
   * this holder's hold.
   */
  yardLockHolder(): (lock: YardLock, on: boolean) => void {
    const held = new Map<YardLock, () => void>();
    return (lock, on) => {
      const release = held.get(lock);
      if (on && !release) held.set(lock, this.acquireYardLock(lock));
      else if (!on && release) {
        held.delete(lock);
        release();
      }
    };
  }

  private changeYardLock(lock: YardLock, by: 1 | -1): void {
    const holders = Math.max(0, (this.current.locks[lock] ?? 0) + by);
    this.set({ locks: { ...this.current.locks, [lock]: holders } });
  }

  /** Registers work to run when the organization's people change; returns the unregister. */
  onPeopleChange(listener: () => void): () => void {
    this.peopleListeners.add(listener);
    return () => this.peopleListeners.delete(listener);
  }

  /** Registers work to run when the organization's dock slots change; returns the unregister. */
  onDockSlotsChange(listener: () => void): () => void {
    this.dockSlotListeners.add(listener);
    return () => this.dockSlotListeners.delete(listener);
  }

  /**
   * Changes the signed-in user's own password. The server ends every other
   * session of the account; this one goes on by signing in with the token
   * it answers (the same account, so the dashboard stays as it is).
   */
  async changeMyPassword(currentPassword: string, newPassword: string): Promise<void> {
    const result = (await this.source.call('changeMyPassword', { currentPassword, newPassword })) as {
      token?: unknown;
    } | null;
    if (typeof result?.token === 'string' && this.source.signInWithToken)
      await this.source.signInWithToken(result.token);
  }

  setTab(tab: DashboardTab): void {
    this.set({ tab });
    if (tab === 'activity') void this.readActivity();
  }

  setTheme(theme: Theme): void {
    applyTheme(theme);
    this.set({ theme });
  }

  setSignInForm(form: Partial<DashboardState['signInForm']>): void {
    this.set({ signInForm: { ...this.current.signInForm, ...form } });
  }

  setNotesEdits(notesEdits: Record<string, NotesEdit>): void {
    this.set({ notesEdits });
  }

  /**
   * Saved notes show at once: the loaded trailer takes the new text (in a new
   * list) and its notes edit is dropped, before the refresh reads it back.
   */
  applySavedNotes(trailerId: string, notes: string): void {
    const { [trailerId]: _saved, ...notesEdits } = this.current.notesEdits;
    this.set({
      trailers: this.current.trailers.map((trailer) =>
        trailer.id === trailerId ? { ...trailer, notes } : trailer,
      ),
      notesEdits,
    });
  }

  setLayoutEditorOpen(layoutEditorOpen: boolean): void {
    this.set({ layoutEditorOpen });
  }

  selectMapTrailer(mapSelectedTrailerId: string): void {
    if (this.current.mapSelectedTrailerId !== mapSelectedTrailerId) this.set({ mapSelectedTrailerId });
  }

  /** Registers work to clear when another yard becomes current; returns the unregister. */
  onYardSwitch(listener: () => void): () => void {
    this.yardSwitchListeners.add(listener);
    return () => this.yardSwitchListeners.delete(listener);
  }

  // ---- derived ----

  get organizationId(): string {
    return this.current.profile?.organizationId ?? '';
  }

  get capabilities() {
    return capabilities(this.current.profile?.role);
  }

  /** Calls a callable; its result is the response's data. */
  call(name: CallableName, request: Record<string, unknown> = {}): Promise<unknown> {
    return this.source.call(name, request);
  }

  // ---- lifecycle ----

  /** Subscribes to the sign-in state and applies the theme; safe to call again after `stop`. */
  start(): void {
    if (this.unsubscribe) return;
    applyTheme(this.current.theme);
    this.unsubscribe = this.source.onAccountChange((account) => void this.handleAccount(account));
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.generation += 1;
    this.live?.stop();
    this.set({ live: 'off' });
    this.loader.invalidate();
    this.backgrounds.dispose();
  }

  private isStale(generation: number): boolean {
    return generation !== this.generation;
  }

  /** The sign-in handling, run for every change of the sign-in state. */
  async handleAccount(account: Account | null): Promise<void> {
    this.generation += 1;
    const generation = this.generation;
    this.loader.invalidate();

    this.activityPaging = null;
    if (!account) {
      this.live?.stop();
      this.activityWhole = false;
      this.backgrounds.reset();
      this.set({
        account: null,
        profile: null,
        ...EMPTY_LISTS,
        live: 'off',
        loading: false,
        trailersLoading: false,
        activityLoading: false,
        activityOlderLoading: false,
      });
      return;
    }

    // Another account's records must not stay on screen while this one loads.
    // The reads in flight belong to the old generation and will not clear
    // their loading flags, so they are cleared here.
    const otherAccount = this.current.account !== null && this.current.account.uid !== account.uid;
    if (otherAccount) this.activityWhole = false;
    const notLoading = { trailersLoading: false, activityLoading: false, activityOlderLoading: false };
    this.set(
      otherAccount ? { account, profile: null, ...EMPTY_LISTS, ...notLoading } : { account, ...notLoading },
    );

    try {
      const data = await this.source.readDocument('users', account.uid);
      if (this.isStale(generation)) return;
      if (!data) {
        this.set({ profile: null, ...EMPTY_LISTS });
        this.setMessage('main', 'Your account does not have a Trellik profile.', 'error');
        return;
      }
      const profile = readUserProfile({ id: account.uid, data });
      this.set({ profile });
      this.restoreDrafts();
      // Following starts before the first reads, so a change made while they run is not missed.
      this.live?.start();

      try {
        // The claims set for file storage must be in the token before any background image is fetched.
        await this.source.call('syncStorageClaims', {});
        await this.source.refreshToken();
      } catch (error) {
        console.error('Unable to synchronize Storage claims:', error);
      }
      if (this.isStale(generation)) return;
      // Reads that start after the feed's hello miss no change, so the feed
      // need not re-read every list once more (twice the work at sign-in).
      if (this.live) await settledWithin(this.live.started(), FEED_HELLO_WAIT_MS);
      if (this.isStale(generation)) return;

      this.readsStartedFor = generation;
      await this.loadYards();
      if (this.isStale(generation)) return;

      await allSettledOrThrow([
        this.readTrailers(),
        this.loader.load(profile.organizationId, this.current.currentYardId),
        this.readAssignments(),
        this.readVisits(),
        this.readCustomers(),
        this.readActivity(),
        readsDriverList(profile.role) ? this.readDrivers() : Promise.resolve(),
        this.readTasks(),
      ]);
      if (this.isStale(generation)) return;
      this.setMessage('main', '');
    } catch (error) {
      if (this.isStale(generation)) return;
      console.error('Unable to load Trellik:', error);
      this.setMessage('main', 'Unable to load Trellik.', 'error');
    } finally {
      if (!this.isStale(generation)) this.set({ loading: false });
    }
  }

  // ---- reads ----

  /**
   * Reads one organization collection and hands the documents to `apply`
   * unless the sign-in state changed meanwhile.
   */
  private async readCollection(
    name: OrganizationCollection,
    apply: (documents: StoredDocument[]) => void,
  ): Promise<void> {
    const generation = this.generation;
    const documents = await this.source.queryOrganization(name, this.organizationId);
    if (!this.isStale(generation)) apply(documents);
  }

  /** Reads the yards and keeps the current yard when it is still listed. */
  async loadYards(): Promise<void> {
    await this.readCollection('yards', (documents) => {
      const yards = sortYards(documents.map(readYard));
      this.set({ yards, currentYardId: pickCurrentYard(yards, this.current.currentYardId) });
    });
  }

  async readTrailers(): Promise<void> {
    const generation = this.generation;
    this.set({ trailersLoading: true });
    try {
      await this.readCollection('trailers', (documents) =>
        this.set({ trailers: documents.map(readTrailer).filter((trailer) => trailer.active) }),
      );
    } finally {
      if (!this.isStale(generation)) this.set({ trailersLoading: false });
    }
  }

  async readAssignments(): Promise<void> {
    await this.readCollection('trailerAssignments', (documents) =>
      this.set({ assignments: documents.map(readAssignment) }),
    );
  }

  async readVisits(): Promise<void> {
    await this.readCollection('yardVisits', (documents) => this.set({ visits: documents.map(readVisit) }));
  }

  async readCustomers(): Promise<void> {
    await this.readCollection('customers', (documents) =>
      this.set({ customers: sortCustomers(documents.map(readCustomer)) }),
    );
  }

  async readTasks(): Promise<void> {
    await this.readCollection('yardTasks', (documents) => this.set({ tasks: documents.map(readYardTask) }));
  }

  async readDrivers(): Promise<void> {
    await this.readCollection('users', (documents) => {
      const users = documents.map(readUserProfile);
      this.set({ drivers: driverList(users), taskSwitchers: taskSwitchers(users) });
    });
  }

  /** Read when a manager opens the request form; the driver list's read brings them too. */
  async readTaskSwitchers(): Promise<void> {
    await this.readCollection('users', (documents) =>
      this.set({ taskSwitchers: taskSwitchers(documents.map(readUserProfile)) }),
    );
  }

  /**
   * Reads the activity list: the newest records, then the older ones in the
   * background. Completes once the newest are shown; the list is replaced
   * whole when the last page has arrived. A failure is shown in the activity
   * message and never fails the caller. `deletedId` names a record just
   * deleted, which leaves the list at once even when it is older than the
   * newest records.
   */
  async readActivity(deletedId?: string): Promise<void> {
    // The older pages being read already bring every older record that
    // stays: reading the newest again is enough, and starting the whole log
    // over (each tab opening, each change) would keep it from ever arriving.
    if (this.activityPaging) return this.readActivityBesidePaging(this.activityPaging, deletedId);
    const generation = this.generation;
    const read = ++this.activityRead;
    const organizationId = this.organizationId;
    const paging = { read, removed: new Set<string>() };
    const stopped = () => this.isStale(generation) || read !== this.activityRead;
    const endPaging = () => {
      if (this.activityPaging === paging) this.activityPaging = null;
    };
    const failed = (error: unknown) => {
      endPaging();
      if (stopped()) return;
      console.error(error);
      this.set({ activityOlderLoading: false });
      this.setMessage('activity', 'Unable to load Activity Log.', 'error');
    };
    this.set({ activityLoading: true });
    this.setMessage('activity', '');
    try {
      const { older } = await readActivityPages(
        (size, after) => this.source.readActivityPage(organizationId, size, after),
        {
          newest: (records, whole) => {
            if (!whole) this.activityPaging = paging;
            this.set({
              activity: mergeNewest(
                records,
                deletedId
                  ? this.current.activity.filter((log) => log.id !== deletedId)
                  : this.current.activity,
                whole,
              ),
              // After a whole read the older part is already listed; only the first read shows it arriving.
              activityOlderLoading: !whole && !this.activityWhole,
            });
          },
          // Prepares each page for the Activity tab now, so the whole list is shown without a long task.
          older: (records) => void activityEntries(records),
          olderMayStart: () => this.afterSignInRender(generation),
          nextTask,
          whole: (records) => {
            endPaging();
            this.activityWhole = true;
            const kept = withoutIds(records, paging.removed);
            // Records a newer read added while the older pages were read stay listed.
            this.set({
              activity: [...newerThanWhole(this.current.activity, kept), ...kept],
              activityOlderLoading: false,
            });
          },
          stopped,
        },
      );
      // A reading that stopped (sign-out, another account) ends too.
      older.then(endPaging, failed);
    } catch (error) {
      failed(error);
    } finally {
      if (!stopped()) this.set({ activityLoading: false });
    }
  }

  /**
   * Settles once the sign-in's reads have ended and the page has drawn what
   * they brought (at once after sign-in), or once this session has moved on.
   */
  private afterSignInRender(generation: number): Promise<void> {
    return new Promise((resolve) => {
      let unsubscribe = () => {};
      const check = () => {
        if (this.current.loading && !this.isStale(generation)) return;
        unsubscribe();
        void afterPaint().then(resolve);
      };
      unsubscribe = this.subscribe(check);
      check();
    });
  }

  /**
   * Re-reads the newest activity records while the older pages are being
   * read, and merges them into the list; the paging goes on. `deletedId`
   * leaves the list at once and stays out of the pages still to be merged.
   */
  private async readActivityBesidePaging(
    paging: { read: number; removed: Set<string> },
    deletedId?: string,
  ): Promise<void> {
    const generation = this.generation;
    if (deletedId) {
      paging.removed.add(deletedId);
      this.set({ activity: this.current.activity.filter((log) => log.id !== deletedId) });
    }
    this.set({ activityLoading: true });
    this.setMessage('activity', '');
    try {
      await this.readNewestActivity(deletedId ? new Set([deletedId]) : new Set());
    } catch (error) {
      if (this.isStale(generation)) return;
      console.error(error);
      this.setMessage('activity', 'Unable to load Activity Log.', 'error');
    } finally {
      if (!this.isStale(generation)) this.set({ activityLoading: false });
    }
  }

  /**
   * A live re-read of one list: no loading marks, no cleared messages, and
   * nothing that belongs to work in progress (notes edits, forms, the layout
   * draft, the activity search) is touched; each list is replaced whole as
   * by any other read.
   */
  async liveRead(read: LiveRead, activityIds: ReadonlySet<string>): Promise<void> {
    if (!this.organizationId) return;
    switch (read) {
      case 'yards':
        return this.loadYards();
      case 'trailers':
        return this.readCollection('trailers', (documents) =>
          this.set({ trailers: documents.map(readTrailer).filter((trailer) => trailer.active) }),
        );
      case 'positions':
        return this.loader.reloadPositions(this.organizationId);
      case 'layout':
        // A yard switch runs its own load, and loads again when this one overtakes it.
        await this.loader.load(this.organizationId, this.current.currentYardId, true);
        return;
      case 'assignments':
        return this.readAssignments();
      case 'customers':
        return this.readCustomers();
      case 'visits':
        return this.readVisits();
      case 'drivers': {
        const role = this.current.profile?.role ?? '';
        if (readsDriverList(role)) return this.readDrivers();
        return capabilities(role).isManager ? this.readTaskSwitchers() : undefined;
      }
      case 'activity':
        return this.readNewestActivity(activityIds);
      case 'profile':
        return this.rereadProfile();
      case 'tasks':
        return this.readTasks();
      case 'people':
        for (const listener of this.peopleListeners) listener();
        return;
      case 'dockSlots':
        for (const listener of this.dockSlotListeners) listener();
        return;
    }
  }

  /**
   * Reads the signed-in user's profile again (a role change by the system
   * owner): the capabilities follow it at once, and a tab the new role may
   * not see gives way to the Yard tab.
   */
  private async rereadProfile(): Promise<void> {
    const account = this.current.account;
    if (!account) return;
    const generation = this.generation;
    const data = await this.source.readDocument('users', account.uid);
    if (this.isStale(generation) || !data) return;
    const profile = readUserProfile({ id: account.uid, data });
    const previous = this.current.profile;
    if (previous && JSON.stringify(previous) === JSON.stringify(profile)) return;
    const allowed = capabilities(profile.role);
    const tab = this.current.tab;
    const tabGone = (tab === 'users' && !allowed.isSystemOwner) || (tab === 'reports' && !allowed.isManager);
    this.set({ profile, ...(tabGone ? { tab: 'yard' as const } : {}) });
    if (previous && readsDriverList(previous.role) !== readsDriverList(profile.role)) {
      if (readsDriverList(profile.role)) await this.readDrivers();
      else this.set({ drivers: [] });
    }
  }

  /**
   * Re-reads the newest activity records into the list, keeping the older
   * part as it is. Activity records are only ever added or deleted, so a
   * named record missing from the newest records was deleted and leaves.
   */
  private async readNewestActivity(changedIds: ReadonlySet<string>): Promise<void> {
    const generation = this.generation;
    const read = ++this.activityNewestRead;
    const size = ACTIVITY_PAGE_SIZES.newest;
    const documents = await this.source.readActivityPage(this.organizationId, size, null);
    if (this.isStale(generation) || read !== this.activityNewestRead) return;
    const newest = documents.map(readAuditLog);
    // Fewer than a page: that is the whole log.
    const whole = documents.length < size;
    const paging = this.activityPaging;
    if (paging) {
      // A named record missing from the newest was deleted: the pages still to come must not bring it back.
      const onPage = new Set(newest.map((log) => log.id));
      for (const id of changedIds) if (!onPage.has(id)) paging.removed.add(id);
      if (whole) {
        // The log shrank to one page: nothing older is left to read.
        this.activityRead += 1;
        this.activityPaging = null;
        this.activityWhole = true;
        this.set({ activity: newest, activityOlderLoading: false });
        return;
      }
    }
    this.set({ activity: mergeNewest(newest, withoutIds(this.current.activity, changedIds), whole) });
  }

  /** Reads the deleted-activity archive; only ever asked for by the system owner. */
  async readArchive(): Promise<void> {
    if (!this.capabilities.isSystemOwner) {
      this.set({ archive: [] });
      return;
    }
    const generation = this.generation;
    this.set({ activityLoading: true });
    this.setMessage('activity', '');
    try {
      const result = (await this.source.call('getDeletedAuditLogs', {})) as { logs?: unknown } | null;
      if (this.isStale(generation)) return;
      const logs = Array.isArray(result?.logs) ? result.logs.map(readDeletedAuditLog) : [];
      this.set({ archive: logs });
    } catch (error) {
      if (!this.isStale(generation)) {
        console.error('Deleted Activity load error:', error);
        this.setMessage('activity', 'Unable to load Deleted Activity.', 'error');
      }
    } finally {
      if (!this.isStale(generation)) this.set({ activityLoading: false });
    }
  }

  /**
   * Runs the layout loader for the current yard, or for `yardId`; true when
   * its results were applied, false when a later load overtook it.
   */
  loadLayout(yardId?: string): Promise<boolean> {
    return this.loader.load(this.organizationId, yardId ?? this.current.currentYardId);
  }

  /**
   * Re-reads trailers, positions (with the shown yard's record), assignments
   * and activity together, and completes when all have. Fails when any read
   * but the activity read fails; does nothing without an organization.
   */
  async operationsRefresh(): Promise<void> {
    if (!this.organizationId) return;
    await allSettledOrThrow([
      this.readTrailers(),
      this.loadLayout(),
      this.readAssignments(),
      this.readActivity(),
    ]);
  }

  // ---- yards ----

  /** Makes another yard current, unless work on the current one is unsaved or a switch runs. */
  async switchYard(yardId: string): Promise<void> {
    const state = this.current;
    if (!yardId || yardId === state.currentYardId || state.switching) return;
    const refusal = yardSwitchRefusal(state);
    if (refusal) {
      this.setMessage('yard', refusal, 'error');
      return;
    }
    const previous = state.currentYardId;
    this.set({ switching: true });
    this.setMessage('yard', '');
    try {
      const applied = await this.loadLayout(yardId);
      this.set({ currentYardId: yardId, mapSelectedTrailerId: '' });
      for (const listener of this.yardSwitchListeners) listener();
      // Another load (a refresh after a trailer change, say) overtook this
      // one and may still bring the old yard's record: load again, now for
      // the yard that is current, so the shown layout belongs to it.
      if (!applied) await this.loadLayout();
    } catch (error) {
      console.error(error);
      // The current yard and its layout belong together: back to the previous one for both.
      if (this.current.currentYardId !== previous) this.set({ currentYardId: previous });
      try {
        await this.loadLayout(previous);
      } catch (reloadError) {
        console.error(reloadError);
      }
      this.setMessage('yard', errorText(error, 'Unable to switch yards.'), 'error');
    } finally {
      this.set({ switching: false });
    }
  }

  /** Holds the live re-reads that redraw the map (a trailer drag in progress); returns the release. */
  holdLiveReads(): () => void {
    return this.live?.hold() ?? (() => undefined);
  }

  /** Creates a yard; it is listed but does not become current. */
  async addYard(name: string, address: string): Promise<void> {
    if (!this.capabilities.isManager || this.current.creatingYard) return;
    this.set({ creatingYard: true });
    this.setMessage('yard', '');
    try {
      await this.source.call('createYard', { name, address });
      await this.loadYards();
      await this.readActivity();
      this.setMessage('yard', 'Yard added. Select it to set up its map and positions.', 'success');
    } catch (error) {
      this.reportFailure('yard', error, 'Unable to add yard.');
    } finally {
      this.set({ creatingYard: false });
    }
  }

  // ---- sign-in ----

  async signIn(): Promise<void> {
    const { email, password } = this.current.signInForm;
    this.setMessage('main', 'Signing in...');
    try {
      await this.source.signIn(email, password);
    } catch (error) {
      console.error(error);
      this.setMessage('main', 'Login failed. Check your email and password.', 'error');
    }
  }

  async signOut(): Promise<void> {
    try {
      await this.source.signOut();
      this.setSignInForm({ password: '' });
    } catch (error) {
      // Still signed in: the dashboard stays as it is.
      console.error(error);
    }
  }
}
