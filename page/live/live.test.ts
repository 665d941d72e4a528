import { describe, expect, it, vi } from 'vitest';
import { newerThanWhole, withoutIds } from './activityMerge';
import { backoffDelay, BACKOFF_MAX_MS, retryAfterMs } from './backoff';
import { MAX_LINE_CHARS, parseFeedLine, splitLines, type FeedEvent } from './feedLines';
import { addChanges, noWork, ReadCoalescer, type LiveRead } from './liveReads';
import { FRESH_START, nextResume, positionRefused, resumeQuery, type ResumeState } from './resume';
import type { AuditLog } from '../operations/records';

describe('splitting the stream into lines', () => {
  const stream =
    '{"type":"hello","seq":4}\n{"type":"change","seq":5,"changes":[{"collection":"trailers","ids":["é1"]}]}\r\n\n{"type":"ping"}\n';
  const whole = [
    '{"type":"hello","seq":4}',
    '{"type":"change","seq":5,"changes":[{"collection":"trailers","ids":["é1"]}]}',
    '{"type":"ping"}',
  ];

  it('gives the same lines wherever the chunks are cut', () => {
    for (let cut = 0; cut <= stream.length; cut += 1) {
      for (const size of [1, 3, 7]) {
        const chunks = [
          stream.slice(0, cut),
          ...Array.from({ length: Math.ceil((stream.length - cut) / size) }, (_, i) =>
            stream.slice(cut + i * size, cut + (i + 1) * size),
          ),
        ];
        let rest = '';
        const lines: string[] = [];
        for (const chunk of chunks) {
          const split = splitLines(rest, chunk);
          lines.push(...split.lines);
          rest = split.rest;
        }
        expect(lines, `cut at ${cut}, then ${size} at a time`).toEqual(whole);
        expect(rest).toBe('');
      }
    }
  });

  it('keeps an unfinished line, and refuses one that grows without end', () => {
    expect(splitLines('', '{"type":"pi')).toEqual({ lines: [], rest: '{"type":"pi' });
    expect(() => splitLines('x'.repeat(MAX_LINE_CHARS), 'x')).toThrow(/too long/);
  });
});

describe('reading a line', () => {
  it.each<[string, FeedEvent | null]>([
    ['{"type":"hello","seq":0}', { type: 'hello', seq: 0 }],
    ['{"type":"reset","seq":12}', { type: 'reset', seq: 12 }],
    [
      '{"type":"change","seq":3,"changes":[{"collection":"auditLogs","ids":["A1",7]},{"collection":"storage"}]}',
      {
        type: 'change',
        seq: 3,
        changes: [
          { collection: 'auditLogs', ids: ['A1'] },
          { collection: 'storage', ids: [] },
        ],
      },
    ],
    ['{"type":"ping"}', { type: 'ping' }],
    ['{"type":"end","reason":"token-expired"}', { type: 'end', reason: 'token-expired' }],
    ['{"type":"end"}', { type: 'end', reason: '' }],
    // Not events this page knows: skipped.
    ['{"type":"hello","seq":-1}', null],
    ['{"type":"hello","seq":"4"}', null],
    ['{"type":"hello","seq":1.5}', null],
    ['{"type":"change","seq":3}', null],
    ['{"type":"change","seq":3,"changes":[{"ids":["x"]}]}', null],
    ['{"type":"gossip"}', null],
    ['[1,2]', null],
    ['null', null],
    ['{"type":"hello",', null],
  ])('%s', (line, event) => {
    expect(parseFeedLine(line)).toEqual(event);
  });
});

