// The one move routine (the card's "Move Trailer" and a drop on the map) and
// the busy rules, run on a dashboard session over the fake cloud.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardSession, isYardLocked } from '../dashboardSession';
import type { Trailer } from '../records';
import { refusal, type FakeCloud } from '../testing/fakeCloud';
import { signedInCloud } from '../testing/fixture';
import { TrailerWork } from './trailerWork';

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => vi.restoreAllMocks());

async function started(cloud: FakeCloud) {
  const session = new DashboardSession(cloud.source, 'light');
  session.start();
  await vi.waitFor(() => expect(session.getState().loading).toBe(false));
  const work = new TrailerWork(session, () => true);
  const trailer = (id: string) => session.getState().trailers.find((t) => t.id === id) as Trailer;
  return { session, work, trailer };
}

/** A moveTrailer that moves the trailer in the fake cloud, as the backend would. */
function movingCloud() {
  const cloud = signedInCloud('switcher_driver');
  cloud.handlers.moveTrailer = ({ trailerId, newPositionId }) => {
    for (const p of cloud.collections.yardPositions!)
      if (p.data.occupiedByTrailerId === trailerId) delete p.data.occupiedByTrailerId;
    cloud.collections.yardPositions!.find((p) => p.id === newPositionId)!.data.occupiedByTrailerId =
      trailerId;
    cloud.collections.trailers!.find((t) => t.id === trailerId)!.data.positionId = newPositionId;
  };
  return cloud;
}

