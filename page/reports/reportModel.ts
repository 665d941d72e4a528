// The company reports as plain functions of a snapshot and the filters: the
// inventory, the customer summary and the arrivals and departures, with the
// scope line, the organization line and the file base name that the view and
// every export share.
//
// The snapshot keeps every document as stored (inactive trailers and yards,
// removed customers included), so the absent-field rules are applied here,
// field by field, exactly as the reports need them; they differ from the
// dashboard's readers in places (an assignment is found by id alone, whatever
// its status).
//
// A snapshot can hold a hundred thousand activity records, so the work that
// does not depend on the filters (lookups, conversions, formatting, sorting)
// is done once per snapshot by `prepareReports`; a filter change then only
// selects and, for the summary, counts. The preparation is written as steps
// (`prepareSteps`), so that the view runs it a slice at a time with turns for
// the page between them, and a test or a benchmark runs the same steps at
// once.
import {
  directionLabel,
  gateCrossings,
  INSPECTION_LABELS,
  readVisit,
  type Inspection,
} from '../operations/gate/gate';
import type { StoredDocument } from '../operations/records';
import { text } from '../operations/records';
import { doorUtilisation, occupiedSpanSteps } from '../operations/docks/doorUtilisation';
import type { Span } from '../operations/docks/dockSchedule';
import {
  CHECK_EVERY,
  mapSteps,
  runAtOnce,
  runInSlices,
  sortSteps,
  type SliceOptions,
  type Steps,
} from '../shell/slices';
import { medianWorkBySwitcher, TASK_HEADERS, taskGroups, taskRows } from './taskReports';

import {
  detentionGroups,
  detentionHeaders,
  detentionRows,
  dwellEntrySteps,
  dwellHistogram,
  DWELL_HEADERS,
  filterDetention,
  reportCurrency,
  type DetentionGroup,
  type DwellEntry,
} from './dwellReports';

export type ReportType =
  'inventory' | 'customers' | 'events' | 'gate' | 'doors' | 'dwell' | 'detention' | 'tasks';

export const REPORT_TITLES: Record<ReportType, string> = {
  inventory: 'Current Yard Inventory',
  customers: 'Customer Trailer Summary',
  events: 'Arrivals & Departures',
  gate: 'Gate Log',
  doors: 'Door Utilisation',
  dwell: 'Dwell',
  detention: 'Detention',
  tasks: 'Switcher Tasks',
};

export const REPORT_TYPES: readonly ReportType[] = [
  'inventory',
  'customers',
  'events',
  'gate',
  'doors',
  'dwell',
  'detention',
  'tasks',
];

/** The reports filtered by a period: From and Through apply to them. */
export function hasDateRange(type: ReportType): boolean {
  return type === 'events' || type === 'gate' || type === 'doors' || type === 'tasks';
}

/** The yard filter value that selects events with no recorded yard. */
export const UNKNOWN_YARD = 'unknown';
export const NOT_RECORDED_YARD = 'Yard not recorded';

export interface ReportData {
  trailers: StoredDocument[];
  positions: StoredDocument[];
  assignments: StoredDocument[];
  customers: StoredDocument[];
  yards: StoredDocument[];
  events: StoredDocument[];
  /** The stays of trailers in yards (the gate log); absent in snapshots read before they existed. */
  visits?: StoredDocument[];
  /** The dock schedule's slots (the door utilisation); none when not read. */
  dockSlots?: StoredDocument[];
  /** The switcher tasks (the Switcher Tasks report); none when not read. */
  tasks?: StoredDocument[];
  /** The organization document's fields; empty when it does not exist. */
  organization: Record<string, unknown>;
  /** When the load completed. */
  generated: Date;
}

export interface ReportFilters {
  type: ReportType;
  /** '' for all yards, a yard id, or UNKNOWN_YARD (events only). */
  yard: string;
  /** '' for all customers, or a customer id. */
  customer: string;
  /** Day keys, '' for no bound; events only. */
  from: string;
  through: string;
}

export type Cell = string | number;

export interface ReportTable {
  headers: string[];
  rows: Cell[][];
}

/** Everything an export or the report paper shows, as built at one moment. */
export interface BuiltReport {
  type: ReportType;
  title: string;
  scope: string;
  organizationLabel: string;
  generated: Date;
  table: ReportTable;
  /** The chart drawn above the table (and printed with it); the reports without one have none. */
  chart?: ReportChart;
}

