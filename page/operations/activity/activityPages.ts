// Reading the activity log in pages. A large organization keeps years of
// records, far more than a sign-in may wait for or one main-thread task may
// take apart, so the newest records are read first and shown, and the older
// ones follow in the background, a page at a time.
//
// Every page continues after the last record of the page before, named by
// its time and id (not by a count), so records added or deleted meanwhile
// never shift a page: no record is read twice, and none that stays is
// skipped. The reading stops as soon as `stopped()` says so (sign-out,
// another account, or a newer read of the log).
//
// A single run of pages leaves the page and the server waiting on each other
// (the server answers one page while the page has nothing to prepare, and
// the other way round), so the older log is cut by time into a few stretches
// read side by side, each a run of pages of its own: a place in the order
// is a time and an id, which need not be a record's.
import { readAuditLog, type AuditLog, type StoredDocument } from '../records';

/** Where the next page starts: after the record with this time and id. */
export interface ActivityCursor {
  /**
   * The record's stored `occurredAt`, exactly as read; null when it has none.
   * A place between records (where a stretch of the log begins) carries
   * `{ seconds, nanoseconds }`.
   */
  occurredAt: unknown;
  id: string;
}

/** Reads up to `size` records newest first, after `after` when given. */
export type ActivityPageReader = (size: number, after: ActivityCursor | null) => Promise<StoredDocument[]>;

export interface ActivityPageSizes {
  /** The first page: what the Activity tab shows at once. */
  newest: number;
  /** Each later page: small enough to be read and prepared in a short task. */
  older: number;
  /** How many stretches of the older log are read side by side; one without it. */
  stretches?: number;
}

export const ACTIVITY_PAGE_SIZES: ActivityPageSizes = { newest: 200, older: 1000, stretches: 3 };

export interface ActivityPageHandlers {
  /** The newest page; `whole` when the log holds nothing older. */
  newest(records: AuditLog[], whole: boolean): void;
  /** Each older page as it arrives (the records are not yet shown). */
  older?(records: AuditLog[]): void;
  /** The whole log, newest first, once the last page has arrived. */
  whole(records: AuditLog[]): void;
  /** True once the reading must stop; nothing more is handed over then. */
  stopped(): boolean;
  /**
   * Settles when the older pages may be read: after the page's first
   * render, so that they do not hold it up. Without it they are read at once.
   */
  olderMayStart?(): Promise<void>;
  /**
   * Settles in a later task: each older page is taken apart and handed over
   * in tasks of their own, apart from the one that received it, so that no
   * single task does all of a page's work.
   */
  nextTask?(): Promise<void>;
}

export function cursorAfter(document: StoredDocument): ActivityCursor {
  return { occurredAt: document.data.occurredAt ?? null, id: document.id };
}

/** A stored time as [seconds, nanoseconds], as the server orders it; null when it is not a time. */
export function storedTime(value: unknown): [number, number] | null {
  if (value instanceof Date) {
    const millis = value.getTime();
    return Number.isFinite(millis)
      ? [Math.floor(millis / 1000), (((millis % 1000) + 1000) % 1000) * 1e6]
      : null;
  }
  if (value && typeof value === 'object') {
    const { seconds, nanoseconds } = value as { seconds?: unknown; nanoseconds?: unknown };
    if (typeof seconds === 'number' && Number.isFinite(seconds)) {
      return [seconds, typeof nanoseconds === 'number' && Number.isFinite(nanoseconds) ? nanoseconds : 0];
    }
  }
  return null;
}

/**
 * Whether the record comes after the place in the server's order: newest
 * first, equal times by id descending, records without a time last.
 */
export function comesAfter(document: StoredDocument, place: ActivityCursor): boolean {
  const time = storedTime(document.data.occurredAt);
  const bound = storedTime(place.occurredAt);
  if (time === null || bound === null) {
    if ((time === null) !== (bound === null)) return time === null;
  } else if (time[0] !== bound[0] || time[1] !== bound[1]) {
    return time[0] !== bound[0] ? time[0] < bound[0] : time[1] < bound[1];
  }
  return document.id < place.id;
}

