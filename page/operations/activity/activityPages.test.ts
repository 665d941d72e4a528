import { describe, expect, it } from 'vitest';
import type { StoredDocument } from '../records';
import { auditLog } from '../testing/build';
import { fakeCloud, ORG, stored, type FakeCloud } from '../testing/fakeCloud';
import {
  comesAfter,
  mergeNewest,
  placeAt,
  readActivityPages,
  stretchStarts,
  type ActivityPageHandlers,
  type ActivityPageReader,
  type ActivityPageSizes,
} from './activityPages';

const SIZES = { newest: 2, older: 3 };

/** A record at `second` past a fixed minute (sub-second parts in nanoseconds); no time with null. */
function record(id: string, second: number | null, nanoseconds = 0): StoredDocument {
  return stored(
    id,
    second === null
      ? { action: 'TRAILER_MOVED' }
      : { occurredAt: { seconds: 1_700_000_000 + second, nanoseconds } },
  );
}

/** What a whole read would list: newest first, equal times by id descending, records without a time last. */
const LOG = [
  record('a', 9),
  record('b', 8, 500),
  record('c', 8, 400),
  record('e', 7),
  record('d', 7),
  record('f', 5),
  record('z', null),
  record('y', null),
];

function cloudWith(documents: StoredDocument[]): FakeCloud {
  return fakeCloud({ auditLogs: documents.map((document) => structuredClone(document)) });
}

/** The reader over the fake cloud, with `between(page)` run after each page is answered. */
function reader(cloud: FakeCloud, between: (page: number) => void = () => undefined): ActivityPageReader {
  let page = 0;
  return async (size, after) => {
    const documents = await cloud.source.readActivityPage(ORG, size, after);
    between(page++);
    return documents;
  };
}

/** Runs a read to its end and records what the handlers received. */
async function readAll(read: ActivityPageReader, stopAfterPage = Infinity, sizes: ActivityPageSizes = SIZES) {
  const seen = {
    newest: [] as string[],
    newestWhole: false,
    pages: [] as string[][],
    whole: null as string[] | null,
  };
  let pages = 0;
  const handlers: ActivityPageHandlers = {
    newest: (records, whole) => {
      seen.newest = records.map((log) => log.id);
      seen.newestWhole = whole;
      pages += 1;
    },
    older: (records) => {
      seen.pages.push(records.map((log) => log.id));
      pages += 1;
    },
    whole: (records) => (seen.whole = records.map((log) => log.id)),
    stopped: () => pages >= stopAfterPage,
  };
  const { older } = await readActivityPages(read, handlers, sizes);
  await older;
  return seen;
}

const ids = (documents: StoredDocument[]) => documents.map((document) => document.id);