/** A bar chart: one bar per label. */
export interface ReportChart {
  title: string;
  xLabel: string;
  yLabel: string;
  bars: { label: string; value: number }[];
}

// ---------------------------------------------------------------------------
// Shared conversions

function pad2(value: number): string {
  return value < 10 ? `0${value}` : String(value);
}

/** The local calendar date as year-month-day, e.g. 2025-03-07. */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** The initial From (first day of this month) and Through (today). */
export function initialRange(now: Date): { from: string; through: string } {
  return { from: dayKey(new Date(now.getFullYear(), now.getMonth(), 1)), through: dayKey(now) };
}

/**
 * A stored time as a Date, or undefined: a database timestamp (it has
 * `toDate`), else an object with non-zero `seconds` (fractions ignored), else
 * milliseconds or a date text. An invalid date gives undefined.
 */
export function reportTime(value: unknown): Date | undefined {
  if (value === undefined || value === null) return undefined;
  let date: Date;
  if (typeof value === 'object' && typeof (value as { toDate?: unknown }).toDate === 'function') {
    date = (value as { toDate: () => unknown }).toDate() as Date;
  } else if (
    typeof value === 'object' &&
    typeof (value as { seconds?: unknown }).seconds === 'number' &&
    (value as { seconds: number }).seconds !== 0
  ) {
    date = new Date(Math.trunc((value as { seconds: number }).seconds) * 1000);
  } else if (typeof value === 'number' || typeof value === 'string' || value instanceof Date) {
    date = new Date(value);
  } else {
    return undefined;
  }
  return date instanceof Date && Number.isFinite(date.getTime()) ? date : undefined;
}

// One formatter for every date and time shown, made once: building one per
// call costs far more than the formatting itself over many rows.
let dateTimeFormat: Intl.DateTimeFormat | undefined;

/** The device locale's default date-and-time format. */
export function formatDateTime(date: Date): string {
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
  return dateTimeFormat.format(date);
}

export function deviceTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** The first document of each id, as a lookup by id takes the first match. */
function byId(documents: StoredDocument[]): Map<string, StoredDocument> {
  const found = new Map<string, StoredDocument>();
  for (const document of documents) if (!found.has(document.id)) found.set(document.id, document);
  return found;
}

function field(document: StoredDocument | undefined, name: string): string {
  return document ? text(document.data[name]) : '';
}

function nested(value: unknown, name: string): string {
  return value !== null && typeof value === 'object' ? text((value as Record<string, unknown>)[name]) : '';
}

/** A value unless missing or null; an empty text counts as present. */
function present(value: unknown): string | undefined {
  return value === undefined || value === null ? undefined : text(value);
}

export function organizationLabel(organization: Record<string, unknown>): string {
  return (
    text(organization.name) ||
    text(organization.displayName) ||
    text(organization.companyName) ||
    'Organization name not set'
  );
}

/** The first primary yard; else the only yard; else none (''). */
export function reportDefaultYard(yards: StoredDocument[]): string {
  const primary = yards.find((yard) => yard.data.isPrimary === true);
  if (primary) return primary.id;
  return yards.length === 1 ? yards[0].id : '';
}

// ---------------------------------------------------------------------------
// The snapshot, prepared once

export interface InventoryRow {
  trailerId: string;
  assignmentId: string;
  unit: string;
  yardId: string;
  yard: string;
  customerId: string;
  customer: string;
  position: string;
  status: string;
  notes: string;
}

export interface EventEntry {
  millis: number;
  day: string;
  yardId: string;
  customerId: string;
  /** Date / Time, Event, Trailer, Yard, Customer, Driver, Recorded By. */
  cells: string[];
}

export interface PreparedReports {
  data: ReportData;
  /** Every trailer in a yard, sorted by unit, before the yard and customer filters. */
  inventory: InventoryRow[];
  /** Every return and shipment with a time, newest first, before any filter. */
  events: EventEntry[];
  /** Every arrival and departure of a visit, newest first, before any filter. */
  gate: EventEntry[];
  yardNames: Map<string, string>;
  customerNames: Map<string, string>;
  /** Every in-yard trailer's stay, longest first, measured when the snapshot was read. */
  dwell: DwellEntry[];
  /** What each customer owes, before the filters. */
  detention: DetentionGroup[];
  /** The organization's currency code. */
  currency: string;
  /** The spans each dock door was occupied (the door utilisation), from the whole activity log. */
  occupied: Map<string, Span[]>;
}

