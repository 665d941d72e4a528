// The trailer operations as the dashboard runs them: per-trailer working
// state (assignment forms, customer searches, move and transfer choices,
// notes messages), the busy trailer, the notes save and every operation of
// the trailer cards, with the one move routine that the card's "Move
// Trailer" button and a drop on the map share. Plain state with subscribers,
// one per dashboard session, so the operations are tested without rendering.
//
// Invariants:
// - One busy trailer: starting an operation makes its trailer the busy one
//   (replacing any other), and the end of any operation clears it. While a
//   trailer is busy the yard drop-down is locked.
// - One notes save at a time; it locks the yard drop-down too.
// - A failed operation leaves the working state as it was (notes edit,
//   assignment form, transfer destination), so the user can try again.
// - Every main message text set here remembers where it answers (a card, or
//   the map for a drop), so the views can show it there as well as in the
//   main message line.
// - A yard switch clears what belonged to the old yard: assignment forms,
//   move choices and searches (the session clears the map-selected trailer).
//   Notes edits, transfer destinations and assignment searches stay, except
//   a transfer destination that has become the current yard.
//   The choices made on the cards (forms, searches, destinations) are kept
//   as drafts of the account, so they come back with the dashboard.
import { positionsOfYard } from '../../map/layoutModel';
import { dropOutcome, type DragGate } from '../../map/moves/dropChecks';
import { errorText } from '../../shell/errorText';
import { lengthProblem } from '../fields/fieldRules';
import type { DashboardSession, YardLock } from '../dashboardSession';
import { unlessEmpty } from '../drafts/draftStore';
import type { Trailer } from '../records';
import {
  assignRefusal,
  DEFAULT_ASSIGN_FORM,
  isLoadStatus,
  isUnsavedEdit,
  moveRefusal,
  NOTES_MAX_LENGTH,
  transferPrompt,
  usableTransferDestination,
  type AssignForm,
} from './trailerCards';

type PerTrailer<T> = Readonly<Record<string, T>>;

export interface TrailerWorkState {
  /** '' when none. */
  busyTrailerId: string;
  /** The trailer whose notes are being saved; '' when none. */
  notesSavingId: string;
  notesMessages: PerTrailer<string>;
  assignForms: PerTrailer<AssignForm>;
  assignSearches: PerTrailer<string>;
  moveCustomers: PerTrailer<string>;
  moveSearches: PerTrailer<string>;
  moveDestinations: PerTrailer<string>;
  transferDestinations: PerTrailer<string>;
  /** Set while a move started by a drop on the map runs. */
  moveInFlight: boolean;
  /**
   * Where the main message's text was set from: a trailer's card, or the
   * map (a drop). The text is shown there too, while the main message still
   * holds it, so the user reads it where they acted.
   */
  said: Said | null;
}

/** A main message text and the place it answers. */
export interface Said {
  text: string;
  trailerId: string;
  /** Set from a drop on the map rather than from the trailer's card. */
  onMap: boolean;
}

export type PerTrailerField =
  | 'notesMessages'
  | 'assignSearches'
  | 'moveCustomers'
  | 'moveSearches'
  | 'moveDestinations'
  | 'transferDestinations';

const INITIAL: TrailerWorkState = {
  busyTrailerId: '',
  notesSavingId: '',
  notesMessages: {},
  assignForms: {},
  assignSearches: {},
  moveCustomers: {},
  moveSearches: {},
  moveDestinations: {},
  transferDestinations: {},
  moveInFlight: false,
  said: null,
};

/** What the user chose or typed on the cards; kept as a draft until the operation that uses it succeeds. */
const DRAFT_FIELDS = [
  'assignForms',
  'assignSearches',
  'moveCustomers',
  'moveSearches',
  'moveDestinations',
  'transferDestinations',
] as const satisfies ReadonlyArray<keyof TrailerWorkState>;
type CardDrafts = Partial<Pick<TrailerWorkState, (typeof DRAFT_FIELDS)[number]>>;
const CARD_DRAFTS = 'trailerCards';

function without<T>(map: PerTrailer<T>, key: string): PerTrailer<T> {
  if (!(key in map)) return map;
  const { [key]: _gone, ...rest } = map;
  return rest;
}

/** The entries whose value is not `value` (the same map when none is). */
function withoutValue(map: PerTrailer<string>, value: string): PerTrailer<string> {
  if (!Object.values(map).includes(value)) return map;
  return Object.fromEntries(Object.entries(map).filter(([, kept]) => kept !== value));
}