describe('reading the log in pages', () => {
  it.each([
    ['empty log', [], 1],
    ['shorter than the newest page', LOG.slice(0, 1), 1],
    ['exactly one newest page', LOG.slice(0, 2), 2],
    ['pages that end exactly', LOG.slice(0, 5), 3],
    ['equal times, sub-second order and records without a time', LOG, 4],
  ])('%s: the newest first, then the whole log in order', async (_, documents, reads) => {
    const cloud = cloudWith([...documents].reverse());
    const seen = await readAll(reader(cloud));
    expect(seen.newest).toEqual(ids(documents.slice(0, 2)));
    expect(seen.newestWhole).toBe(documents.length < 2);
    expect(seen.whole).toEqual(ids(documents));
    expect(cloud.journal).toHaveLength(reads);
  });

  it.each([
    [
      'a record not yet read is deleted',
      (c: FakeCloud) => remove(c, 'f'),
      ['a', 'b', 'c', 'e', 'd', 'z', 'y'],
    ],
    [
      'the record the next page starts after is deleted',
      (c: FakeCloud) => remove(c, 'b'),
      ['a', 'b', 'c', 'e', 'd', 'f', 'z', 'y'],
    ],
    ['a record already read is deleted', (c: FakeCloud) => remove(c, 'a'), ids(LOG)],
    ['a newer record is added', (c: FakeCloud) => c.collections.auditLogs!.push(record('new', 99)), ids(LOG)],
    [
      'an older record is added',
      (c: FakeCloud) => c.collections.auditLogs!.push(record('old', 6)),
      ['a', 'b', 'c', 'e', 'd', 'old', 'f', 'z', 'y'],
    ],
  ])('no record lost or doubled when %s while pages are read', async (_, change, expected) => {
    const cloud = cloudWith(LOG);
    const seen = await readAll(reader(cloud, (page) => page === 0 && change(cloud)));
    expect(seen.whole).toEqual(expected);
  });

  // The page after each one is asked for while that one is prepared: a stop leaves that read unused and asks for no more.
  it.each([
    ['after the newest page', 1, 2],
    ['after an older page', 2, 3],
  ])(
    'stops %s when told to, with no read beyond the one under way and no whole list',
    async (_, stopAfterPage, reads) => {
      const cloud = cloudWith(LOG);
      const seen = await readAll(reader(cloud), stopAfterPage);
      expect(seen.whole).toBeNull();
      expect(cloud.journal).toHaveLength(reads);
    },
  );

  it('reads no older page before it may start, and none at all when stopped meanwhile', async () => {
    for (const stop of [false, true]) {
      const cloud = cloudWith(LOG);
      let open = () => {};
      const gate = new Promise<void>((resolve) => (open = resolve));
      let stopped = false;
      let whole: string[] | null = null;
      const { older } = await readActivityPages(
        reader(cloud),
        {
          newest: () => undefined,
          whole: (records) => (whole = records.map((log) => log.id)),
          stopped: () => stopped,
          olderMayStart: () => gate,
        },
        SIZES,
      );
      await Promise.resolve();
      expect(cloud.journal).toHaveLength(1);
      stopped = stop;
      open();
      await older;
      expect(cloud.journal).toHaveLength(stop ? 1 : 4);
      expect(whole).toEqual(stop ? null : ids(LOG));
    }
  });

  it('takes each older page apart in later tasks, and hands nothing over once stopped in between', async () => {
    const cloud = cloudWith(LOG);
    const steps: string[] = [];
    let tasks = 0;
    const { older } = await readActivityPages(
      reader(cloud),
      {
        newest: () => undefined,
        older: (records) => steps.push(`older ${records.length}`),
        whole: () => steps.push('whole'),
        stopped: () => tasks > 3,
        nextTask: async () => {
          tasks += 1;
          steps.push('task');
        },
      },
      SIZES,
    );
    await older;
    // The first older page: a task before taking it apart, one before handing it over; the second stops between.
    expect(steps).toEqual(['task', 'task', 'older 3', 'task', 'task']);
  });

  it('fails at once when the newest page fails, and through `older` when a later page fails', async () => {
    const cloud = cloudWith(LOG);
    cloud.readHooks.auditLogs = () => {
      throw new Error('down');
    };
    await expect(readAll(reader(cloud))).rejects.toThrow('down');

    cloud.readHooks.auditLogs = undefined;
    let whole = false;
    const { older } = await readActivityPages(
      reader(cloud, () => {
        cloud.readHooks.auditLogs = () => {
          throw new Error('later');
        };
      }),
      { newest: () => undefined, whole: () => (whole = true), stopped: () => false },
      SIZES,
    );
    await expect(older).rejects.toThrow('later');
    expect(whole).toBe(false);
  });
});

const HOUR = 3600;

/**
 * A month of records, one every five hours, newest first, with two of the
 * same time and two without one; `at` seconds past a fixed minute.
 */