const unitOrder = new Intl.Collator(undefined, { numeric: true });
const textOrder = new Intl.Collator(undefined);

function yardLabels(yards: StoredDocument[]): Map<string, string> {
  const labels = new Map<string, string>();
  for (const yard of yards) if (!labels.has(yard.id)) labels.set(yard.id, text(yard.data.name));
  return labels;
}

function yardLabel(labels: Map<string, string>, yardId: string): string {
  return labels.get(yardId) || NOT_RECORDED_YARD;
}

function* inventoryRowSteps(
  data: ReportData,
  labels: Map<string, string>,
  customers: Map<string, string>,
): Steps<InventoryRow[]> {
  const assignments = byId(data.assignments);
  const positions = byId(data.positions);
  const defaultYard = reportDefaultYard(data.yards);
  const rows: InventoryRow[] = [];
  let checked = 0;
  for (const trailer of data.trailers) {
    if (++checked % CHECK_EVERY === 0) yield;
    const fields = trailer.data;
    if (fields.active === false) continue;
    const assignmentId = text(fields.activeAssignmentId);
    const positionId = text(fields.positionId);
    const assignment = assignmentId ? assignments.get(assignmentId) : undefined;
    if (assignmentId && !positionId) {
      // Without a spot the trailer is in the yard only while its assignment
      // says explicitly that it has not shipped.
      if (!assignment || !('shippedAt' in assignment.data)) continue;
      const shippedAt = assignment.data.shippedAt;
      if (shippedAt !== null && shippedAt !== '') continue;
    }
    const position = positionId ? positions.get(positionId) : undefined;
    const yardId = field(position, 'yardId') || text(fields.yardId) || defaultYard;
    let customerId = '';
    if ('currentCustomerId' in fields) customerId = text(fields.currentCustomerId);
    else if (positionId) customerId = field(assignment, 'assignedCustomerId');
    rows.push({
      trailerId: trailer.id,
      assignmentId,
      unit: text(fields.unitNumber) || trailer.id,
      yardId,
      yard: yardLabel(labels, yardId),
      customerId,
      customer: customers.get(customerId) || text(fields.currentCustomerName) || 'Unassigned',
      position: field(position, 'name') || 'Unassigned',
      status: text(fields.status) || 'Unknown',
      notes: present(fields.notes) ?? present(assignment?.data.notes) ?? '',
    });
  }
  // The sort is stable: equal units keep the order the trailers were read.
  return yield* sortSteps(rows, (a, b) => unitOrder.compare(a.unit, b.unit));
}

// Stored values are looked up in Maps, never as keys of a plain object: an
// action or status such as "toString" or "constructor" must not find what
// every object inherits.
const EVENT_LABELS = new Map<string, string>([
  ['TRAILER_RETURNED', 'Check-in / Return'],
  ['TRAILER_SHIPPED_OUT', 'Shipped Out'],
]);

function* eventEntrySteps(data: ReportData, labels: Map<string, string>): Steps<EventEntry[]> {
  const positions = byId(data.positions);
  const entries: EventEntry[] = [];
  let checked = 0;
  for (const event of data.events) {
    if (++checked % CHECK_EVERY === 0) yield;
    const fields = event.data;
    const label = EVENT_LABELS.get(text(fields.action));
    if (!label) continue;
    const date = reportTime(fields.occurredAt);
    if (!date) continue;
    const positionId = text(fields.fromPositionId) || text(fields.toPositionId);
    const yardId =
      text(fields.yardId) ||
      nested(fields.newValues, 'yardId') ||
      nested(fields.oldValues, 'yardId') ||
      (positionId ? field(positions.get(positionId), 'yardId') : '');
    entries.push({
      millis: date.getTime(),
      day: dayKey(date),
      yardId,
      customerId: text(fields.customerId),
      cells: [
        formatDateTime(date),
        label,
        text(fields.trailerUnitNumber) || text(fields.trailerId) || 'Unknown',
        yardLabel(labels, yardId),
        text(fields.customerName) || 'Unassigned',
        text(fields.driverName) || 'Not recorded',
        text(fields.actorDisplayName) || text(fields.actorEmail) || 'Not recorded',
      ],
    });
  }
  return yield* sortSteps(entries, (a, b) => b.millis - a.millis);
}

