// The trailer list's logic: the rows of the current yard's fleet register,
// the search over their joined fields, the add form's rules (the "TR-"
// prefix, the model year) and its two suggestion lists.
import type { YardPosition } from '../map/layoutModel';
import {
  activeAssignment,
  customerNameById,
  positionNameById,
  trailerNotes,
  type OrganizationIndex,
} from './dataModel';
import type { Trailer } from './records';

export const TRAILER_TYPES: readonly string[] = [
  'Dry van',
  'Refrigerated',
  'Flatbed',
  'Step deck',
  'Lowboy',
  'Tanker',
  'Container',
  'Dump',
  'Other',
];

export const EARLIEST_MODEL_YEAR = 1980;
export const UNIT_PREFIX = 'TR-';

/** One row of the table, with the lower-cased text the search looks in. */
export interface TrailerRow {
  trailer: Trailer;
  /** `status`, or `available` when absent. */
  status: string;
  positionName: string;
  makeModel: string;
  /** The active assignment's customer; '' without one. */
  customerName: string;
  notes: string;
  searchText: string;
}

/** Rows for the current yard's trailers, in list order. */
export function trailerRows(
  yardTrailers: readonly Trailer[],
  yardPositionsById: ReadonlyMap<string, YardPosition>,
  index: OrganizationIndex,
): TrailerRow[] {
  return yardTrailers.map((trailer) => {
    const positionName = positionNameById(trailer.positionId, yardPositionsById);
    const active = activeAssignment(trailer, index);
    // The search looks at the assignment named by the trailer whatever its status.
    const named = trailer.activeAssignmentId
      ? index.assignmentsById.get(trailer.activeAssignmentId)
      : undefined;
    const searchText = [
      trailer.unitNumber,
      trailer.type,
      trailer.status,
      trailer.make,
      trailer.model,
      trailer.year,
      trailer.vin,
      trailer.licensePlate,
      positionName,
      named ? customerNameById(named.assignedCustomerId, index) : '',
      trailer.notes ?? named?.notes ?? '',
    ]
      .filter(Boolean)
      .join(' ')
      .toLowerCase();
    return {
      trailer,
      status: trailer.status || 'available',
      positionName,
      makeModel: [trailer.make, trailer.model].filter(Boolean).join(' '),
      customerName: active ? customerNameById(active.assignedCustomerId, index) : '',
      notes: trailerNotes(trailer, index),
      searchText,
    };
  });
}

export function searchTrailerRows(rows: readonly TrailerRow[], search: string): TrailerRow[] {
  const query = search.trim().toLowerCase();
  if (!query) return rows as TrailerRow[];
  return rows.filter((row) => row.searchText.includes(query));
}

/** The fixed types, then the yard's other non-empty types, each once. */
export function typeSuggestions(yardTrailers: readonly Trailer[]): string[] {
  const seen = new Set(TRAILER_TYPES);
  const suggestions = [...TRAILER_TYPES];
  for (const trailer of yardTrailers) {
    if (trailer.type && !seen.has(trailer.type)) {
      seen.add(trailer.type);
      suggestions.push(trailer.type);
    }
  }
  return suggestions;
}

/** Model years from the year after `currentYear` down to 1980. */
export function modelYears(currentYear: number): string[] {
  const years: string[] = [];
  for (let year = currentYear + 1; year >= EARLIEST_MODEL_YEAR; year -= 1) years.push(String(year));
  return years;
}

export function isValidYear(year: string): boolean {
  return year === '' || /^\d{4}$/.test(year);
}

export const UNIT_NUMBER_REFUSAL = 'Enter the trailer number after TR-.';

/** A trailer number is missing when empty or only the bare prefix, in any case. */
export function isMissingUnitNumber(unitNumber: string): boolean {
  const trimmed = unitNumber.trim();
  return trimmed === '' || trimmed.toUpperCase() === UNIT_PREFIX;
}

export interface TrailerForm {
  unitNumber: string;
  type: string;
  year: string;
  make: string;
  model: string;
}

export const EMPTY_TRAILER_FORM: TrailerForm = {
  unitNumber: UNIT_PREFIX,
  type: '',
  year: '',
  make: '',
  model: '',
};