/** The id of every place between records: any will do, as records of its time are ordered around it by id. */
const PLACE_ID = '0';

/** The place just before the records older than `millis` (and those of that time with an id below the place's). */
export function placeAt(millis: number): ActivityCursor {
  const whole = Math.floor(millis);
  const seconds = Math.floor(whole / 1000);
  return { occurredAt: { seconds, nanoseconds: (whole - seconds * 1000) * 1e6 }, id: PLACE_ID };
}

const HOUR_MS = 3_600_000;
/** How far back the log's oldest record is looked for: an hour, two, four, ... about seven years (older records fall to the last stretch). */
const PROBE_STEPS = 17;

/**
 * Where the stretches after `start` begin: the oldest record is looked for
 * with one-record reads at an hour back, two, four and so on (all at once),
 * and the time from `start` to it is cut into `count` equal parts. The last
 * stretch runs to the end of the log, whatever the guess; an empty list
 * means a single stretch.
 */
export async function stretchStarts(
  readPage: ActivityPageReader,
  start: ActivityCursor,
  count: number,
): Promise<ActivityCursor[]> {
  const from = storedTime(start.occurredAt);
  if (count <= 1 || from === null) return [];
  const startMillis = from[0] * 1000 + from[1] / 1e6;
  const backs = Array.from({ length: PROBE_STEPS }, (_, step) => HOUR_MS * 2 ** step);
  const found = await Promise.all(backs.map((back) => readPage(1, placeAt(startMillis - back))));
  // Records without a time come after every place: they say nothing of where the timed ones end.
  const timeFound = found.map((documents) =>
    documents.length > 0 ? storedTime(documents[0].data.occurredAt) : null,
  );
  let deepest = -1;
  for (let step = 0; step < timeFound.length; step++) if (timeFound[step]) deepest = step;
  if (deepest < 0) return [];
  // The oldest timed record lies between the deepest probe that found one and the next, which found none.
  const [seconds, nanoseconds] = timeFound[deepest]!;
  const upper = seconds * 1000 + nanoseconds / 1e6;
  const lower = deepest + 1 < backs.length ? startMillis - backs[deepest + 1] : upper - backs[deepest];
  const span = startMillis - (upper + lower) / 2;
  return Array.from({ length: count - 1 }, (_, part) => placeAt(startMillis - (span * (part + 1)) / count));
}

/**
 * Reads the newest page and hands it over; the promise it resolves to
 * settles once the older pages have been read (or the reading stopped), and
 * fails with the first failed page. A failed newest page fails at once.
 */
export async function readActivityPages(
  readPage: ActivityPageReader,
  handlers: ActivityPageHandlers,
  sizes: ActivityPageSizes = ACTIVITY_PAGE_SIZES,
): Promise<{ older: Promise<void> }> {
  const first = await readPage(sizes.newest, null);
  if (handlers.stopped()) return { older: Promise.resolve() };
  const whole = first.length < sizes.newest;
  // The next page is asked for before this one is prepared and shown, so the
  // server answers while the page works; when the older pages must wait, it
  // is asked for once they may start.
  const gate = handlers.olderMayStart;
  const start = whole ? null : cursorAfter(first[first.length - 1]);
  const early = !start || gate ? null : olderStretches(readPage, handlers, sizes, start);
  const newest = first.map(readAuditLog);
  handlers.newest(newest, whole);
  if (!start) {
    handlers.whole(newest);
    return { older: Promise.resolve() };
  }
  const stretches =
    early ?? gate!().then(() => (handlers.stopped() ? [] : olderStretches(readPage, handlers, sizes, start)));
  return { older: readOlder(handlers, newest, stretches) };
}

/**
 * The older log's stretches, each read to its end (a list of its pages), or
 * null when the reading stopped. All of them are read at once; the first
 * failure fails the reading, and the others then end at their next page.
 */