function* gateEntrySteps(data: ReportData): Steps<EventEntry[]> {
  const crossings = gateCrossings(yield* mapSteps(data.visits ?? [], readVisit));
  return yield* mapSteps(crossings, (entry) => {
    const date = new Date(entry.atMillis);
    const { visit } = entry;
    const inspection =
      entry.direction === 'in'
        ? [INSPECTION_LABELS[visit.inspection as Inspection] ?? '', visit.inspectionNote]
            .filter(Boolean)
            .join(': ')
        : '';
    return {
      millis: entry.atMillis,
      day: dayKey(date),
      yardId: visit.yardId,
      customerId: visit.customerId,
      cells: [
        formatDateTime(date),
        directionLabel(entry),
        visit.trailerUnitNumber || visit.trailerId || 'Unknown',
        entry.carrierName,
        entry.truckDriverName,
        entry.tractorPlate,
        entry.sealNumber,
        entry.direction === 'in' ? visit.reference : '',
        inspection,
        entry.byName || 'Not recorded',
      ],
    };
  });
}

/** The preparation of a snapshot, as steps. */
export function* prepareSteps(data: ReportData): Steps<PreparedReports> {
  const yardNames = yardLabels(data.yards);
  const customerNames = new Map<string, string>();
  for (const customer of data.customers) {
    if (!customerNames.has(customer.id)) customerNames.set(customer.id, text(customer.data.name));
  }
  const inventory = yield* inventoryRowSteps(data, yardNames, customerNames);
  const dwellInputs = {
    visits: data.visits ?? [],
    yards: data.yards,
    customers: data.customers,
    assignments: data.assignments,
    organization: data.organization,
    inYard: new Map(inventory.map((row) => [row.trailerId, row])),
    generatedMillis: data.generated.getTime(),
    formatTime: formatDateTime,
  };
  const events = yield* eventEntrySteps(data, yardNames);
  const gate = yield* gateEntrySteps(data);
  const dwell = yield* dwellEntrySteps(dwellInputs);
  yield;
  const detention = detentionGroups(dwellInputs);
  yield;
  const occupied = yield* occupiedSpanSteps(utilisationInput(data));
  return {
    data,
    inventory,
    events,
    gate,
    yardNames,
    customerNames,
    dwell,
    detention,
    currency: reportCurrency(data.organization),
    occupied,
  };
}

/** The snapshot prepared in one go. */
export function prepareReports(data: ReportData): PreparedReports {
  return runAtOnce(prepareSteps(data));
}

/**
 * The snapshot prepared a slice at a time; rejects with `Superseded` once
 * `isCurrent` no longer holds at a turn of the page.
 */
export function prepareReportsInSlices(
  data: ReportData,
  options: SliceOptions,
  isCurrent?: () => boolean,
): Promise<PreparedReports> {
  return runInSlices(prepareSteps(data), options, isCurrent);
}

function utilisationInput(data: ReportData) {
  return {
    positions: data.positions,
    events: data.events,
    dockSlots: data.dockSlots ?? [],
    generated: data.generated,
  };
}

// ---------------------------------------------------------------------------
// Report tables

export const INVENTORY_HEADERS = ['Trailer', 'Yard', 'Position', 'Customer', 'Status', 'Notes'];
export const CUSTOMER_HEADERS = ['Customer', 'Yard', 'Total', 'Available', 'Empty', 'Loaded', 'Other'];
export const EVENT_HEADERS = ['Date / Time', 'Event', 'Trailer', 'Yard', 'Customer', 'Driver', 'Recorded By'];
export const GATE_HEADERS = [
  'Date / Time',
  'Direction',
  'Trailer',
  'Carrier',
  'Truck Driver',
  'Tractor Plate',
  'Seal',
  'Reference',
  'Inspection',
  'By',
];
export const DOOR_HEADERS = [
  'Date',
  'Yard',
  'Door',
  'Hours Booked',
  'Booked %',
  'Hours Occupied',
  'Occupied %',
];