describe('the resume position', () => {
  const change = (seq: number): FeedEvent => ({
    type: 'change',
    seq,
    changes: [{ collection: 'trailers', ids: ['t1'] }],
  });
  const run = (events: FeedEvent[], start: ResumeState = FRESH_START) => {
    let state = start;
    const actions: string[] = [];
    for (const event of events) {
      const next = nextResume(state, event);
      state = next.state;
      actions.push(
        next.action.kind === 'apply' ? `apply ${(event as { seq: number }).seq}` : next.action.kind,
      );
    }
    return { state, actions, query: resumeQuery(state) };
  };

  it.each<[string, FeedEvent[], ResumeState, string[], string]>([
    [
      'a first connection starts at the head',
      [{ type: 'hello', seq: 7 }, change(8), change(9)],
      FRESH_START,
      ['started', 'apply 8', 'apply 9'],
      '?after=9',
    ],
    [
      'a reconnect keeps its position whatever the head',
      [{ type: 'hello', seq: 20 }, change(10), change(11)],
      { position: 9, unknownGap: false },
      ['none', 'apply 10', 'apply 11'],
      '?after=11',
    ],
    [
      'a change already applied is not applied again',
      [{ type: 'hello', seq: 9 }, change(8), change(9), change(10)],
      { position: 9, unknownGap: false },
      ['none', 'none', 'none', 'apply 10'],
      '?after=10',
    ],
    [
      'a gap re-reads everything and goes on from there',
      [{ type: 'hello', seq: 9 }, change(12), change(13)],
      { position: 9, unknownGap: false },
      ['none', 'rereadAll', 'apply 13'],
      '?after=13',
    ],
    [
      'pruned changes: reset re-reads everything',
      [{ type: 'hello', seq: 40 }, { type: 'reset', seq: 40 }, change(41)],
      { position: 3, unknownGap: false },
      ['none', 'rereadAll', 'apply 41'],
      '?after=41',
    ],
    [
      'a refused position starts afresh and re-reads everything',
      [{ type: 'hello', seq: 2 }, change(3)],
      positionRefused(),
      ['rereadAll', 'apply 3'],
      '?after=3',
    ],
    [
      'pings and ends move nothing',
      [{ type: 'ping' }, { type: 'end', reason: 'shutdown' }],
      { position: 5, unknownGap: false },
      ['none', 'none'],
      '?after=5',
    ],
  ])('%s', (_name, events, start, actions, query) => {
    const result = run(events, start);
    expect(result.actions).toEqual(actions);
    expect(result.query).toBe(query);
  });

  it('asks for no position before the first hello', () => {
    expect(resumeQuery(FRESH_START)).toBe('');
    expect(resumeQuery(positionRefused())).toBe('');
  });
});

describe('backoff', () => {
  it('doubles from half a second up to 15 s, jittered into the upper half', () => {
    expect([1, 2, 3, 4, 5, 6, 7, 40].map((failures) => backoffDelay(failures, 1))).toEqual([
      500, 1000, 2000, 4000, 8000, 15_000, 15_000, 15_000,
    ]);
    expect([1, 2, 6].map((failures) => backoffDelay(failures, 0))).toEqual([250, 500, 7500]);
    for (let i = 0; i < 50; i += 1) {
      const delay = backoffDelay(6, Math.random());
      expect(delay).toBeGreaterThanOrEqual(BACKOFF_MAX_MS / 2);
      expect(delay).toBeLessThanOrEqual(BACKOFF_MAX_MS);
    }
  });

  it('waits at least what the server asked for, within reason', () => {
    expect(backoffDelay(1, 1, 30_000)).toBe(30_000);
    expect(backoffDelay(1, 1, 86_400_000)).toBe(300_000);
    const now = Date.parse('2026-12-14T12:00:00Z');
    expect([
      retryAfterMs('7', now),
      retryAfterMs(' 0 ', now),
      retryAfterMs(null, now),
      retryAfterMs('soon', now),
      retryAfterMs('-5', now),
    ]).toEqual([7000, 0, 0, 0, 0]);
    expect(retryAfterMs('Mon, 14 Dec 2026 12:00:10 GMT', now)).toBe(10_000);
    expect(retryAfterMs('Mon, 14 Dec 2026 11:00:00 GMT', now)).toBe(0);
  });
});

describe('which reads a change calls for', () => {
  it.each<[string, string[], LiveRead[]]>([
    ['trailers', ['t1'], ['trailers']],
    ['yardPositions', ['p1'], ['positions']],
    ['yards', ['N'], ['yards', 'layout']],
    ['trailerAssignments', ['a1'], ['assignments']],
    ['customers', ['c1'], ['customers']],
    ['users', ['u1'], ['drivers', 'profile', 'people']],
    ['auditLogs', ['l9'], ['activity']],
    ['storage', ['org-1/yards/N/backgrounds/satellite.jpg'], ['layout']],
    ['devices', ['d1'], []],
    ['somethingNew', ['x'], []],
  ])('%s', (collection, ids, reads) => {
    expect([...addChanges(noWork(), [{ collection, ids }]).reads]).toEqual(reads);
  });

  it('gathers the activity ids named by a burst', () => {
    const work = addChanges(noWork(), [
      { collection: 'auditLogs', ids: ['l1'] },
      { collection: 'trailers', ids: ['t1'] },
    ]);
    addChanges(work, [{ collection: 'auditLogs', ids: ['l2', 'l1'] }]);
    expect([...work.activityIds]).toEqual(['l1', 'l2']);
  });
});