const MONTH = [
  ...Array.from({ length: 150 }, (_, i) =>
    record(`m${String(149 - i).padStart(3, '0')}`, (149 - i) * 5 * HOUR),
  ),
].flatMap((document) =>
  document.id === 'm070'
    ? [record('m070b', 70 * 5 * HOUR), record('m070a', 70 * 5 * HOUR), document]
    : [document],
);
MONTH.push(record('z', null), record('y', null));

describe('reading the older log in stretches side by side', () => {
  const STRETCHED = { newest: 2, older: 7, stretches: 3 };
  const placeReads = (cloud: FakeCloud) =>
    cloud.journal.filter((entry) => entry === `query auditLogs after ${placeAt(0).id}`);

  it('lists the whole log once and in order, as a single run of pages does', async () => {
    const single = await readAll(reader(cloudWith(MONTH)));
    expect(single.whole).toEqual(ids(MONTH));
    const cloud = cloudWith(MONTH);
    const seen = await readAll(reader(cloud), Infinity, STRETCHED);
    expect(seen.whole).toEqual(ids(MONTH));
    // One-record reads find where the log ends; then two more stretches begin at places between records.
    expect(placeReads(cloud).length).toBeGreaterThan(2);
    expect(seen.pages.flat().sort()).toEqual(ids(MONTH.slice(2)).sort());
  });

  it.each([
    ["a record beside a stretch's beginning is deleted", (c: FakeCloud) => remove(c, 'm100')],
    [
      'records of one time are deleted',
      (c: FakeCloud) => ['m070', 'm070a', 'm070b'].forEach((id) => remove(c, id)),
    ],
    [
      'an older record is added',
      (c: FakeCloud) => c.collections.auditLogs!.push(record('old', 33 * 5 * HOUR + 1)),
    ],
    [
      'a newer record is added',
      (c: FakeCloud) => c.collections.auditLogs!.push(record('new', 999 * 5 * HOUR)),
    ],
  ])('no record lost or doubled when %s while stretches are read', async (_, change) => {
    const cloud = cloudWith(MONTH);
    const seen = await readAll(
      reader(cloud, (page) => page === 20 && change(cloud)),
      Infinity,
      STRETCHED,
    );
    const listed = seen.whole!;
    expect(new Set(listed).size).toBe(listed.length);
    const stored = new Set(cloud.collections.auditLogs!.map((document) => document.id));
    // Every record kept throughout is listed; the newer one comes after the reading began, and is not.
    for (const document of MONTH) if (stored.has(document.id)) expect(listed).toContain(document.id);
    expect(listed).not.toContain('new');
  });

  it('fails with a failed page of any stretch, and reads no further page of the others', async () => {
    const cloud = cloudWith(MONTH);
    let whole = false;
    // The first page of the second stretch fails (the reads before it: the newest page, the probes, the first stretch's first page).
    const read: ActivityPageReader = async (size, after) => {
      if (cloud.journal.length === 20) throw new Error('down');
      return cloud.source.readActivityPage(ORG, size, after);
    };
    const { older } = await readActivityPages(
      read,
      { newest: () => undefined, whole: () => (whole = true), stopped: () => false },
      STRETCHED,
    );
    await expect(older).rejects.toThrow('down');
    const readsThen = cloud.journal.length;
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(cloud.journal.length).toBeLessThanOrEqual(readsThen + 2);
    expect(whole).toBe(false);
  });

  it('reads a single stretch when the log past the newest page spans less than an hour', async () => {
    const cloud = cloudWith(LOG);
    const seen = await readAll(reader(cloud), Infinity, STRETCHED);
    expect(seen.whole).toEqual(ids(LOG));
    // The probes, then the one page after the newest.
    expect(cloud.journal).toEqual(['query auditLogs', ...placeReads(cloud), 'query auditLogs after b']);
  });

  it('cuts the time from the start to the oldest record into equal parts', async () => {
    const cloud = cloudWith(MONTH);
    const start = { occurredAt: { seconds: 1_700_000_000 + 147 * 5 * HOUR, nanoseconds: 0 }, id: 'm147' };
    const places = await stretchStarts(
      (size, after) => cloud.source.readActivityPage(ORG, size, after),
      start,
      3,
    );
    const millis = places.map(
      ({ occurredAt }) => (occurredAt as { seconds: number }).seconds - 1_700_000_000,
    );
    // The oldest record is at 0, found between the probes at 512 and 1,024 hours back: the guess lands within those bounds.
    expect(millis).toHaveLength(2);
    expect(millis[0]).toBeGreaterThan(millis[1]);
    expect(millis[1]).toBeGreaterThan(0);
    expect(millis[0]).toBeLessThan(147 * 5 * HOUR);
  });
});

