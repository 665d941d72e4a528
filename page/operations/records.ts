// The organization's records as the dashboard holds them, and the readers that
// turn a document's stored fields into these records.
//
// The readers apply the absent-field rules once, at the edge, so no view has
// to remember them:
// - text fields become strings ('' when absent, null or not text);
// - `active` counts unless exactly false for trailers and yards, but must be
//   exactly true for customers and users;
// - a trailer's `currentCustomerId` keeps whether the field exists at all
//   (undefined = absent; '' = present but empty or null), because presence
//   alone decides where the yard customer comes from;
// - a trailer's `notes` keep absent/null (undefined) apart from '' (an empty
//   string is the notes; only absent or null falls back to the assignment);
// - an assignment's `shippedAt` is reduced to what the page uses: absent,
//   present but unset (null or empty), or set.

/** Stored fields of one document, as the database returns them. */
export type DocumentFields = Record<string, unknown>;

/** One document: its id beside its stored fields. */
export interface StoredDocument {
  id: string;
  data: DocumentFields;
}

export interface Organization {
  id: string;
  name: string;
  displayName: string;
  companyName: string;
  /** ISO 4217 code of detention amounts; '' when unset (read as USD). */
  currency?: string;
}

export interface UserProfile {
  id: string;
  organizationId: string;
  /** As stored; permission checks normalise it, the driver list does not. */
  role: string;
  displayName: string;
  name: string;
  email: string;
  /** Exactly true in the stored record. */
  active: boolean;
}

export interface Yard {
  id: string;
  organizationId: string;
  name: string;
  address: string;
  mapAddress: string;
  isPrimary: boolean;
  /** False only when stored exactly false. */
  active: boolean;
  backgroundFit: string;
  mapPreset: string;
  /** Canvas units; undefined when absent, null or not a number. */
  mapCanvasWidth: number | undefined;
  mapCanvasHeight: number | undefined;
  /** Dwell limits in whole hours; undefined where the yard has none (the defaults apply). */
  dwellWarnHours?: number;
  dwellAlertHours?: number;
}

export interface Trailer {
  id: string;
  organizationId: string;
  unitNumber: string;
  type: string;
  /** Model year as text ('' when absent); stored as text or number. */
  year: string;
  make: string;
  model: string;
  vin: string;
  licensePlate: string;
  /** As stored; '' when absent (shown as available). */
  status: string;
  loadStatus: string;
  positionId: string;
  yardId: string;
  activeAssignmentId: string;
  /** undefined: field absent; otherwise its text ('' for empty or null). */
  currentCustomerId: string | undefined;
  currentCustomerName: string;
  /** undefined: absent or null; '' counts as notes. */
  notes: string | undefined;
  /** False only when stored exactly false. */
  active: boolean;
}

/** What an assignment's `shippedAt` says: absent, present but unset, or set. */
export type ShippedAtState = 'absent' | 'unset' | 'set';

export interface TrailerAssignment {
  id: string;
  organizationId: string;
  status: string;
  assignedCustomerId: string;
  assignedDriverId: string;
  loadStatus: string;
  notes: string;
  shippedAt: ShippedAtState;
}

export interface Customer {
  id: string;
  organizationId: string;
  name: string;
  /** Exactly true in the stored record. */
  active: boolean;
  /** Detention terms: hours free after an assignment starts, and the daily rate in whole cents. */
  freeTimeHours?: number;
  detentionRateCents?: number;
}

/** Fields of an activity record that its summary and search use. */
export interface ActivityFields {
  action: string;
  actorDisplayName: string;
  actorEmail: string;
  actorRole: string;
  trailerId: string;
  trailerUnitNumber: string;
  customerId: string;
  customerName: string;
  driverName: string;
  fromPositionId: string;
  fromPositionName: string;
  toPositionId: string;
  toPositionName: string;
  notes: string;
  oldValues: DocumentFields;
  newValues: DocumentFields;
  /** Device records: the device's name, its platform ("windows", "android") and who it belongs to. */
  deviceName: string;
  devicePlatform: string;
  deviceOwnerName: string;
  /** People records: the account the change was made to. */
  targetUserName: string;
  targetUserEmail: string;
  /** Switcher task records: the task's kind and priority, who it is for, and the decline or cancel reason. */
  taskKind: string;
  priority: string;
  assignedToName: string;
  taskReason: string;
  /** Gate records: the truck's carrier, the seal it came or left with, and the arrival seal a departure replaced. */
  carrierName: string;
  sealNumber: string;
  arrivalSealNumber: string;
}

export interface AuditLog extends ActivityFields {
  id: string;
  organizationId: string;
  yardId: string;
  /** Milliseconds since the Unix epoch; undefined when the record has no time. */
  occurredAtMillis: number | undefined;
}

export interface DeletedAuditLog extends ActivityFields {
  id: string;
  /** Milliseconds since the Unix epoch; undefined when absent. */
  deletedAtMillis: number | undefined;
  deletedByDisplayName: string;
  deletedByEmail: string;
  deletedByRole: string;
  originalAuditLogId: string;
}

/** A stored text field: strings as they are, numbers written out, anything else ''. */
export function text(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

function fieldMap(value: unknown): DocumentFields {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as DocumentFields)
    : {};
}

/**
 * A stored time in milliseconds since the epoch: a database timestamp (with
 * `toMillis`, or `seconds` and `nanoseconds`), a Date, a number of
 * milliseconds or a date text. undefined when absent or unreadable.
 */
