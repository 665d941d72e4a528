// The Trailer Operations section's logic, apart from its views: what a
// trailer card shows for a role, the checks an action runs before it calls
// the backend (in their order), the notes edit rules, and the choices the
// card's drop-downs offer. Plain functions over the lists as loaded.
import type { YardPosition } from '../../map/layoutModel';
import { searchCustomers } from '../customers';
import {
  activeAssignment,
  customerNameById,
  driverNameById,
  isShippedOut,
  positionNameById,
  trailerNotes,
  yardCustomerName,
  type OrganizationIndex,
} from '../dataModel';
import type { Customer, Trailer, Yard } from '../records';
import type { Capabilities } from '../roles';
import { yardLabel, type NotesEdit } from '../yards';

export const NOTES_MAX_LENGTH = 5000;

export type LoadStatus = 'empty' | 'loaded';

/** A card's assignment form; until its first change it shows these defaults. */
export interface AssignForm {
  customerId: string;
  driverId: string;
  loadStatus: string;
}

export const DEFAULT_ASSIGN_FORM: AssignForm = { customerId: '', driverId: '', loadStatus: 'empty' };

export interface CardAssignment {
  customerName: string;
  driverName: string;
  loadStatus: string;
}

/** What one card shows; the action area is null for users who may not operate trailers. */
export interface CardView {
  trailer: Trailer;
  shippedOut: boolean;
  /** "Left Yard / Shipped Out", else the position's name, else "Unassigned". */
  whereLine: string;
  yardCustomerName: string;
  assignment: CardAssignment | null;
  /** The trailer notes as loaded. */
  notes: string;
  notesEditable: boolean;
  transferControls: boolean;
  actions: CardActions | null;
}

export interface CardActions {
  assignForm: boolean;
  shipOut: boolean;
  /** "Return / Check In", "End Assignment (Stay in Yard)", or null without an active assignment. */
  returnLabel: string | null;
  /** The in-yard status buttons and move controls; null in the shipped-out group. */
  inYard: {
    loadedDisabled: boolean;
    emptyDisabled: boolean;
    /** "Mark Available" is offered only without an active assignment. */
    available: { disabled: boolean } | null;
  } | null;
}

export function cardView(
  trailer: Trailer,
  index: OrganizationIndex,
  yardPositionsById: ReadonlyMap<string, YardPosition>,
  can: Capabilities,
  yardCount: number,
): CardView {
  const shippedOut = isShippedOut(trailer, index);
  const active = activeAssignment(trailer, index);
  const assignment = active
    ? {
        customerName: customerNameById(active.assignedCustomerId, index),
        driverName: driverNameById(active.assignedDriverId, index),
        loadStatus: active.loadStatus,
      }
    : null;
  let actions: CardActions | null = null;
  if (can.canOperateTrailers) {
    actions = {
      assignForm: !active,
      shipOut: Boolean(active) && !shippedOut,
      returnLabel: active ? (shippedOut ? 'Return / Check In' : 'End Assignment (Stay in Yard)') : null,
      inYard: shippedOut
        ? null
        : {
            loadedDisabled: trailer.status === 'loaded',
            emptyDisabled: trailer.status === 'empty',
            available: active ? null : { disabled: trailer.status === 'available' },
          },
    };
  }
  return {
    trailer,
    shippedOut,
    whereLine: shippedOut
      ? 'Left Yard / Shipped Out'
      : positionNameById(trailer.positionId, yardPositionsById),
    yardCustomerName: yardCustomerName(trailer, index),
    assignment,
    notes: trailerNotes(trailer, index),
    notesEditable: can.canEditNotes,
    transferControls: !shippedOut && can.canEditNotes && yardCount > 1,
    actions,
  };
}

// ---- notes ----

/** The notes edit after the field changed to `text`: it keeps the text it started from. */
export function editNotes(existing: NotesEdit | undefined, loadedNotes: string, text: string): NotesEdit {
  return { start: existing ? existing.start : loadedNotes, current: text };
}