function filteredInventory(prepared: PreparedReports, filters: ReportFilters): InventoryRow[] {
  if (!filters.yard && !filters.customer) return prepared.inventory;
  return prepared.inventory.filter(
    (row) =>
      (!filters.yard || row.yardId === filters.yard) &&
      (!filters.customer || row.customerId === filters.customer),
  );
}

const STATUS_COLUMNS = new Map<string, number>([
  ['available', 3],
  ['empty', 4],
  ['loaded', 5],
]);
const OTHER_COLUMN = 6;

function customerSummary(rows: InventoryRow[]): Cell[][] {
  const groups = new Map<string, Cell[]>();
  for (const row of rows) {
    // Grouped by yard label, so yards of one name share a group.
    const key = `${row.customerId}\u0000${row.yard}`;
    let group = groups.get(key);
    if (!group) {
      group = [row.customer, row.yard, 0, 0, 0, 0, 0];
      groups.set(key, group);
    }
    (group[2] as number)++;
    (group[STATUS_COLUMNS.get(row.status) ?? OTHER_COLUMN] as number)++;
  }
  return [...groups.values()].sort((a, b) => textOrder.compare(a[0] as string, b[0] as string));
}

function eventRows(prepared: PreparedReports, filters: ReportFilters, entries = prepared.events): Cell[][] {
  const { from, through, yard, customer } = filters;
  const rows: Cell[][] = [];
  for (const entry of entries) {
    if (from && entry.day < from) continue;
    if (through && entry.day > through) continue;
    if (yard === UNKNOWN_YARD ? entry.yardId !== '' : yard && entry.yardId !== yard) continue;
    if (customer && entry.customerId !== customer) continue;
    rows.push(entry.cells);
  }
  return rows;
}

export function reportTable(prepared: PreparedReports, filters: ReportFilters): ReportTable {
  switch (filters.type) {
    case 'inventory':
      return {
        headers: INVENTORY_HEADERS,
        rows: filteredInventory(prepared, filters).map((row) => [
          row.unit,
          row.yard,
          row.position,
          row.customer,
          row.status,
          row.notes,
        ]),
      };
    case 'customers':
      return { headers: CUSTOMER_HEADERS, rows: customerSummary(filteredInventory(prepared, filters)) };
    case 'events':
      return { headers: EVENT_HEADERS, rows: eventRows(prepared, filters) };
    case 'gate':
      return { headers: GATE_HEADERS, rows: eventRows(prepared, filters, prepared.gate) };
    case 'doors':
      return { headers: DOOR_HEADERS, rows: doorRows(prepared, filters) };
    case 'dwell':
      return { headers: DWELL_HEADERS, rows: filteredDwell(prepared, filters).map((entry) => entry.cells) };
    case 'detention':
      return {
        headers: detentionHeaders(prepared.currency),
        rows: detentionRows(
          filterDetention(prepared.detention, filters.yard, filters.customer),
          prepared.currency,
        ),
      };
    case 'tasks':
      return { headers: TASK_HEADERS, rows: taskRows(taskGroups(prepared.data.tasks ?? [], filters)) };
  }
}

const hundredths = (value: number) => Math.round(value * 100) / 100;

function doorRows(prepared: PreparedReports, filters: ReportFilters): Cell[][] {
  const input = utilisationInput(prepared.data);
  return doorUtilisation(input, filters.yard, filters.from, filters.through, prepared.occupied).map((row) => [
    row.day,
    yardLabel(prepared.yardNames, row.yardId),
    row.door,
    hundredths(row.hoursBooked),
    hundredths((100 * row.hoursBooked) / row.dayHours),
    hundredths(row.hoursOccupied),
    hundredths((100 * row.hoursOccupied) / row.dayHours),
  ]);
}

function filteredDwell(prepared: PreparedReports, filters: ReportFilters): DwellEntry[] {
  if (!filters.yard && !filters.customer) return prepared.dwell;
  return prepared.dwell.filter(
    (entry) =>
      (!filters.yard || entry.yardId === filters.yard) &&
      (!filters.customer || entry.customerId === filters.customer),
  );
}

