// Notions derived from several of the organization's records at once: the
// primary yard, a trailer's yard, its active assignment, whether it has left
// the yard, its yard customer and notes, and names by id. The backend never
// sends these; every view computes them from the lists it holds.
//
// Lookups go through an index of the lists built once per change of the
// lists, so that a view over thousands of trailers stays linear.
import { isOpenPosition, type YardPosition } from '../map/layoutModel';
import type { Customer, Trailer, TrailerAssignment, UserProfile, Yard } from './records';

export const UNKNOWN_CUSTOMER = 'Unknown Customer';
export const UNKNOWN_DRIVER = 'Unknown Driver';
export const UNASSIGNED = 'Unassigned';

export interface OrganizationLists {
  /** Active yards, sorted (primary first, then by name). */
  yards: readonly Yard[];
  trailers: readonly Trailer[];
  positions: readonly YardPosition[];
  assignments: readonly TrailerAssignment[];
  /** All customers, removed ones included. */
  customers: readonly Customer[];
  drivers: readonly UserProfile[];
}

export interface OrganizationIndex {
  /** '' when there is none. */
  primaryYardId: string;
  positionsById: ReadonlyMap<string, YardPosition>;
  assignmentsById: ReadonlyMap<string, TrailerAssignment>;
  customersById: ReadonlyMap<string, Customer>;
  driversById: ReadonlyMap<string, UserProfile>;
}

function byId<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  // The first record wins when ids repeat, as a search of the list would.
  const map = new Map<string, T>();
  for (const record of records) if (!map.has(record.id)) map.set(record.id, record);
  return map;
}

export function indexOrganization(lists: Omit<OrganizationLists, 'trailers'>): OrganizationIndex {
  return {
    primaryYardId: primaryYardId(lists.yards),
    positionsById: byId(lists.positions),
    assignmentsById: byId(lists.assignments),
    customersById: byId(lists.customers),
    driversById: byId(lists.drivers),
  };
}

/** The first flagged yard; else the only yard; else none (''). */
export function primaryYardId(yards: readonly Yard[]): string {
  const flagged = yards.find((yard) => yard.isPrimary);
  if (flagged) return flagged.id;
  return yards.length === 1 ? yards[0].id : '';
}

/** The yard of the trailer's position, else its own `yardId`, else the primary yard ('' for none). */
export function trailerYardId(trailer: Trailer, index: OrganizationIndex): string {
  const position = trailer.positionId ? index.positionsById.get(trailer.positionId) : undefined;
  if (position) return position.yardId;
  return trailer.yardId || index.primaryYardId;
}

/** The trailers that belong to a yard, in list order. */
export function trailersOfYard(
  trailers: readonly Trailer[],
  yardId: string,
  index: OrganizationIndex,
): Trailer[] {
  return trailers.filter((trailer) => trailerYardId(trailer, index) === yardId);
}

/** The assignment named by `activeAssignmentId` when its status is exactly `active`. */
export function activeAssignment(trailer: Trailer, index: OrganizationIndex): TrailerAssignment | undefined {
  if (!trailer.activeAssignmentId) return undefined;
  const assignment = index.assignmentsById.get(trailer.activeAssignmentId);
  return assignment?.status === 'active' ? assignment : undefined;
}

/**
 * Assigned, without a spot, and not held in the yard by an active assignment
 * whose `shippedAt` is present and unset.
 */
export function isShippedOut(trailer: Trailer, index: OrganizationIndex): boolean {
  if (!trailer.activeAssignmentId || trailer.positionId) return false;
  return activeAssignment(trailer, index)?.shippedAt !== 'unset';
}

/** The yard customer's id ('' for none): a present `currentCustomerId` alone decides. */
export function yardCustomerId(trailer: Trailer, index: OrganizationIndex): string {
  if (trailer.currentCustomerId !== undefined) return trailer.currentCustomerId;
  if (!trailer.positionId) return '';
  return activeAssignment(trailer, index)?.assignedCustomerId ?? '';
}

/** The yard customer's display name; '' when the trailer has no yard customer. */
export function yardCustomerName(trailer: Trailer, index: OrganizationIndex): string {
  const id = yardCustomerId(trailer, index);
  if (!id) return '';
  return trailer.currentCustomerName || customerNameById(id, index);
}

/** Any customer's name, removed ones included. */
export function customerNameById(customerId: string, index: OrganizationIndex): string {
  const customer = index.customersById.get(customerId);
  return customer ? customer.name : UNKNOWN_CUSTOMER;
}

/** Active users whose role is exactly a driver role (no trimming, no case folding), in query order. */
export function driverList(users: readonly UserProfile[]): UserProfile[] {
  return users.filter((user) => user.active && (user.role === 'switcher_driver' || user.role === 'driver'));
}

/** A driver's label in the driver chooser. */
export function driverLabel(driver: UserProfile): string {
  return driver.name || driver.displayName || driver.email;
}

export function driverNameById(driverId: string, index: OrganizationIndex): string {
  const driver = index.driversById.get(driverId);
  if (!driver) return UNKNOWN_DRIVER;
  return driverLabel(driver) || driver.id;
}

/** A position's name among the given (current yard's) positions; "Unassigned" when not there. */
export function positionNameById(
  positionId: string,
  yardPositionsById: ReadonlyMap<string, YardPosition>,
): string {
  const position = positionId ? yardPositionsById.get(positionId) : undefined;
  return position ? position.name : UNASSIGNED;
}

/** The trailer's `notes` unless absent or null, else the active assignment's notes, else ''. */
export function trailerNotes(trailer: Trailer, index: OrganizationIndex): string {
  if (trailer.notes !== undefined) return trailer.notes;
  return activeAssignment(trailer, index)?.notes ?? '';
}

export interface SummaryCounts {
  totalTrailers: number;
  available: number;
  empty: number;
  loaded: number;
  activeAssignments: number;
  openPositions: number;
}

/** The six summary cards: the current yard's trailers and positions, the whole organization's assignments. */
export function summaryCounts(
  yardTrailers: readonly Trailer[],
  assignments: readonly TrailerAssignment[],
  yardPositions: readonly YardPosition[],
): SummaryCounts {
  const counts: SummaryCounts = {
    totalTrailers: yardTrailers.length,
    available: 0,
    empty: 0,
    loaded: 0,
    activeAssignments: 0,
    openPositions: 0,
  };
  for (const trailer of yardTrailers) {
    if (trailer.status === 'available') counts.available += 1;
    else if (trailer.status === 'empty') counts.empty += 1;
    else if (trailer.status === 'loaded') counts.loaded += 1;
  }
  for (const assignment of assignments) if (assignment.status === 'active') counts.activeAssignments += 1;
  for (const position of yardPositions) if (isOpenPosition(position)) counts.openPositions += 1;
  return counts;
}
