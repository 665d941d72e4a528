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
import { readAuditLog, type AuditLog, type StoredDocument } from '../records';

/** Where the next page starts: after the record with this time and id. */
export interface ActivityCursor {
  /** The record's stored `occurredAt`, exactly as read; null when it has none. */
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
}

export const ACTIVITY_PAGE_SIZES: ActivityPageSizes = { newest: 200, older: 800 };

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
  const early = whole || gate ? null : readAhead(readPage, sizes.older, first);
  const newest = first.map(readAuditLog);
  handlers.newest(newest, whole);
  if (whole) {
    handlers.whole(newest);
    return { older: Promise.resolve() };
  }
  const next =
    early ??
    gate!().then(() => (handlers.stopped() ? [] : readAhead(readPage, sizes.older, first)));
  return { older: readOlder(readPage, handlers, sizes, newest, next) };
}

/** The read of the page after `documents`; a failure counts only once the page is awaited. */
function readAhead(readPage: ActivityPageReader, size: number, documents: StoredDocument[]): Promise<StoredDocument[]> {
  const read = readPage(size, cursorAfter(documents[documents.length - 1]));
  // A reading that stops leaves this read unawaited; its failure is then nobody's concern.
  read.catch(() => undefined);
  return read;
}

async function readOlder(
  readPage: ActivityPageReader,
  handlers: ActivityPageHandlers,
  sizes: ActivityPageSizes,
  newest: AuditLog[],
  first: Promise<StoredDocument[]>,
): Promise<void> {
  // Each step runs in a task of its own; false once the reading must stop.
  const goOn = async () => {
    await handlers.nextTask?.();
    return !handlers.stopped();
  };
  const pages: AuditLog[][] = [newest];
  let next = first;
  for (;;) {
    const documents = await next;
    if (handlers.stopped()) return;
    const last = documents.length < sizes.older;
    if (!last) next = readAhead(readPage, sizes.older, documents);
    if (!(await goOn())) return;
    const records = documents.map(readAuditLog);
    pages.push(records);
    if (!(await goOn())) return;
    handlers.older?.(records);
    if (last) break;
  }
  if (!(await goOn())) return;
  handlers.whole(pages.flat());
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
export function mergeNewest(newest: readonly AuditLog[], previous: readonly AuditLog[], whole: boolean): AuditLog[] {
  if (whole || newest.length === 0) return [...newest];
  const onPage = new Set(newest.map((log) => log.id));
  const oldest = orderMillis(newest[newest.length - 1]);
  return [...newest, ...previous.filter((log) => orderMillis(log) <= oldest && !onPage.has(log.id))];
}