describe('coalescing re-reads', () => {
  function harness(held: (read: LiveRead) => boolean = () => false) {
    const timers: Array<() => void> = [];
    const runs: string[] = [];
    const finish = new Map<string, () => void>();
    const coalescer = new ReadCoalescer({
      windowMs: 120,
      setTimer: (run) => {
        timers.push(run);
        return () => timers.splice(timers.indexOf(run), 1);
      },
      run: (read, ids) => {
        runs.push(ids.size ? `${read} ${[...ids].join(',')}` : read);
        return new Promise<void>((resolve) => finish.set(read, resolve));
      },
      held,
    });
    const tick = () => timers.splice(0).forEach((run) => run());
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    return { coalescer, runs, finish, tick, settle, timers };
  }

  it('runs each read once for a burst, when the window closes', () => {
    const { coalescer, runs, tick, timers } = harness();
    coalescer.add([{ collection: 'trailers', ids: ['t1'] }]);
    coalescer.add([
      { collection: 'trailers', ids: ['t2'] },
      { collection: 'auditLogs', ids: ['l1'] },
    ]);
    coalescer.add([
      { collection: 'auditLogs', ids: ['l2'] },
      { collection: 'yardPositions', ids: ['p1'] },
    ]);
    expect(timers).toHaveLength(1);
    expect(runs).toEqual([]);
    tick();
    expect(runs).toEqual(['trailers', 'activity l1,l2', 'positions']);
  });

  it('never runs a read twice at once: a change during a read waits for it to end', async () => {
    const { coalescer, runs, finish, tick, settle } = harness();
    coalescer.add([{ collection: 'trailers', ids: ['t1'] }]);
    tick();
    coalescer.add([
      { collection: 'trailers', ids: ['t2'] },
      { collection: 'customers', ids: ['c1'] },
    ]);
    coalescer.add([{ collection: 'trailers', ids: ['t3'] }]);
    tick();
    expect(runs).toEqual(['trailers', 'customers']);
    finish.get('trailers')!();
    await settle();
    tick();
    expect(runs).toEqual(['trailers', 'customers', 'trailers']);
  });

  it('keeps a held read until it is released, and runs the others meanwhile', () => {
    let dragging = true;
    const { coalescer, runs, tick } = harness((read) => dragging && read === 'positions');
    coalescer.add([
      { collection: 'yardPositions', ids: ['p1'] },
      { collection: 'customers', ids: ['c1'] },
    ]);
    tick();
    expect(runs).toEqual(['customers']);
    expect([...coalescer.waiting]).toEqual(['positions']);
    dragging = false;
    coalescer.release();
    tick();
    expect(runs).toEqual(['customers', 'positions']);
  });

  it('runs nothing once disposed', () => {
    const { coalescer, runs, tick } = harness();
    coalescer.add([{ collection: 'trailers', ids: ['t1'] }]);
    coalescer.dispose();
    tick();
    coalescer.add([{ collection: 'trailers', ids: ['t1'] }]);
    tick();
    expect(runs).toEqual([]);
  });

  it('logs a failed read and runs it again on the next change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const timers: Array<() => void> = [];
    let calls = 0;
    const coalescer = new ReadCoalescer({
      windowMs: 1,
      setTimer: (run) => (timers.push(run), () => undefined),
      run: async () => {
        calls += 1;
        throw new Error('offline');
      },
      held: () => false,
    });
    coalescer.add([{ collection: 'customers', ids: ['c1'] }]);
    timers.shift()!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    coalescer.add([{ collection: 'customers', ids: ['c2'] }]);
    timers.shift()!();
    expect(calls).toBe(2);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});

describe('activity merges', () => {
  const log = (id: string, minute: number | null): AuditLog =>
    ({ id, occurredAtMillis: minute === null ? null : minute * 60_000 }) as AuditLog;

  it('keeps records a live re-read added after a full read started', () => {
    const listed = [log('new2', 12), log('new1', 11), log('a', 10), log('gone', 9)];
    const whole = [log('a', 10), log('b', 8)];
    expect(newerThanWhole(listed, whole).map((entry) => entry.id)).toEqual(['new2', 'new1']);
    expect(newerThanWhole(listed, []).map((entry) => entry.id)).toEqual(['new2', 'new1', 'a', 'gone']);
    expect(newerThanWhole([log('untimed', null)], whole)).toEqual([]);
  });

  it('drops the named records', () => {
    expect(withoutIds([log('a', 1), log('b', 2)], new Set(['b'])).map((entry) => entry.id)).toEqual(['a']);
  });
});