describe('the move routine', () => {
  it('from the card: sends the chosen customer, clears the choices, and shows the new spot', async () => {
    const cloud = movingCloud();
    const { session, work, trailer } = await started(cloud);
    work.setField('moveDestinations', 't1', 'p3');
    work.setField('moveCustomers', 't1', 'globex');
    work.setField('moveSearches', 't1', 'glo');
    cloud.journal.length = 0;
    await work.move(trailer('t1'));
    expect(cloud.calls.at(-1)).toEqual({
      name: 'moveTrailer',
      request: { trailerId: 't1', newPositionId: 'p3', customerId: 'globex' },
    });
    expect(cloud.journal).toEqual(
      expect.arrayContaining([
        'call moveTrailer',
        'query trailers',
        'query yardPositions',
        'query auditLogs',
      ]),
    );
    expect(session.getState().messages.main).toBe('TR-101 moved to Dock 1.');
    expect(trailer('t1').positionId).toBe('p3');
    const state = work.getState();
    expect([state.moveDestinations.t1, state.moveCustomers.t1, state.moveSearches.t1]).toEqual([
      undefined,
      undefined,
      '',
    ]);
    expect(state.busyTrailerId).toBe('');
  });

  it('from a drop: never sends the card customer and leaves that choice in place', async () => {
    const cloud = movingCloud();
    const { session, work, trailer } = await started(cloud);
    work.setField('moveCustomers', 't2', 'globex');
    work.setField('moveDestinations', 't2', 'p3');
    await work.drop(trailer('t2'), 'p2');
    expect(cloud.calls.at(-1)).toEqual({
      name: 'moveTrailer',
      request: { trailerId: 't2', newPositionId: 'p2' },
    });
    expect(session.getState().messages.main).toBe('TR-102 moved to P-002.');
    expect(work.getState().moveCustomers.t2).toBe('globex');
    expect(work.getState().moveDestinations.t2).toBeUndefined();
    expect(work.getState().moveInFlight).toBe(false);
  });

  it.each([
    ['no destination chosen on the card', 't2', undefined, 'Select a destination first.'],
    ['the card names its own spot', 't1', undefined, 'That trailer is already in that position.'],
    ['a drop on the bare canvas', 't1', null, 'Drop the trailer on an open parking or dock spot.'],
    ['a drop on its own spot', 't1', 'p1', 'That trailer is already in that position.'],
    ['a drop on a taken spot', 't2', 'p1', 'That spot is occupied. Choose an open spot.'],
    ['a drop on a spot of another yard', 't2', 's1', 'Drop the trailer on an open parking or dock spot.'],
  ])('refuses %s and sends nothing', async (_, id, drop, message) => {
    const cloud = movingCloud();
    const { session, work, trailer } = await started(cloud);
    if (id === 't1' && drop === undefined) work.setField('moveDestinations', 't1', 'p1');
    await (drop === undefined ? work.move(trailer(id)) : work.drop(trailer(id), drop));
    expect(session.getState().messages.main).toBe(message);
    // Said where it was asked: on the map for a drop, else on the trailer's card.
    expect(work.getState().said).toEqual({ text: message, trailerId: id, onMap: drop !== undefined });
    expect(cloud.calls.map((c) => c.name)).not.toContain('moveTrailer');
  });

  it('shows the refusal of the backend, then reads what it holds', async () => {
    const cloud = movingCloud();
    cloud.handlers.moveTrailer = () => {
      throw refusal('P-002 is already taken. Choose an open spot.', 409);
    };
    const { session, work, trailer } = await started(cloud);
    cloud.journal.length = 0;
    await work.drop(trailer('t2'), 'p2');
    expect(session.getState().messages.main).toBe('P-002 is already taken. Choose an open spot.');
    expect(cloud.journal).toContain('query trailers');
    expect(work.getState().busyTrailerId).toBe('');
  });

  it('a move whose refresh fails is reported with the move fallback', async () => {
    const cloud = movingCloud();
    const { session, work, trailer } = await started(cloud);
    cloud.readHooks.trailerAssignments = () => {
      throw new Error('offline');
    };
    await work.drop(trailer('t2'), 'p2');
    expect(session.getState().messages.main).toBe('offline');
  });

  it('holds drags back while a trailer is busy or a dropped move runs, and locks the yard drop-down', async () => {
    const cloud = movingCloud();
    let release = () => {};
    const moved = cloud.handlers.moveTrailer!;
    cloud.handlers.moveTrailer = (request) =>
      new Promise<void>((resolve) => {
        release = () => {
          moved(request);
          resolve();
        };
      });
    const { session, work, trailer } = await started(cloud);
    const first = work.drop(trailer('t2'), 'p2');
    await vi.waitFor(() => expect(cloud.calls.map((c) => c.name)).toContain('moveTrailer'));
    expect(work.dragGate()).toMatchObject({ busyTrailer: true, moveInFlight: true });
    expect(isYardLocked(session.getState())).toBe(true);
    await work.drop(trailer('t1'), 'p3');
    expect(cloud.calls.filter((c) => c.name === 'moveTrailer')).toHaveLength(1);
    release();
    await first;
    expect(work.dragGate()).toMatchObject({ busyTrailer: false, moveInFlight: false });
    expect(isYardLocked(session.getState())).toBe(false);
  });
});

it('a yard switch clears the old yard choices but keeps notes, transfers elsewhere and assignment searches', async () => {
  const { session, work } = await started(signedInCloud('admin'));
  work.setField('moveDestinations', 't1', 'p3');
  work.setField('moveCustomers', 't1', 'acme');
  work.setAssignForm('t2', { customerId: 'globex' });
  work.setField('assignSearches', 't2', 'glo');
  work.setField('transferDestinations', 't2', 'S');
  work.setField('transferDestinations', 't1', 'N');
  session.selectMapTrailer('t1');
  await session.switchYard('S');
  const state = work.getState();
  expect(state.moveDestinations).toEqual({});
  expect(state.moveCustomers).toEqual({});
  expect(state.assignForms).toEqual({});
  expect(session.getState().mapSelectedTrailerId).toBe('');
  expect(state.assignSearches).toEqual({ t2: 'glo' });
  // The destination that is now the current yard is forgotten.
  expect(state.transferDestinations).toEqual({ t1: 'N' });
});
