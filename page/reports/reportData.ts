// Reads the report snapshot: the organization's collections and its
// document, all at once. Any failed read fails the whole load, so a report
// never mixes a partial snapshot with a complete one.
//
// The activity log can hold a hundred thousand records, and the SDK turns
// one query's answer into documents in a single task, which for the whole
// log takes a few hundred milliseconds. So the log is read a page at a time,
// newest first, each page continuing after the last record of the one
// before (records added or deleted meanwhile never shift a page); past the
// newest page, in stretches of time read side by side, as the Activity tab
// reads it, so that the server answers one while the page takes another
// apart. The records are then put back in the order one whole read hands
// them out: by document id, as the database orders a query without an order
// of its own.
import {
  comesAfter,
  cursorAfter,
  stretchStarts,
  type ActivityCursor,
  type ActivityPageReader,
} from '../operations/activity/activityPages';
import type { DataSource } from '../operations/dataSource';
import type { StoredDocument } from '../operations/records';
import {
  mapSteps,
  PAGE_SLICES,
  runInSlices,
  sortSteps,
  Superseded,
  type SliceOptions,
  type Steps,
} from '../shell/slices';
import type { ReportData } from './reportModel';

/** Records per page of the activity log: the SDK takes a page apart in a short task. */
export const ACTIVITY_PAGE_SIZE = 5_000;
/** Stretches of the older log read side by side. */
const ACTIVITY_STRETCHES = 3;

export interface ReportLoadOptions {
  /** How the work on the page is cut into slices. */
  slices: SliceOptions;
  /** Records per page of the activity log. */
  activityPageSize: number;
}

export const PAGE_REPORT_LOAD: ReportLoadOptions = {
  slices: PAGE_SLICES,
  activityPageSize: ACTIVITY_PAGE_SIZE,
};

/**
 * The snapshot. A load that `isCurrent` no longer holds for stops reading
 * the log's pages, and rejects with `Superseded`.
 */
export async function loadReportData(
  source: DataSource,
  organizationId: string,
  { slices, activityPageSize }: ReportLoadOptions = PAGE_REPORT_LOAD,
  isCurrent: () => boolean = () => true,
): Promise<ReportData> {
  const query = (name: Parameters<DataSource['queryOrganization']>[0]) =>
    source.queryOrganization(name, organizationId);
  const [trailers, positions, assignments, customers, yards, events, visits, organization, dockSlots, tasks] =
    await Promise.all([
      query('trailers'),
      query('yardPositions'),
      query('trailerAssignments'),
      query('customers'),
      query('yards'),
      activityLog(source, organizationId, activityPageSize, slices, isCurrent),
      query('yardVisits'),
      source.readDocument('organizations', organizationId),
      query('dockAppointments'),
      query('yardTasks'),
    ]);
  return {
    trailers,
    positions,
    assignments,
    customers,
    yards,
    events,
    visits,
    dockSlots,
    tasks,
    organization: organization ?? {},
    generated: new Date(),
  };
}

/** Every activity record of the organization, in the order of a whole read. */
async function activityLog(
  source: DataSource,
  organizationId: string,
  size: number,
  slices: SliceOptions,
  isCurrent: () => boolean,
): Promise<StoredDocument[]> {
  const readPage: ActivityPageReader = (count, after) =>
    source.readActivityPage(organizationId, count, after);
  const records: StoredDocument[] = [];
  const keep = (documents: StoredDocument[]) => {
    for (const document of documents) records.push(document);
  };
  // Up to `until`, where the next stretch begins (to the log's end without one).
  const readStretch = async (from: ActivityCursor, until: ActivityCursor | null) => {
    for (let after = from; ;) {
      if (!isCurrent()) throw new Superseded();
      const page = await readPage(size, after);
      const end = until ? page.findIndex((document) => comesAfter(document, until)) : -1;
      keep(end < 0 ? page : page.slice(0, end));
      if (end >= 0 || page.length < size) return;
      after = cursorAfter(page[page.length - 1]);
    }
  };
  const newest = await readPage(size, null);
  keep(newest);
  if (newest.length === size) {
    if (!isCurrent()) throw new Superseded();
    const start = cursorAfter(newest[newest.length - 1]);
    const starts = [start, ...(await stretchStarts(readPage, start, ACTIVITY_STRETCHES))];
    await Promise.all(starts.map((from, at) => readStretch(from, starts[at + 1] ?? null)));
  }
  return runInSlices(inIdOrder(records), slices, isCurrent);
}

// Above U+D7FF the order of UTF-16 units (that of `<`) and the database's
// order (of the UTF-8 bytes, which is that of the code points) part ways,
// for two ids that both have such characters.
const WIDE = /[\uD800-\uFFFF]/;

function* inIdOrder(records: StoredDocument[]): Steps<StoredDocument[]> {
  const keyed = yield* mapSteps(records, (record) => ({ record, id: record.id, wide: WIDE.test(record.id) }));
  const sorted = yield* sortSteps(keyed, (a, b) =>
    a.wide && b.wide ? codePointOrder(a.id, b.id) : a.id < b.id ? -1 : a.id > b.id ? 1 : 0,
  );
  return yield* mapSteps(sorted, (entry) => entry.record);
}

function codePointOrder(a: string, b: string): number {
  const left = [...a];
  const right = [...b];
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const difference = left[i].codePointAt(0)! - right[i].codePointAt(0)!;
    if (difference !== 0) return difference;
  }
  return left.length - right.length;
}

/** Ids in the order of their UTF-8 bytes, as the database orders them. */
export function idOrder(a: string, b: string): number {
  return WIDE.test(a) && WIDE.test(b) ? codePointOrder(a, b) : a < b ? -1 : a > b ? 1 : 0;
}