function olderStretches(
  readPage: ActivityPageReader,
  handlers: ActivityPageHandlers,
  sizes: ActivityPageSizes,
  start: ActivityCursor,
): Promise<Array<Promise<AuditLog[][] | null>>> {
  let failed = false;
  const reading = { ...handlers, stopped: () => failed || handlers.stopped() };
  const readAll = (starts: ActivityCursor[]) =>
    starts.map((from, at) => {
      const stretch = readStretch(readPage, reading, sizes.older, from, starts[at + 1] ?? null);
      stretch.catch(() => (failed = true));
      return stretch;
    });
  const count = sizes.stretches ?? 1;
  // A single stretch is asked for at once, while the newest page is prepared.
  if (count <= 1) return Promise.resolve(readAll([start]));
  return stretchStarts(readPage, start, count).then((later) =>
    handlers.stopped() ? [] : readAll([start, ...later]),
  );
}

/** The read of the page after `documents`; a failure counts only once the page is awaited. */
function readAhead(
  readPage: ActivityPageReader,
  size: number,
  documents: StoredDocument[],
): Promise<StoredDocument[]> {
  const read = readPage(size, cursorAfter(documents[documents.length - 1]));
  // A reading that stops leaves this read unawaited; its failure is then nobody's concern.
  read.catch(() => undefined);
  return read;
}

/**
 * Reads the log after `from` a page at a time, up to the place where the
 * next stretch begins (`until`; to the end without it), and hands each
 * page over; the pages, or null once the reading stopped.
 */
async function readStretch(
  readPage: ActivityPageReader,
  handlers: ActivityPageHandlers,
  size: number,
  from: ActivityCursor,
  until: ActivityCursor | null,
): Promise<AuditLog[][] | null> {
  // Each step runs in a task of its own; false once the reading must stop.
  const goOn = async () => {
    await handlers.nextTask?.();
    return !handlers.stopped();
  };
  const pages: AuditLog[][] = [];
  let next = readPage(size, from);
  for (;;) {
    const read = await next;
    if (handlers.stopped()) return null;
    // The records from the next stretch's beginning on are that stretch's.
    const end = until ? read.findIndex((document) => comesAfter(document, until)) : -1;
    const documents = end < 0 ? read : read.slice(0, end);
    const last = end >= 0 || read.length < size;
    if (!last) next = readAhead(readPage, size, read);
    if (!(await goOn())) return null;
    const records = documents.map(readAuditLog);
    pages.push(records);
    if (!(await goOn())) return null;
    handlers.older?.(records);
    if (last) return pages;
  }
}

async function readOlder(
  handlers: ActivityPageHandlers,
  newest: AuditLog[],
  stretches: Promise<Array<Promise<AuditLog[][] | null>>>,
): Promise<void> {
  const read = await Promise.all(await stretches);
  if (handlers.stopped() || read.some((pages) => pages === null)) return;
  await handlers.nextTask?.();
  if (handlers.stopped()) return;
  handlers.whole([newest, ...read.flatMap((pages) => pages!)].flat());
}

/** Milliseconds for ordering; a record without a time is older than any with one. */
function orderMillis(log: AuditLog): number {
  return log.occurredAtMillis ?? -Infinity;
}

/**
 * What to show once the newest page of a new read has arrived: that page,
 * then the records of the list shown before that are not newer than the
 * page's last record and not on the page (the older part of the previous
 * read, until this read has reached it). With `whole`, the page is the
 * entire log. A record deleted in the meantime among the older ones stays
 * until the new read completes, as a whole read would have shown it.
 */
export function mergeNewest(
  newest: readonly AuditLog[],
  previous: readonly AuditLog[],
  whole: boolean,
): AuditLog[] {
  if (whole || newest.length === 0) return [...newest];
  const onPage = new Set(newest.map((log) => log.id));
  const oldest = orderMillis(newest[newest.length - 1]);
  return [...newest, ...previous.filter((log) => orderMillis(log) <= oldest && !onPage.has(log.id))];
}
