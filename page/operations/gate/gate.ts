// The gate's derived notions: visits as the page holds them, the trailers a
// typed number may mean at check-in, the spot suggested for an arrival, the
// seal check at departure and the day's gate log. Plain functions, so the
// Gate tab only renders and forwards.
import { BUILT_IN_LAYOUT_PRESET, isOpenPosition, type YardPosition } from '../../map/layoutModel';
import { isShippedOut, trailerYardId, type OrganizationIndex } from '../dataModel';
import { text, timeMillis, type StoredDocument, type Trailer, type Yard } from '../records';

export type Inspection = 'ok' | 'damaged' | 'not_checked';

export const INSPECTION_LABELS: Readonly<Record<Inspection, string>> = {
  ok: 'OK',
  damaged: 'Damaged',
  not_checked: 'Not checked',
};

/** Field limits, as the server checks them (characters after trimming). */
export const GATE_LIMITS = {
  unitNumber: 100,
  carrierName: 100,
  truckDriverName: 100,
  tractorPlate: 20,
  sealNumber: 40,
  reference: 100,
  inspectionNote: 500,
} as const;

/** One stay of one trailer in one yard. */
export interface YardVisit {
  id: string;
  trailerId: string;
  trailerUnitNumber: string;
  yardId: string;
  arrivedAtMillis: number | undefined;
  arrivalKind: string;
  arrivalEstimated: boolean;
  arrivedByName: string;
  carrierName: string;
  truckDriverName: string;
  tractorPlate: string;
  sealNumber: string;
  reference: string;
  inspection: string;
  inspectionNote: string;
  customerId: string;
  customerName: string;
  loadStatus: string;
  /** undefined while the trailer is in the yard. */
  departedAtMillis: number | undefined;
  departureKind: string;
  departedByName: string;
  departureCarrierName: string;
  departureDriverName: string;
  departureTractorPlate: string;
  departureSealNumber: string;
}

export function readVisit({ id, data }: StoredDocument): YardVisit {
  return {
    id,
    trailerId: text(data.trailerId),
    trailerUnitNumber: text(data.trailerUnitNumber),
    yardId: text(data.yardId),
    arrivedAtMillis: timeMillis(data.arrivedAt),
    arrivalKind: text(data.arrivalKind),
    arrivalEstimated: data.arrivalEstimated === true,
    arrivedByName: text(data.arrivedByName),
    carrierName: text(data.carrierName),
    truckDriverName: text(data.truckDriverName),
    tractorPlate: text(data.tractorPlate),
    sealNumber: text(data.sealNumber),
    reference: text(data.reference),
    inspection: text(data.inspection),
    inspectionNote: text(data.inspectionNote),
    customerId: text(data.customerId),
    customerName: text(data.customerName),
    loadStatus: text(data.loadStatus),
    departedAtMillis: timeMillis(data.departedAt),
    departureKind: text(data.departureKind),
    departedByName: text(data.departedByName),
    departureCarrierName: text(data.departureCarrierName),
    departureDriverName: text(data.departureDriverName),
    departureTractorPlate: text(data.departureTractorPlate),
    departureSealNumber: text(data.departureSealNumber),
  };
}

/** Open visits by trailer id (the server keeps one per trailer; the newest wins if a list is stale). */
export function openVisitsByTrailer(visits: readonly YardVisit[]): Map<string, YardVisit> {
  const open = new Map<string, YardVisit>();
  for (const visit of visits) {
    if (visit.departedAtMillis !== undefined) continue;
    const held = open.get(visit.trailerId);
    if (!held || (visit.arrivedAtMillis ?? 0) >= (held.arrivedAtMillis ?? 0))
      open.set(visit.trailerId, visit);
  }
  return open;
}

const fold = (value: string) => value.trim().toLowerCase();

export interface CheckInLookup {
  /** Shipped-out trailers whose number contains what was typed, exact match first, at most 8. */
  matches: Trailer[];
  /** The trailer whose number is exactly what was typed, when it may be checked in. */
  exact: Trailer | undefined;
  /** An active trailer with exactly this number that is in a yard: it cannot be checked in. */
  inYard: Trailer | undefined;
  /** Nothing carries this number: checking in adds a new trailer. */
  isNew: boolean;
}

const unitOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** What a number typed at check-in may mean. */
export function lookUpCheckIn(
  typed: string,
  trailers: readonly Trailer[],
  index: OrganizationIndex,
): CheckInLookup {
  const wanted = fold(typed);
  if (!wanted || wanted === 'tr-') return { matches: [], exact: undefined, inYard: undefined, isNew: false };
  const exactTrailer = trailers.find((trailer) => trailer.active && fold(trailer.unitNumber) === wanted);
  const away = trailers.filter((trailer) => trailer.active && isShippedOut(trailer, index));
  const matches = away
    .filter((trailer) => fold(trailer.unitNumber).includes(wanted))
    .sort((a, b) => {
      const exactFirst = Number(fold(b.unitNumber) === wanted) - Number(fold(a.unitNumber) === wanted);
      return exactFirst || unitOrder.compare(a.unitNumber, b.unitNumber);
    })
    .slice(0, 8);
  const exactAway = exactTrailer && isShippedOut(exactTrailer, index) ? exactTrailer : undefined;
  return {
    matches,
    exact: exactAway,
    inYard: exactTrailer && !exactAway ? exactTrailer : undefined,
    isNew: !exactTrailer,
  };
}

const positionOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function centreX(position: YardPosition): number {
  return (position.layoutX ?? 0) + (position.layoutWidth ?? 0) / 2;
}
function centreY(position: YardPosition): number {
  return (position.layoutY ?? 0) + (position.layoutHeight ?? 0) / 2;
}

/**
 * The open spots of the yard in the order they are offered: in the built-in
 * layout, whose entrance is at the left edge, nearest the left edge first
 * (then from the top); otherwise in natural order of their names. Parking
 * before docks: a dock is booked work, not a place to drop a trailer.
 */
export function openSpotsForArrival(
  yard: Yard | undefined,
  positions: readonly YardPosition[],
): YardPosition[] {
  if (!yard) return [];
  const open = positions.filter((position) => position.yardId === yard.id && isOpenPosition(position));
  const byName = (a: YardPosition, b: YardPosition) =>
    positionOrder.compare(a.name, b.name) || a.id.localeCompare(b.id);
  const dockLast = (a: YardPosition, b: YardPosition) =>
    Number(a.type === 'dock') - Number(b.type === 'dock');
  if (yard.mapPreset === BUILT_IN_LAYOUT_PRESET) {
    return open.sort(
      (a, b) => dockLast(a, b) || centreX(a) - centreX(b) || centreY(a) - centreY(b) || byName(a, b),
    );
  }
  return open.sort((a, b) => dockLast(a, b) || byName(a, b));
}

/** The spot suggested for an arrival: the first offered; '' when the yard is full. */
export function suggestedSpotId(yard: Yard | undefined, positions: readonly YardPosition[]): string {
  const parking = openSpotsForArrival(yard, positions).find((position) => position.type !== 'dock');
  return parking?.id ?? '';
}

/** Whether a departure seal needs confirming: an arrival seal was recorded and the departure's differs. */
export function sealNeedsConfirmation(arrivalSeal: string, departureSeal: string): boolean {
  return arrivalSeal.trim() !== '' && arrivalSeal.trim() !== departureSeal.trim();
}

/** In-yard trailers of the yard that may be checked out, in number order. */
export function trailersForCheckOut(
  trailers: readonly Trailer[],
  yardId: string,
  index: OrganizationIndex,
): Trailer[] {
  return trailers
    .filter(
      (trailer) =>
        trailer.active && !isShippedOut(trailer, index) && trailerYardId(trailer, index) === yardId,
    )
    .sort((a, b) => unitOrder.compare(a.unitNumber, b.unitNumber));
}

// Control characters and invisible formatting characters, which the server refuses in a gate field.
const FORBIDDEN_CHARACTERS =
  // eslint-disable-next-line no-control-regex -- the control characters are what it looks for
  /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2060-\u2064\ufeff\u00ad\u2028\u2029]/;

/** Text of a field that breaks the server's rules, or '' when it is fine. */
export function fieldProblem(label: string, value: string, limit: number, required = false): string {
  const trimmed = value.trim();
  if (required && !trimmed) return `${label} is required.`;
  if (FORBIDDEN_CHARACTERS.test(trimmed)) {
    return `${label} must not contain control characters or invisible formatting characters.`;
  }
  if ([...trimmed].length > limit) return `${label} must be at most ${limit} characters long.`;
  return '';
}