describe('the order of records and places', () => {
  const place = { occurredAt: { seconds: 100, nanoseconds: 500 }, id: 'm' };
  it.each([
    ['an older record', { seconds: 99, nanoseconds: 900 }, 'z', true],
    ['a newer record', { seconds: 101, nanoseconds: 0 }, 'a', false],
    ['older by nanoseconds', { seconds: 100, nanoseconds: 499 }, 'z', true],
    ['of the same time, a lower id', { seconds: 100, nanoseconds: 500 }, 'l', true],
    ['of the same time, a higher id', { seconds: 100, nanoseconds: 500 }, 'n', false],
    ['the place itself', { seconds: 100, nanoseconds: 500 }, 'm', false],
    ['a record without a time', null, 'a', true],
    ['a time read as a date', new Date(99_000), 'z', true],
  ])('%s', (_, occurredAt, id, after) => {
    expect(comesAfter(stored(id, occurredAt === null ? {} : { occurredAt }), place)).toBe(after);
  });

  it('puts every timed record before the place of records without a time', () => {
    expect(
      comesAfter(stored('a', { occurredAt: { seconds: 1, nanoseconds: 0 } }), { occurredAt: null, id: 'z' }),
    ).toBe(false);
    expect(comesAfter(stored('a'), { occurredAt: null, id: 'b' })).toBe(true);
  });

  it.each([
    [1_700_000_000_123.9, 1_700_000_000, 123_000_000],
    [-1.5, -1, 998_000_000],
    [0, 0, 0],
  ])('places %d ms at whole milliseconds', (millis, seconds, nanoseconds) => {
    expect(placeAt(millis).occurredAt).toEqual({ seconds, nanoseconds });
  });
});

function remove(cloud: FakeCloud, id: string) {
  cloud.collections.auditLogs = cloud.collections.auditLogs!.filter((document) => document.id !== id);
}

describe("showing a new read's newest records over the previous list", () => {
  const at = (id: string, millis?: number) =>
    auditLog(id, millis === undefined ? {} : { occurredAt: new Date(millis) });
  const previous = [at('p5', 5000), at('p4', 4000), at('p3', 3000), at('p2', 2000), at('none')];

  it.each([
    [
      'keeps the older part of the previous list',
      [at('n6', 6000), at('p5', 5000)],
      false,
      ['n6', 'p5', 'p4', 'p3', 'p2', 'none'],
    ],
    [
      'drops what the newest page no longer holds',
      [at('n6', 6000), at('p4', 4000)],
      false,
      ['n6', 'p4', 'p3', 'p2', 'none'],
    ],
    [
      'keeps a record of the same millisecond not on the page, once',
      [at('p5', 5000), at('q4', 4000)],
      false,
      ['p5', 'q4', 'p4', 'p3', 'p2', 'none'],
    ],
    ['a page that is the whole log replaces everything', [at('n6', 6000)], true, ['n6']],
    [
      'a page ending with a record without a time keeps only those',
      [at('p5', 5000), at('none2')],
      false,
      ['p5', 'none2', 'none'],
    ],
  ])('%s', (_, newest, whole, expected) => {
    expect(mergeNewest(newest, previous, whole).map((log) => log.id)).toEqual(expected);
  });
});