export function isUnsavedEdit(edit: NotesEdit | undefined): boolean {
  return edit !== undefined && edit.current !== edit.start;
}

export function saveNotesDisabled(
  edit: NotesEdit | undefined,
  anySaveRunning: boolean,
  cardBusy: boolean,
): boolean {
  return anySaveRunning || cardBusy || !isUnsavedEdit(edit);
}

// ---- assignment ----

/** The assign checks in their order (customer, driver, load status); '' when the form may be sent. */
export function assignRefusal(form: AssignForm): string {
  if (!form.customerId) return 'Select a customer.';
  if (!form.driverId) return 'Select a driver.';
  if (form.loadStatus !== 'empty' && form.loadStatus !== 'loaded') return 'Select Empty or Loaded.';
  return '';
}

/**
 * Offered customers whose name contains the search; the chosen one always
 * stays listed, even once it is no longer offered (removed meanwhile), so the
 * drop-down shows what Assign or Move would send. `all` is the whole customer
 * list, removed customers included.
 */
export function customerChoices(
  offered: readonly Customer[],
  search: string,
  chosenId: string,
  all: readonly Customer[] = offered,
): Customer[] {
  const found = searchCustomers(offered, search);
  if (!chosenId || found.some((customer) => customer.id === chosenId)) return found;
  const chosen =
    offered.find((customer) => customer.id === chosenId) ?? all.find((customer) => customer.id === chosenId);
  return chosen ? [...found, chosen] : found;
}

// ---- moves and transfers ----

export interface PositionChoice {
  value: string;
  label: string;
  disabled: boolean;
}

/** The card's "Move Trailer" list: every position of the current yard with its state. */
export function moveChoices(yardPositions: readonly YardPosition[], trailer: Trailer): PositionChoice[] {
  return yardPositions.map((position) => {
    const own = position.id === trailer.positionId;
    const takenByOther = !own && Boolean(position.occupiedByTrailerId);
    const state = own ? 'Current' : takenByOther ? 'Occupied' : 'Open';
    return {
      value: position.id,
      label: `${position.name} - ${position.type} - ${state}`,
      disabled: takenByOther,
    };
  });
}

/**
 * The transfer destination a card may send: the remembered choice, unless it
 * has become the current yard (the trailer's card shows there after a switch)
 * or is no longer loaded; '' otherwise.
 */
export function usableTransferDestination(
  remembered: string,
  yards: readonly Yard[],
  currentYardId: string,
): string {
  if (!remembered || remembered === currentYardId) return '';
  return yards.some((yard) => yard.id === remembered) ? remembered : '';
}

/** Every loaded yard but the current one, as the transfer drop-down lists them. */
export function transferChoices(
  yards: readonly Yard[],
  currentYardId: string,
): Array<{ value: string; label: string }> {
  return yards
    .filter((yard) => yard.id !== currentYardId)
    .map((yard) => ({ value: yard.id, label: yardLabel(yard) }));
}

export function transferPrompt(unit: string, destination: Yard | undefined): string {
  const name = destination?.name || 'the selected yard';
  return `Transfer ${unit} to ${name}? It will arrive without a parking spot; customer and notes stay assigned.`;
}

/** The move routine's own checks; '' when the move may be sent to `destination`. */
export function moveRefusal(trailer: Trailer, destination: string): string {
  if (!destination) return 'Select a destination first.';
  if (destination === trailer.positionId) return 'That trailer is already in that position.';
  return '';
}

/** The first option of the move customer drop-down. */
export function keepCustomerLabel(yardCustomer: string): string {
  return yardCustomer ? `Keep ${yardCustomer}` : 'No customer selected';
}

/** A status as the main message names it. */
export function isLoadStatus(value: string): value is LoadStatus {
  return value === 'empty' || value === 'loaded';
}