/** The chart of the reports that draw one: dwell by day, or the amount owed by customer. */
export function reportChart(prepared: PreparedReports, filters: ReportFilters): ReportChart | undefined {
  if (filters.type === 'tasks') {
    return {
      title: 'Median work by switcher (minutes)',
      xLabel: 'Switcher',
      yLabel: 'Minutes',
      bars: medianWorkBySwitcher(taskGroups(prepared.data.tasks ?? [], filters)),
    };
  }
  if (filters.type === 'dwell') {
    return {
      title: 'Trailers by days in yard',
      xLabel: 'Days in yard',
      yLabel: 'Trailers',
      bars: dwellHistogram(filteredDwell(prepared, filters)),
    };
  }
  if (filters.type === 'detention') {
    const groups = filterDetention(prepared.detention, filters.yard, filters.customer);
    return {
      title: `Detention by customer (${prepared.currency})`,
      xLabel: 'Customer',
      yLabel: prepared.currency,
      bars: groups.map((group) => ({ label: group.customer, value: group.cents / 100 })),
    };
  }
  return undefined;
}

// ---------------------------------------------------------------------------
// Filters, lines and names

/** From after Through, both set, for the events report only. */
export function rangeInvalid(filters: ReportFilters): boolean {
  return (
    hasDateRange(filters.type) &&
    filters.from !== '' &&
    filters.through !== '' &&
    filters.from > filters.through
  );
}

/** The filters after choosing another report type: "Yard not recorded" exists for events only. */
export function withReportType(filters: ReportFilters, type: ReportType): ReportFilters {
  return { ...filters, type, yard: filters.yard === UNKNOWN_YARD && type !== 'events' ? '' : filters.yard };
}

export function scopeLine(prepared: PreparedReports, filters: ReportFilters): string {
  const yard =
    filters.yard === UNKNOWN_YARD
      ? NOT_RECORDED_YARD
      : prepared.yardNames.get(filters.yard) || 'All company yards';
  const customer =
    filters.type === 'doors'
      ? 'All dock doors'
      : filters.type === 'tasks'
        ? 'All switchers'
        : prepared.customerNames.get(filters.customer) || 'All customers';
  const period = hasDateRange(filters.type)
    ? `${filters.from || 'Beginning'} through ${filters.through || 'Today'}`
    : 'Current snapshot';
  return `${yard} | ${customer} | ${period}`;
}

export function organizationLine(report: BuiltReport): string {
  const unit = report.type === 'customers' ? 'groups' : 'records';
  return `Organization: ${report.organizationLabel} · Generated: ${formatDateTime(report.generated)} · ${report.table.rows.length} ${unit}`;
}

export function buildReport(prepared: PreparedReports, filters: ReportFilters): BuiltReport {
  return {
    type: filters.type,
    title: REPORT_TITLES[filters.type],
    scope: scopeLine(prepared, filters),
    organizationLabel: organizationLabel(prepared.data.organization),
    generated: prepared.data.generated,
    table: reportTable(prepared, filters),
    chart: reportChart(prepared, filters),
  };
}

/** trellik-{type}-{day of the snapshot}: the snapshot's day, not the export's. */
export function reportFileBaseName(type: ReportType, generated: Date): string {
  return `trellik-${type}-${dayKey(generated)}`;
}

export const EVENTS_NOTE_PREFIX =
  'Historical returns may include ending an assignment while staying in the yard. These are recorded activity events, not verified gate-arrival counts. Yard-specific filters exclude events whose yard was not recorded. Time zone: ';

export function eventsNote(timeZone: string): string {
  return `${EVENTS_NOTE_PREFIX}${timeZone}.`;
}

export const DOORS_NOTE_PREFIX =
  'Hours booked count dock slots that are booked, arrived, at the door or done; cancelled slots and no-shows are left out. Hours occupied come from recorded moves onto and off each door; a trailer on a door with no recorded arrival counts from the door’s last recorded departure, else from the start of the range. Each day counts its own hours. Time zone: ';

export function doorsNote(timeZone: string): string {
  return `${DOORS_NOTE_PREFIX}${timeZone}.`;
}

/** What the dwell and detention reports measure, and in which currency. */
export function dwellNote(type: ReportType, currency: string): string {
  if (type === 'dwell')
    return "Dwell is measured from each stay's arrival to when the report was generated. An estimated arrival is dated from the activity records of stays that began before arrivals were recorded at the gate.";
  if (type === 'detention')
    return `Amounts in ${currency}. Detention starts when an active assignment's free time ends; every started day counts in full.`;
  return '';
}
