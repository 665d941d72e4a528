// The dashboard benchmark's large organization as the store keeps it: one
// line per document with its fields in the wire encoding, for
// `bench_signin_seed`, and the summary counts the dashboard must show once
// everything has arrived.
import { yardView } from '../../page/operations/dashboardModel';
import { readLists } from '../dashboard/measure';
import { BENCH_SIZE, generateOrganization, type OrganizationSize } from '../dashboard/organization';

type Wire = Record<string, unknown>;

function isTimestamp(value: object): value is { seconds: number; nanoseconds: number } {
  const keys = Object.keys(value);
  return keys.length === 2 && 'seconds' in value && 'nanoseconds' in value;
}

function wireValue(value: unknown): Wire {
  if (value === null || value === undefined) return { nullValue: null };
  if (typeof value === 'boolean') return { booleanValue: value };
  if (typeof value === 'number')
    return Number.isInteger(value) ? { integerValue: String(value) } : { doubleValue: value };
  if (typeof value === 'string') return { stringValue: value };
  if (Array.isArray(value)) return { arrayValue: { values: value.map(wireValue) } };
  if (typeof value === 'object') {
    if (isTimestamp(value)) {
      const seconds = new Date(value.seconds * 1000).toISOString().slice(0, 19);
      return { timestampValue: `${seconds}.${String(value.nanoseconds).padStart(9, '0')}Z` };
    }
    return { mapValue: { fields: wireFields(value as Record<string, unknown>) } };
  }
  throw new Error(`no wire form for ${typeof value}`);
}

function wireFields(data: Record<string, unknown>): Wire {
  return Object.fromEntries(Object.entries(data).map(([key, value]) => [key, wireValue(value)]));
}

/**
 * The large organization scaled to `trailers` trailers: every count but the
 * yards' grows in proportion (16,000 trailers bring 32,000 positions and
 * 320,000 activity records).
 */
export function scaledSize(trailers: number): OrganizationSize {
  const factor = trailers / BENCH_SIZE.trailers;
  const scaled = (count: number) => Math.max(1, Math.round(count * factor));
  return {
    yards: BENCH_SIZE.yards,
    positions: scaled(BENCH_SIZE.positions),
    trailers,
    assignments: scaled(BENCH_SIZE.assignments),
    customers: scaled(BENCH_SIZE.customers),
    activity: scaled(BENCH_SIZE.activity),
  };
}

/**
 * The large organization under `organizationId` (by default the size of the
 * dashboard benchmark's): its documents as JSON lines and the summary counts
 * of the yard that becomes current at sign-in. The generator's own account
 * is left out; the benchmark signs in with one made on the command line.
 */
export function organizationSeed(
  organizationId: string,
  size: OrganizationSize = BENCH_SIZE,
): { lines: string[]; counts: Record<string, number>; activity: number } {
  const collections = generateOrganization(size);
  collections.users = (collections.users ?? []).filter((user) => user.id !== 'bench-admin');
  const lines: string[] = [];
  for (const [collection, documents] of Object.entries(collections)) {
    for (const { id, data } of documents ?? []) {
      lines.push(JSON.stringify({ collection, id, fields: wireFields({ ...data, organizationId }) }));
    }
  }
  const lists = readLists(collections);
  const { counts } = yardView(lists, lists.currentYardId);
  return { lines, counts: { ...counts }, activity: lists.activity.length };
}
