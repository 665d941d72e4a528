// Long work over a large snapshot, written once as steps: a generator that
// yields at checkpoints. Run at once it is a plain function; run in slices,
// the page gets its turn (input, rendering, other answers) whenever a slice
// has used its budget, and work that a newer request has superseded stops
// at the next of those turns. Both runs go through the same code, so they
// give the same result.
import { yieldToPage } from './queryAnswers';

/** Work that yields at each checkpoint and returns its result at the end. */
export type Steps<T> = Generator<void, T, undefined>;

/** A loop offers a checkpoint every this many elements. */
export const CHECK_EVERY = 256;

export interface SliceOptions {
  /** Longest stretch of work, in milliseconds, before the page gets its turn; Infinity runs it in one go. */
  budgetMs: number;
  /** Resolves once other work of the page has had its turn. */
  yieldToPage: () => Promise<void>;
  now: () => number;
}

/** The page's slices: a fifth of the 50 ms a task may take before the page feels it. */
export const PAGE_SLICES: SliceOptions = { budgetMs: 10, yieldToPage, now: () => performance.now() };

/** The work was dropped at a turn of the page: a newer request has taken its place. */
export class Superseded extends Error {
  constructor() {
    super('superseded by a newer request');
  }
}

export function runAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

/**
 * The work run a slice at a time. The first slice starts in a task of its
 * own (the caller's task may be long already); after each turn of the page
 * the work goes on only while `isCurrent` holds, else it rejects with
 * `Superseded` and is not resumed.
 */
export async function runInSlices<T>(
  steps: Steps<T>,
  options: SliceOptions,
  isCurrent: () => boolean = () => true,
): Promise<T> {
  const sliced = Number.isFinite(options.budgetMs);
  const turn = async () => {
    await options.yieldToPage();
    if (isCurrent()) return;
    steps.return(undefined as T);
    throw new Superseded();
  };
  if (sliced) await turn();
  let sliceStart = options.now();
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    if (sliced && options.now() - sliceStart >= options.budgetMs) {
      await turn();
      sliceStart = options.now();
    }
  }
}

/** The items mapped, with a checkpoint every CHECK_EVERY. */
export function* mapSteps<T, U>(items: readonly T[], map: (item: T) => U): Steps<U[]> {
  const out: U[] = [];
  for (let i = 0; i < items.length; i++) {
    if (i > 0 && i % CHECK_EVERY === 0) yield;
    out.push(map(items[i]));
  }
  return out;
}

const RUN = 1024;

/**
 * The items sorted into a new array in the order a stable sort gives (as
 * Array.prototype.sort does): runs sorted whole, then merged pairwise, the
 * left one first on a tie, with checkpoints along the way.
 */
export function* sortSteps<T>(items: readonly T[], compare: (a: T, b: T) => number): Steps<T[]> {
  let from = items.slice();
  for (let start = 0; start < from.length; start += RUN) {
    const run = from.slice(start, start + RUN).sort(compare);
    for (let i = 0; i < run.length; i++) from[start + i] = run[i];
    yield;
  }
  // A copy, not an empty array of that length: arrays with holes are slower to read.
  let to = from.slice();
  for (let width = RUN; width < from.length; width *= 2) {
    let out = 0;
    for (let left = 0; left < from.length; left += 2 * width) {
      const middle = Math.min(left + width, from.length);
      const end = Math.min(left + 2 * width, from.length);
      let a = left;
      let b = middle;
      while (a < middle || b < end) {
        to[out++] = b >= end || (a < middle && compare(from[a], from[b]) <= 0) ? from[a++] : from[b++];
        if (out % CHECK_EVERY === 0) yield;
      }
    }
    [from, to] = [to, from];
  }
  return from;
}
