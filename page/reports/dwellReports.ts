// The "Dwell" and "Detention" reports from the report snapshot: every
// in-yard trailer's stay measured at the moment the snapshot was read, and
// what each customer owes for trailers held past its free time. Amounts are
// whole cents, computed by the same functions as everywhere else, so the
// table, the CSV, the workbook and the chart agree to the cent.
import {
  DWELL_STATE_LABELS,
  detentionOf,
  dwellState,
  formatDuration,
  formatMoney,
  yardLimits,
  type DwellState,
} from '../operations/dwell/dwell';
import { readVisit } from '../operations/gate/gate';
import { text, timeMillis, type StoredDocument } from '../operations/records';
import { CHECK_EVERY, mapSteps, runAtOnce, sortSteps, type Steps } from '../shell/slices';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** What the rows need of the snapshot, prepared once beside the other reports. */
export interface DwellInputs {
  visits: readonly StoredDocument[];
  yards: readonly StoredDocument[];
  customers: readonly StoredDocument[];
  assignments: readonly StoredDocument[];
  organization: Record<string, unknown>;
  /** The trailers in a yard, by id: unit, yard and customer as the inventory has them. */
  inYard: ReadonlyMap<
    string,
    { unit: string; yardId: string; yard: string; customerId: string; customer: string; assignmentId: string }
  >;
  generatedMillis: number;
  formatTime(date: Date): string;
}

export interface DwellEntry {
  trailerId: string;
  yardId: string;
  customerId: string;
  millis: number;
  state: DwellState;
  cells: (string | number)[];
}

export const DWELL_HEADERS = ['Trailer', 'Yard', 'Customer', 'Arrived', 'Dwell', 'Hours', 'Limit'];

/** The organization's currency: its ISO 4217 code, else USD. */
export function reportCurrency(organization: Record<string, unknown>): string {
  const code = text(organization.currency);
  return /^[A-Z]{3}$/.test(code) ? code : 'USD';
}

/** Every in-yard trailer's open stay, longest first (ties by trailer). */
export function dwellEntries(inputs: DwellInputs): DwellEntry[] {
  return runAtOnce(dwellEntrySteps(inputs));
}

/** `dwellEntries` as steps, for the preparation of a large snapshot a slice at a time. */
export function* dwellEntrySteps(inputs: DwellInputs): Steps<DwellEntry[]> {
  const yards = new Map(inputs.yards.map((yard) => [yard.id, yard.data]));
  const entries: DwellEntry[] = [];
  const seen = new Set<string>();
  let checked = 0;
  for (const visit of yield* mapSteps(inputs.visits, readVisit)) {
    if (++checked % CHECK_EVERY === 0) yield;
    if (visit.departedAtMillis !== undefined || visit.arrivedAtMillis === undefined) continue;
    const trailer = inputs.inYard.get(visit.trailerId);
    if (!trailer || seen.has(visit.trailerId)) continue;
    seen.add(visit.trailerId);
    const yardData = yards.get(visit.yardId) as
      { dwellWarnHours?: number; dwellAlertHours?: number } | undefined;
    const millis = Math.max(0, inputs.generatedMillis - visit.arrivedAtMillis);
    const state = dwellState(millis, yardLimits(yardData));
    const arrived = inputs.formatTime(new Date(visit.arrivedAtMillis));
    entries.push({
      trailerId: visit.trailerId,
      yardId: trailer.yardId,
      customerId: trailer.customerId,
      millis,
      state,
      cells: [
        trailer.unit,
        trailer.yard,
        trailer.customer,
        visit.arrivalEstimated ? `${arrived} (estimated)` : arrived,
        formatDuration(millis),
        Math.floor(millis / HOUR),
        DWELL_STATE_LABELS[state].replace(/^./, (c) => c.toUpperCase()),
      ],
    });
  }
  return yield* sortSteps(
    entries,
    (a, b) => b.millis - a.millis || String(a.cells[0]).localeCompare(String(b.cells[0])),
  );
}

