import { describe, expect, it, vi } from 'vitest';
import type { Yard } from '../operations/records';
import { position, yard } from '../operations/testing/build';
import { createLayoutLoader, type LayoutSink } from './layoutLoader';
import type { YardPosition } from './layoutModel';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function recordingSink() {
  const state = {
    loading: false,
    positions: [] as YardPosition[],
    yard: undefined as Yard | null | undefined,
    fit: '',
  };
  const fits: string[] = [];
  const sink: LayoutSink = {
    setPositionsLoading: (loading) => void (state.loading = loading),
    setPositions: (positions) => void (state.positions = positions),
    setLoadedYard: (loaded) => void (state.yard = loaded),
    setEffectiveFit: (fit) => void ((state.fit = fit), fits.push(fit)),
  };
  return { state, fits, sink };
}

describe('layout loader', () => {
  it('reads the positions, then the shown yard, and sets the fit from the yard', async () => {
    const { state, fits, sink } = recordingSink();
    const readYard = vi.fn(async (id: string) => yard(id, { mapPreset: 'larkfield-2025-v1' }));
    const loader = createLayoutLoader(
      { readPositions: async () => [position('p1', { yardId: 'N' })], readYard },
      sink,
    );
    await loader.load('org', 'N');
    expect(readYard).toHaveBeenCalledWith('N');
    expect(state).toMatchObject({
      loading: false,
      positions: [{ id: 'p1' }],
      yard: { id: 'N' },
      fit: 'stretch',
    });
    expect(fits).toEqual(['contain', 'stretch']);
  });

  it.each([
    ['the first position read', [position('p1', { yardId: 'S' })], 'S'],
    ['no yard at all', [], undefined],
  ])('without a yard asked for, shows %s', async (_, positions, shown) => {
    const { state, sink } = recordingSink();
    const readYard = vi.fn(async (id: string) => yard(id));
    await createLayoutLoader({ readPositions: async () => positions, readYard }, sink).load('org', '');
    expect(readYard.mock.calls.map(([id]) => id)).toEqual(shown ? [shown] : []);
    if (shown) expect(state.yard?.id).toBe(shown);
    else expect(state.yard).toBeNull();
  });

  it('keeps the data of the load started last, whatever order the replies arrive in', async () => {
    const { state, sink } = recordingSink();
    const replies = [deferred<YardPosition[]>(), deferred<YardPosition[]>()];
    let call = 0;
    const loader = createLayoutLoader(
      { readPositions: () => replies[call++].promise, readYard: async (id) => yard(id, { name: id }) },
      sink,
    );
    const first = loader.load('org', 'N');
    const second = loader.load('org', 'N');
    replies[1].resolve([position('new')]);
    await second;
    expect(state.loading).toBe(false);
    replies[0].resolve([position('old')]);
    await first;
    expect(state.positions.map((p) => p.id)).toEqual(['new']);
  });

  it('drops an overtaken load at the yard read and leaves the later loading mark alone', async () => {
    const { state, sink } = recordingSink();
    const yardReply = deferred<Yard | null>();
    const positionsReply = deferred<YardPosition[]>();
    const readPositions = vi
      .fn()
      .mockResolvedValueOnce([position('a')])
      .mockReturnValueOnce(positionsReply.promise);
    const readYard = vi.fn().mockReturnValueOnce(yardReply.promise).mockResolvedValue(yard('S'));
    const loader = createLayoutLoader({ readPositions, readYard }, sink);
    const first = loader.load('org', 'N');
    await vi.waitFor(() => expect(readYard).toHaveBeenCalledTimes(1));
    const second = loader.load('org', 'S');
    yardReply.resolve(yard('N'));
    await expect(first).resolves.toBe(false);
    expect(state.yard).toBeUndefined();
    expect(state.loading).toBe(true);
    positionsReply.resolve([position('b')]);
    await expect(second).resolves.toBe(true);
    expect(state).toMatchObject({ loading: false, yard: { id: 'S' } });
  });

  it('fails with the read error and clears its loading mark; the previous data stays', async () => {
    const { state, sink } = recordingSink();
    const readPositions = vi
      .fn()
      .mockResolvedValueOnce([position('a')])
      .mockRejectedValueOnce(new Error('offline'));
    const loader = createLayoutLoader({ readPositions, readYard: async () => null }, sink);
    await loader.load('org', 'N');
    await expect(loader.load('org', 'N')).rejects.toThrow('offline');
    expect(state).toMatchObject({ loading: false, positions: [{ id: 'a' }], yard: null });
  });

  it('invalidate drops a load in flight and clears the mark', async () => {
    const { state, sink } = recordingSink();
    const reply = deferred<YardPosition[]>();
    const loader = createLayoutLoader(
      { readPositions: () => reply.promise, readYard: async () => null },
      sink,
    );
    const load = loader.load('org', 'N');
    loader.invalidate();
    expect(state.loading).toBe(false);
    reply.resolve([position('late')]);
    await load;
    expect(state.positions).toEqual([]);
  });

  it('a quiet load sets no loading mark and keeps the fit, yet clears the mark of a load it overtakes', async () => {
    const { state, fits, sink } = recordingSink();
    const first = deferred<YardPosition[]>();
    const readPositions = vi
      .fn()
      .mockReturnValueOnce(first.promise)
      .mockResolvedValue([position('b')]);
    const loader = createLayoutLoader(
      { readPositions, readYard: async (id) => yard(id, { mapPreset: 'larkfield-2025-v1' }) },
      sink,
    );
    const shown = loader.load('org', 'N');
    expect(state.loading).toBe(true);
    await expect(loader.load('org', 'N', true)).resolves.toBe(true);
    expect(state).toMatchObject({ loading: false, positions: [{ id: 'b' }], yard: { id: 'N' } });
    expect(fits).toEqual(['stretch']);
    first.resolve([position('a')]);
    await expect(shown).resolves.toBe(false);
    expect(state.positions).toEqual([{ ...position('b') }]);
  });

  it('applies the positions of the read started last, whether a whole load or a positions re-read', async () => {
    const { state, sink } = recordingSink();
    const replies = [deferred<YardPosition[]>(), deferred<YardPosition[]>(), deferred<YardPosition[]>()];
    let call = 0;
    const loader = createLayoutLoader(
      { readPositions: () => replies[call++].promise, readYard: async (id) => yard(id) },
      sink,
    );
    const whole = loader.load('org', 'N');
    const reread = loader.reloadPositions('org');
    // The re-read is newer: the whole load keeps going for the yard record but leaves its older positions out.
    replies[1].resolve([position('new')]);
    await reread;
    replies[0].resolve([position('old')]);
    await expect(whole).resolves.toBe(true);
    expect(state).toMatchObject({ positions: [{ id: 'new' }], yard: { id: 'N' } });
    // A re-read overtaken by a later whole load changes nothing; one dropped by invalidate neither.
    const stale = loader.reloadPositions('org');
    loader.invalidate();
    replies[2].resolve([position('stale')]);
    await stale;
    expect(state.positions.map((entry) => entry.id)).toEqual(['new']);
  });
});
