import { describe, expect, it } from 'vitest';
import { CHECK_EVERY, mapSteps, runAtOnce, runInSlices, sortSteps, Superseded, type Steps } from './slices';

/** A small pseudo-random sequence, the same on every run. */
function numbers(count: number, seed: number, spread: number): number[] {
  let state = seed;
  return Array.from({ length: count }, () => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state % spread;
  });
}

describe('sorting in steps', () => {
  // Items that compare equal but are told apart by their index: a stable sort keeps their order.
  it.each([
    ['empty', 0, 10],
    ['one', 1, 10],
    ['one short of a run', 1023, 50],
    ['exactly a run', 1024, 50],
    ['one past a run', 1025, 50],
    ['several runs, many ties', 5000, 7],
    ['an odd number of runs, few ties', 3333, 100_000],
  ])('gives what a stable sort gives: %s', (_name, count, spread) => {
    const items = numbers(count, count + 1, spread).map((key, index) => ({ key, index }));
    const before = [...items];
    const byKey = (a: { key: number }, b: { key: number }) => a.key - b.key;
    expect(runAtOnce(sortSteps(items, byKey))).toEqual([...items].sort(byKey));
    expect(items).toEqual(before);
  });

  it.each([
    ['ascending', (n: number) => n],
    ['descending', (n: number) => -n],
  ])('keeps %s input as a sort would', (_name, key) => {
    const items = Array.from({ length: 4000 }, (_, i) => ({ key: key(i), index: i }));
    const byKey = (a: { key: number }, b: { key: number }) => a.key - b.key;
    expect(runAtOnce(sortSteps(items, byKey))).toEqual([...items].sort(byKey));
  });
});

describe('running steps in slices', () => {
  function* counted(log: string[], count: number): Steps<string> {
    for (let i = 0; i < count; i++) {
      log.push(`step ${i}`);
      yield;
    }
    return 'done';
  }

  /** A clock that moves one millisecond per reading, and a page turn that is logged. */
  function slices(log: string[], budgetMs: number) {
    let clock = 0;
    return {
      budgetMs,
      now: () => clock++,
      yieldToPage: async () => void log.push('turn'),
    };
  }

  it('starts after a turn of the page and gives the page a turn whenever a slice has used its budget', async () => {
    const log: string[] = [];
    await expect(runInSlices(counted(log, 4), slices(log, 2))).resolves.toBe('done');
    expect(log).toEqual(['turn', 'step 0', 'step 1', 'turn', 'step 2', 'step 3', 'turn']);
  });

  it('runs in one go with an unbounded budget', async () => {
    const log: string[] = [];
    await expect(runInSlices(counted(log, 3), slices(log, Infinity))).resolves.toBe('done');
    expect(log).toEqual(['step 0', 'step 1', 'step 2']);
  });

  it('stops at the first turn after it is superseded, and is not resumed', async () => {
    const log: string[] = [];
    let current = true;
    const steps = counted(log, 10);
    const run = runInSlices(
      steps,
      {
        ...slices(log, 2),
        yieldToPage: async () => void (log.push('turn'), log.length > 3 && (current = false)),
      },
      () => current,
    );
    await expect(run).rejects.toBeInstanceOf(Superseded);
    expect(log).toEqual(['turn', 'step 0', 'step 1', 'turn']);
    expect(steps.next()).toEqual({ done: true, value: undefined });
  });

  it('offers a checkpoint every so many items of a map', () => {
    const steps = mapSteps(
      Array.from({ length: 2 * CHECK_EVERY + 1 }, (_, i) => i),
      (n) => n * 2,
    );
    let checkpoints = 0;
    for (let step = steps.next(); ; step = steps.next()) {
      if (step.done) {
        expect(step.value.at(-1)).toBe(4 * CHECK_EVERY);
        break;
      }
      checkpoints++;
    }
    expect(checkpoints).toBe(2);
  });
});