/** The histogram of dwell by day: trailers that have stood 0, 1, 2 … days, the last bar "14+ d". */
export function dwellHistogram(
  entries: readonly Pick<DwellEntry, 'millis'>[],
): { label: string; value: number }[] {
  const LAST = 14;
  const counts = new Array<number>(LAST + 1).fill(0);
  for (const entry of entries) counts[Math.min(LAST, Math.floor(entry.millis / DAY))]++;
  let shown = counts.length;
  while (shown > 1 && counts[shown - 1] === 0) shown--;
  return counts
    .slice(0, shown)
    .map((value, day) => ({ label: day === LAST ? `${LAST}+ d` : `${day} d`, value }));
}

export interface DetentionTrailer {
  trailerId: string;
  unit: string;
  yardId: string;
  daysOver: number;
  cents: number;
}

export interface DetentionGroup {
  customerId: string;
  customer: string;
  trailers: DetentionTrailer[];
  daysOver: number;
  cents: number;
}

function wholeNumber(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 ? value : 0;
}

/**
 * Per customer, the in-yard trailers that an active assignment of theirs has
 * held past the free time, at the moment of the snapshot. Customers without
 * a rate owe nothing and are left out.
 */
export function detentionGroups(inputs: DwellInputs): DetentionGroup[] {
  const terms = new Map(
    inputs.customers.map((customer) => [
      customer.id,
      {
        name: text(customer.data.name),
        freeTimeHours: wholeNumber(customer.data.freeTimeHours),
        rateCents: wholeNumber(customer.data.detentionRateCents),
      },
    ]),
  );
  const groups = new Map<string, DetentionGroup>();
  const assignments = new Map(inputs.assignments.map((a) => [a.id, a]));
  for (const [trailerId, trailer] of inputs.inYard) {
    const assignment = trailer.assignmentId ? assignments.get(trailer.assignmentId) : undefined;
    if (!assignment || text(assignment.data.status) !== 'active') continue;
    const customerId = text(assignment.data.assignedCustomerId);
    const started = timeMillis(assignment.data.assignedAt);
    const customerTerms = terms.get(customerId);
    if (!customerId || started === undefined || !customerTerms || customerTerms.rateCents === 0) continue;
    const charge = detentionOf(
      { customerId, startedAtMillis: started, endedAtMillis: undefined },
      customerTerms,
      inputs.generatedMillis,
    );
    if (charge.daysOver === 0) continue;
    let group = groups.get(customerId);
    if (!group) {
      group = { customerId, customer: customerTerms.name || customerId, trailers: [], daysOver: 0, cents: 0 };
      groups.set(customerId, group);
    }
    group.trailers.push({
      trailerId,
      unit: trailer.unit,
      yardId: trailer.yardId,
      daysOver: charge.daysOver,
      cents: charge.cents,
    });
    group.daysOver += charge.daysOver;
    group.cents += charge.cents;
  }
  const byUnit = new Intl.Collator(undefined, { numeric: true });
  for (const group of groups.values()) group.trailers.sort((a, b) => byUnit.compare(a.unit, b.unit));
  return [...groups.values()].sort((a, b) => b.cents - a.cents || a.customer.localeCompare(b.customer));
}

export function detentionHeaders(currency: string): string[] {
  return ['Customer', 'Trailers over free time', 'Days over', `Amount (${currency})`, 'Trailers'];
}

/** The groups narrowed to one yard's trailers and to one customer, when set. */
export function filterDetention(
  groups: readonly DetentionGroup[],
  yardId: string,
  customerId: string,
): DetentionGroup[] {
  const out: DetentionGroup[] = [];
  for (const group of groups) {
    if (customerId && group.customerId !== customerId) continue;
    const trailers = yardId ? group.trailers.filter((t) => t.yardId === yardId) : group.trailers;
    if (trailers.length === 0) continue;
    out.push({
      ...group,
      trailers,
      daysOver: trailers.reduce((sum, t) => sum + t.daysOver, 0),
      cents: trailers.reduce((sum, t) => sum + t.cents, 0),
    });
  }
  return out;
}

export function detentionRows(groups: readonly DetentionGroup[], currency: string): (string | number)[][] {
  return groups.map((group) => [
    group.customer,
    group.trailers.length,
    group.daysOver,
    formatMoney(group.cents, currency),
    group.trailers.map((t) => `${t.unit} (${t.daysOver} d, ${formatMoney(t.cents, currency)})`).join('\n'),
  ]);
}