export type GateDirection = 'in' | 'out';

export interface GateLogEntry {
  key: string;
  visit: YardVisit;
  direction: GateDirection;
  atMillis: number;
  /** The carrier, driver, plate and seal of this crossing. */
  carrierName: string;
  truckDriverName: string;
  tractorPlate: string;
  sealNumber: string;
  byName: string;
}

const ARRIVAL_KIND_LABELS: Readonly<Record<string, string>> = {
  gate: 'In',
  added: 'In (added)',
  returned: 'In (returned)',
  transferred: 'In (transferred)',
};
const DEPARTURE_KIND_LABELS: Readonly<Record<string, string>> = {
  gate: 'Out',
  shipped: 'Out (shipped)',
  transferred: 'Out (transferred)',
  removed: 'Out (removed)',
};

/** "In", "Out (shipped)" …: the direction with how the trailer came or went when not at the gate. */
export function directionLabel(entry: Pick<GateLogEntry, 'direction' | 'visit'>): string {
  if (entry.direction === 'in') {
    const label = ARRIVAL_KIND_LABELS[entry.visit.arrivalKind] ?? 'In';
    return entry.visit.arrivalEstimated ? `${label}, estimated` : label;
  }
  return DEPARTURE_KIND_LABELS[entry.visit.departureKind] ?? 'Out';
}

/** Every arrival and departure of the visits, newest first. */
export function gateCrossings(visits: readonly YardVisit[]): GateLogEntry[] {
  const entries: GateLogEntry[] = [];
  for (const visit of visits) {
    if (visit.arrivedAtMillis !== undefined) {
      entries.push({
        key: `${visit.id}:in`,
        visit,
        direction: 'in',
        atMillis: visit.arrivedAtMillis,
        carrierName: visit.carrierName,
        truckDriverName: visit.truckDriverName,
        tractorPlate: visit.tractorPlate,
        sealNumber: visit.sealNumber,
        byName: visit.arrivedByName,
      });
    }
    if (visit.departedAtMillis !== undefined) {
      entries.push({
        key: `${visit.id}:out`,
        visit,
        direction: 'out',
        atMillis: visit.departedAtMillis,
        carrierName: visit.departureCarrierName,
        truckDriverName: visit.departureDriverName,
        tractorPlate: visit.departureTractorPlate,
        sealNumber: visit.departureSealNumber,
        byName: visit.departedByName,
      });
    }
  }
  return entries.sort((a, b) => b.atMillis - a.atMillis || b.key.localeCompare(a.key));
}

/** Midnight of the day that holds `nowMillis`, in the device's time zone, and of the next day. */
export function dayBounds(nowMillis: number): { start: number; end: number } {
  const start = new Date(nowMillis);
  start.setHours(0, 0, 0, 0);
  const end = new Date(start);
  end.setDate(end.getDate() + 1);
  return { start: start.getTime(), end: end.getTime() };
}

/** Today's crossings of the yard, newest first, matching the search in trailer, carrier, seal or reference. */
export function todaysGateLog(
  visits: readonly YardVisit[],
  yardId: string,
  nowMillis: number,
  search: string,
): GateLogEntry[] {
  const { start, end } = dayBounds(nowMillis);
  const wanted = fold(search);
  return gateCrossings(visits.filter((visit) => visit.yardId === yardId)).filter((entry) => {
    if (entry.atMillis < start || entry.atMillis >= end) return false;
    if (!wanted) return true;
    return [entry.visit.trailerUnitNumber, entry.carrierName, entry.sealNumber, entry.visit.reference].some(
      (value) => fold(value).includes(wanted),
    );
  });
}

const arrivalFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/** "Arrived 3 Jan 2027, 05:12 with Blue Line", "(estimated)" when the time was worked out from older records. */
export function arrivalText(
  visit: YardVisit,
  format: (millis: number) => string = (m) => arrivalFormat.format(m),
): string {
  const when =
    visit.arrivedAtMillis === undefined
      ? 'Arrived at an unknown time'
      : `Arrived ${format(visit.arrivedAtMillis)}`;
  const estimated = visit.arrivalEstimated ? ' (estimated)' : '';
  const carrier = visit.carrierName ? ` with ${visit.carrierName}` : '';
  return `${when}${estimated}${carrier}`;
}
