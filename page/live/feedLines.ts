// The change feed's wire lines: the stream is NDJSON (one JSON object per
// line) and a network chunk may end anywhere, mid-line included, so the text
// is split into whole lines with the unfinished tail kept for the next chunk.
// Each line is then read into one of the feed's events; a line that is not
// one of them is skipped, so a newer server's extra kinds do no harm.

/** The longest line kept while waiting for its end; a server never sends one this long. */
export const MAX_LINE_CHARS = 1 << 20;

export interface SplitLines {
  lines: string[];
  /** The text after the last line break: the start of a line still to come. */
  rest: string;
}

/** Splits `rest + chunk` into whole lines (blank ones dropped); fails when an unfinished line grows too long. */
export function splitLines(rest: string, chunk: string): SplitLines {
  const parts = (rest + chunk).split('\n');
  const tail = parts.pop() ?? '';
  if (tail.length > MAX_LINE_CHARS) throw new Error('The live feed sent a line that is too long.');
  const lines = parts
    .map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
    .filter((line) => line.trim() !== '');
  return { lines, rest: tail };
}

export interface FeedChange {
  collection: string;
  ids: string[];
}

export type FeedEvent =
  | { type: 'hello'; seq: number }
  | { type: 'reset'; seq: number }
  | { type: 'change'; seq: number; changes: FeedChange[] }
  | { type: 'ping' }
  | { type: 'end'; reason: string };

const isSeq = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

function readChanges(value: unknown): FeedChange[] | null {
  if (!Array.isArray(value)) return null;
  const changes: FeedChange[] = [];
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) return null;
    const { collection, ids } = entry as { collection?: unknown; ids?: unknown };
    if (typeof collection !== 'string') return null;
    changes.push({
      collection,
      ids: Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [],
    });
  }
  return changes;
}

/** One line as a feed event, or null when it is not one this page knows. */
export function parseFeedLine(line: string): FeedEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { type, seq, changes, reason } = value as Record<string, unknown>;
  switch (type) {
    case 'hello':
    case 'reset':
      return isSeq(seq) ? { type, seq } : null;
    case 'change': {
      const read = readChanges(changes);
      return isSeq(seq) && read ? { type, seq, changes: read } : null;
    }
    case 'ping':
      return { type };
    case 'end':
      return { type, reason: typeof reason === 'string' ? reason : '' };
    default:
      return null;
  }
}