export function timeMillis(value: unknown): number | undefined {
  if (value === null || value === undefined || value === '') return undefined;
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (value instanceof Date) return finiteNumber(value.getTime());
  if (typeof value === 'string') return finiteNumber(Date.parse(value));
  if (typeof value === 'object') {
    const stamp = value as { toMillis?: unknown; seconds?: unknown; nanoseconds?: unknown };
    if (typeof stamp.toMillis === 'function')
      return finiteNumber((stamp.toMillis as () => unknown).call(value));
    if (typeof stamp.seconds === 'number') {
      const nanos = typeof stamp.nanoseconds === 'number' ? stamp.nanoseconds : 0;
      return finiteNumber(stamp.seconds * 1000 + Math.floor(nanos / 1e6));
    }
  }
  return undefined;
}

export function readOrganization(id: string, data: DocumentFields): Organization {
  return {
    id,
    name: text(data.name),
    displayName: text(data.displayName),
    companyName: text(data.companyName),
    currency: text(data.currency),
  };
}

export function readUserProfile({ id, data }: StoredDocument): UserProfile {
  return {
    id,
    organizationId: text(data.organizationId),
    role: text(data.role),
    displayName: text(data.displayName),
    name: text(data.name),
    email: text(data.email),
    active: data.active === true,
  };
}

export function readYard({ id, data }: StoredDocument): Yard {
  return {
    id,
    organizationId: text(data.organizationId),
    name: text(data.name),
    address: text(data.address),
    mapAddress: text(data.mapAddress),
    isPrimary: data.isPrimary === true,
    active: data.active !== false,
    backgroundFit: text(data.backgroundFit),
    mapPreset: text(data.mapPreset),
    mapCanvasWidth: finiteNumber(data.mapCanvasWidth),
    mapCanvasHeight: finiteNumber(data.mapCanvasHeight),
    dwellWarnHours: finiteNumber(data.dwellWarnHours),
    dwellAlertHours: finiteNumber(data.dwellAlertHours),
  };
}

export function readTrailer({ id, data }: StoredDocument): Trailer {
  const notes = data.notes;
  return {
    id,
    organizationId: text(data.organizationId),
    unitNumber: text(data.unitNumber),
    type: text(data.type),
    year: text(data.year),
    make: text(data.make),
    model: text(data.model),
    vin: text(data.vin),
    licensePlate: text(data.licensePlate),
    status: text(data.status),
    loadStatus: text(data.loadStatus),
    positionId: text(data.positionId),
    yardId: text(data.yardId),
    activeAssignmentId: text(data.activeAssignmentId),
    currentCustomerId: 'currentCustomerId' in data ? text(data.currentCustomerId) : undefined,
    currentCustomerName: text(data.currentCustomerName),
    notes: notes === undefined || notes === null ? undefined : text(notes),
    active: data.active !== false,
  };
}

export function readAssignment({ id, data }: StoredDocument): TrailerAssignment {
  let shippedAt: ShippedAtState = 'absent';
  if ('shippedAt' in data) shippedAt = data.shippedAt === null || data.shippedAt === '' ? 'unset' : 'set';
  return {
    id,
    organizationId: text(data.organizationId),
    status: text(data.status),
    assignedCustomerId: text(data.assignedCustomerId),
    assignedDriverId: text(data.assignedDriverId),
    loadStatus: text(data.loadStatus),
    notes: text(data.notes),
    shippedAt,
  };
}

export function readCustomer({ id, data }: StoredDocument): Customer {
  return {
    id,
    organizationId: text(data.organizationId),
    name: text(data.name),
    active: data.active === true,
    freeTimeHours: finiteNumber(data.freeTimeHours),
    detentionRateCents: finiteNumber(data.detentionRateCents),
  };
}

function readActivityFields(data: DocumentFields): ActivityFields {
  return {
    action: text(data.action),
    actorDisplayName: text(data.actorDisplayName),
    actorEmail: text(data.actorEmail),
    actorRole: text(data.actorRole),
    trailerId: text(data.trailerId),
    trailerUnitNumber: text(data.trailerUnitNumber),
    customerId: text(data.customerId),
    customerName: text(data.customerName),
    driverName: text(data.driverName),
    fromPositionId: text(data.fromPositionId),
    fromPositionName: text(data.fromPositionName),
    toPositionId: text(data.toPositionId),
    toPositionName: text(data.toPositionName),
    notes: text(data.notes),
    oldValues: fieldMap(data.oldValues),
    newValues: fieldMap(data.newValues),
    deviceName: text(data.deviceName),
    devicePlatform: text(data.devicePlatform),
    deviceOwnerName: text(data.deviceOwnerName),
    targetUserName: text(data.targetUserName),
    targetUserEmail: text(data.targetUserEmail),
    taskKind: text(data.taskKind),
    priority: text(data.priority),
    assignedToName: text(data.assignedToName),
    taskReason: text(data.reason),
    carrierName: text(data.carrierName),
    sealNumber: text(data.sealNumber),
    arrivalSealNumber: text(data.arrivalSealNumber),
  };
}

export function readAuditLog({ id, data }: StoredDocument): AuditLog {
  return {
    id,
    organizationId: text(data.organizationId),
    yardId: text(data.yardId),
    occurredAtMillis: timeMillis(data.occurredAt),
    ...readActivityFields(data),
  };
}

/** One entry of the `logs` list that `getDeletedAuditLogs` returns. */
export function readDeletedAuditLog(value: unknown): DeletedAuditLog {
  const data = fieldMap(value);
  return {
    id: text(data.id),
    deletedAtMillis: timeMillis(data.deletedAtMillis),
    deletedByDisplayName: text(data.deletedByDisplayName),
    deletedByEmail: text(data.deletedByEmail),
    deletedByRole: text(data.deletedByRole),
    originalAuditLogId: text(data.originalAuditLogId),
    ...readActivityFields(data),
  };
}