/** A single-trailer operation of the card: its callable, texts and whether a failure re-reads. */
interface SingleOperation {
  callable: 'shipTrailer' | 'returnTrailer' | 'changeTrailerLoadStatus' | 'markTrailerAvailable';
  request: Record<string, unknown>;
  success: string;
  failure: string;
  refreshAfterFailure: boolean;
}

export class TrailerWork {
  private current: TrailerWorkState = INITIAL;
  private readonly listeners = new Set<() => void>();
  /** This section's holds on the yard drop-down's locks. */
  private readonly setLock: (lock: YardLock, on: boolean) => void;

  constructor(
    private readonly session: DashboardSession,
    private readonly confirm: (text: string) => boolean = (text) => window.confirm(text),
  ) {
    this.setLock = session.yardLockHolder();
    const drafts = session.drafts.read<CardDrafts>(session.draftScope, CARD_DRAFTS);
    if (drafts) this.current = { ...INITIAL, ...drafts };
    session.onYardSwitch(() =>
      this.set({
        assignForms: {},
        moveCustomers: {},
        moveSearches: {},
        moveDestinations: {},
        transferDestinations: withoutValue(
          this.current.transferDestinations,
          session.getState().currentYardId,
        ),
      }),
    );
  }

  readonly getState = (): TrailerWorkState => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<TrailerWorkState>): void {
    this.current = { ...this.current, ...patch };
    if (DRAFT_FIELDS.some((field) => field in patch)) this.keepDrafts();
    for (const listener of this.listeners) listener();
  }

  private keepDrafts(): void {
    const drafts: CardDrafts = {};
    for (const field of DRAFT_FIELDS) {
      const values = unlessEmpty(this.current[field]);
      if (values) Object.assign(drafts, { [field]: values });
    }
    this.session.drafts.write(this.session.draftScope, CARD_DRAFTS, unlessEmpty(drafts));
  }

  // ---- working state ----

  setField(field: PerTrailerField, trailerId: string, value: string): void {
    this.set({ [field]: { ...this.current[field], [trailerId]: value } });
  }

  setAssignForm(trailerId: string, change: Partial<AssignForm>): void {
    const form = this.current.assignForms[trailerId] ?? DEFAULT_ASSIGN_FORM;
    this.set({ assignForms: { ...this.current.assignForms, [trailerId]: { ...form, ...change } } });
  }

  /** Notes edits live in the dashboard session, which the yard switch consults. */
  editNotes(trailerId: string, edit: { start: string; current: string }): void {
    this.session.setNotesEdits({ ...this.session.getState().notesEdits, [trailerId]: edit });
    this.setField('notesMessages', trailerId, '');
  }

  /** Whether a trailer's card is busy (its operation runs, or a yard switch). */
  cardBusy(trailerId: string): boolean {
    return this.session.getState().switching || this.current.busyTrailerId === trailerId;
  }

  private setBusy(trailerId: string): void {
    this.set({ busyTrailerId: trailerId });
    this.setLock('trailerOperation', trailerId !== '');
  }

  /** Sets the main message, remembering which card (or the map) it answers. */
  private main(trailerId: string, text: string, onMap = false): void {
    this.session.setMessage('main', text);
    this.set({ said: text ? { text, trailerId, onMap } : null });
  }

  /** Shows a failure in the main message (error text or fallback), remembering where it answers. */
  private fail(trailerId: string, error: unknown, fallback: string, onMap = false): void {
    this.session.reportFailure('main', error, fallback);
    this.set({ said: { text: this.session.getState().messages.main, trailerId, onMap } });
  }

  private hasUnsavedNotes(trailerId: string): boolean {
    return isUnsavedEdit(this.session.getState().notesEdits[trailerId]);
  }

  // ---- notes ----

  async saveNotes(trailer: Trailer): Promise<void> {
    const session = this.session;
    const edit = session.getState().notesEdits[trailer.id];
    if (!session.capabilities.canEditNotes || this.current.notesSavingId || !edit) return;
    const tooLong = lengthProblem('Notes', edit.current, NOTES_MAX_LENGTH, false);
    if (tooLong) {
      this.setField('notesMessages', trailer.id, tooLong);
      return;
    }
    this.set({ notesSavingId: trailer.id });
    this.setLock('notesSave', true);
    this.setField('notesMessages', trailer.id, '');
    try {
      try {
        await session.call('updateTrailerNotes', {
          trailerId: trailer.id,
          notes: edit.current,
          previousNotes: edit.start,
        });
      } catch (error) {
        console.error(error);
        this.setField('notesMessages', trailer.id, errorText(error, 'Unable to save notes.'));
        return;
      }
      session.applySavedNotes(trailer.id, edit.current);
      this.setField('notesMessages', trailer.id, 'Notes saved.');
      try {
        await session.operationsRefresh();
      } catch (error) {
        console.error(error);
        this.setField('notesMessages', trailer.id, 'Notes saved. Refresh to reload history.');
      }
    } finally {
      this.set({ notesSavingId: '' });
      this.setLock('notesSave', false);
    }
  }

  // ---- assignment ----

  /** Both buttons of the assignment form; `loadedNotes` is the trailer notes as loaded, never the edit. */
  async assign(trailer: Trailer, loadedNotes: string, leaveYard: boolean): Promise<void> {
    const form = this.current.assignForms[trailer.id] ?? DEFAULT_ASSIGN_FORM;
    const refusal = assignRefusal(form);
    if (refusal) {
      this.main(trailer.id, refusal);
      return;
    }
    this.setBusy(trailer.id);
    this.main(trailer.id, '');
    try {
      if (this.hasUnsavedNotes(trailer.id)) {
        this.main(trailer.id, 'Save Notes before assigning this trailer.');
        return;
      }
      try {
        await this.session.call('assignTrailer', {
          trailerId: trailer.id,
          customerId: form.customerId,
          driverId: form.driverId,
          loadStatus: form.loadStatus,
          notes: loadedNotes,
          leaveYard,
        });
        this.set({ assignForms: without(this.current.assignForms, trailer.id) });
        await this.session.operationsRefresh();
        this.main(
          trailer.id,
          leaveYard
            ? `${trailer.unitNumber} shipped out of the yard.`
            : `${trailer.unitNumber} assigned and remains in the yard.`,
        );
      } catch (error) {
        this.fail(trailer.id, error, 'Unable to assign trailer.');
        await this.refreshQuietly();
      }
    } finally {
      this.setBusy('');
    }
  }

  // ---- single-trailer operations ----

  shipOut(trailer: Trailer): Promise<void> {
    return this.runSingle(trailer, {
      callable: 'shipTrailer',
      request: { trailerId: trailer.id },
      success: `${trailer.unitNumber} shipped out of the yard.`,
      failure: 'Unable to ship trailer.',
      refreshAfterFailure: false,
    });
  }

  async returnTrailer(trailer: Trailer): Promise<void> {
    if (!trailer.activeAssignmentId) {
      this.main(trailer.id, 'Trailer does not have an active assignment.');
      return;
    }
    await this.runSingle(trailer, {
      callable: 'returnTrailer',
      request: { trailerId: trailer.id },
      success: `${trailer.unitNumber} returned / checked in.`,
      failure: 'Unable to return trailer.',
      refreshAfterFailure: true,
    });
  }

  async markLoadStatus(trailer: Trailer, status: string): Promise<void> {
    if (!isLoadStatus(status)) return;
    await this.runSingle(trailer, {
      callable: 'changeTrailerLoadStatus',
      request: { trailerId: trailer.id, loadStatus: status },
      success: `${trailer.unitNumber} marked ${status}.`,
      failure: 'Unable to update load status.',
      refreshAfterFailure: true,
    });
  }

  async markAvailable(trailer: Trailer): Promise<void> {
    if (trailer.activeAssignmentId) {
      this.main(trailer.id, 'Return / Check In the trailer before marking it available.');
      return;
    }
    await this.runSingle(trailer, {
      callable: 'markTrailerAvailable',
      request: { trailerId: trailer.id },
      success: `${trailer.unitNumber} marked available.`,
      failure: 'Unable to update trailer.',
      refreshAfterFailure: true,
    });
  }

  private async runSingle(trailer: Trailer, operation: SingleOperation): Promise<void> {
    this.setBusy(trailer.id);
    this.main(trailer.id, '');
    try {
      await this.session.call(operation.callable, operation.request);
      await this.session.operationsRefresh();
      this.main(trailer.id, operation.success);
    } catch (error) {
      this.fail(trailer.id, error, operation.failure);
      if (operation.refreshAfterFailure) await this.refreshQuietly();
    } finally {
      this.setBusy('');
    }
  }

  /** A refresh after a failure: its own failure is logged, not shown. */
  private async refreshQuietly(): Promise<void> {
    try {
      await this.session.operationsRefresh();
    } catch (error) {
      console.error(error);
    }
  }

  // ---- transfer ----

  async transfer(trailer: Trailer): Promise<void> {
    const { yards, currentYardId } = this.session.getState();
    const destinationId = usableTransferDestination(
      this.current.transferDestinations[trailer.id] ?? '',
      yards,
      currentYardId,
    );
    if (!destinationId || this.current.busyTrailerId) return;
    if (this.hasUnsavedNotes(trailer.id)) {
      this.main(trailer.id, 'Save Notes before transferring this trailer.');
      return;
    }
    const destination = yards.find((yard) => yard.id === destinationId);
    if (!this.confirm(transferPrompt(trailer.unitNumber, destination))) return;
    this.setBusy(trailer.id);
    this.main(trailer.id, '');
    try {
      await this.session.call('transferTrailer', { trailerId: trailer.id, toYardId: destinationId });
      await this.session.operationsRefresh();
      this.main(trailer.id, `${trailer.unitNumber} transferred. Select the destination yard to place it.`);
    } catch (error) {
      this.fail(trailer.id, error, 'Unable to transfer trailer.');
    } finally {
      this.setBusy('');
    }
  }

  // ---- moves ----

  /**
   * The one move routine: to the drop target when there is one, else to the
   * destination chosen on the card (with the card's customer, when chosen).
   */
  async move(trailer: Trailer, dropTargetId?: string): Promise<void> {
    const fromDrop = Boolean(dropTargetId);
    const destination = dropTargetId || this.current.moveDestinations[trailer.id] || '';
    const refusal = moveRefusal(trailer, destination);
    if (refusal) {
      this.main(trailer.id, refusal, fromDrop);
      return;
    }
    const state = this.session.getState();
    const name = positionsOfYard(state.positions, state.currentYardId).find(
      (p) => p.id === destination,
    )?.name;
    this.setBusy(trailer.id);
    this.main(trailer.id, '', fromDrop);
    const request: Record<string, unknown> = { trailerId: trailer.id, newPositionId: destination };
    const customerId = this.current.moveCustomers[trailer.id];
    if (!fromDrop && customerId) request.customerId = customerId;
    try {
      await this.session.call('moveTrailer', request);
      if (!fromDrop) {
        this.set({
          moveCustomers: without(this.current.moveCustomers, trailer.id),
          moveSearches: { ...this.current.moveSearches, [trailer.id]: '' },
        });
      }
      this.set({ moveDestinations: without(this.current.moveDestinations, trailer.id) });
      await this.session.operationsRefresh();
      this.main(trailer.id, `${trailer.unitNumber} moved to ${name ?? 'the new position'}.`, fromDrop);
    } catch (error) {
      this.fail(trailer.id, error, 'Unable to move trailer.', fromDrop);
      await this.refreshQuietly();
    } finally {
      this.setBusy('');
    }
  }

  /** What may hold a drag back right now. */
  dragGate(): DragGate {
    const state = this.session.getState();
    return {
      editorOpen: state.layoutEditorOpen,
      switching: state.switching,
      canOperateTrailers: this.session.capabilities.canOperateTrailers,
      busyTrailer: this.current.busyTrailerId !== '',
      moveInFlight: this.current.moveInFlight,
    };
  }

  /** A release of a moved drag over `targetId` (null: no position under the pointer). */
  async drop(trailer: Trailer, targetId: string | null): Promise<void> {
    const state = this.session.getState();
    const yardPositionsById = new Map(
      positionsOfYard(state.positions, state.currentYardId).map((p) => [p.id, p]),
    );
    const outcome = dropOutcome(trailer, true, targetId, yardPositionsById, this.dragGate());
    if (outcome.kind === 'ignore') return;
    if (outcome.kind === 'refuse') {
      this.main(trailer.id, outcome.message, true);
      return;
    }
    this.set({ moveInFlight: true });
    try {
      await this.move(trailer, outcome.positionId);
    } finally {
      this.set({ moveInFlight: false });
    }
  }
}

/** The main message's text where it answers `trailerId` ('' for none), while the main message still holds it. */
export function saidOnCard(said: Said | null, mainText: string, trailerId: string): string {
  return said && !said.onMap && said.trailerId === trailerId && said.text === mainText ? said.text : '';
}

/** The main message's text when it answers a drop on the map ('' for none), while the main message still holds it. */
export function saidOnMap(said: Said | null, mainText: string): string {
  return said && said.onMap && said.text === mainText ? said.text : '';
}

const works = new WeakMap<DashboardSession, TrailerWork>();

/** The dashboard session's trailer work, made on first use. */
export function trailerWorkOf(session: DashboardSession): TrailerWork {
  let work = works.get(session);
  if (!work) {
    work = new TrailerWork(session);
    works.set(session, work);
  }
  return work;
}
