import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DashboardSession, isYardLocked } from './dashboardSession';
import { placeAt } from './activity/activityPages';
import { fakeCloud, refusal, stored, type FakeCloud } from './testing/fakeCloud';
import { ACCOUNT, organization, signedInCloud } from './testing/fixture';

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

function deferred() {
  let release!: () => void;
  let fail!: (error: unknown) => void;
  const promise = new Promise<void>((resolve, reject) => {
    release = resolve;
    fail = reject;
  });
  return { promise, release, fail };
}

/** Starts a session and waits for its first sign-in handling. */
async function started(cloud: FakeCloud) {
  const session = new DashboardSession(cloud.source, 'light');
  session.start();
  await vi.waitFor(() => expect(session.getState().loading).toBe(false));
  return session;
}

describe('sign-in handling', () => {
  it('reads the profile, syncs the storage claims, refreshes the token, loads the yards, then the rest together', async () => {
    const cloud = signedInCloud('admin');
    const session = await started(cloud);
    expect(cloud.journal.slice(0, 4)).toEqual([
      'read users/u1',
      'call syncStorageClaims',
      'refresh token',
      'query yards',
    ]);
    expect(new Set(cloud.journal.slice(4))).toEqual(
      new Set([
        'query trailers',
        'query yardPositions',
        'read yards/N',
        'query trailerAssignments',
        'query yardVisits',
        'query customers',
        'query auditLogs',
        'query users',
        'query yardTasks',
      ]),
    );
    const state = session.getState();
    expect(state.currentYardId).toBe('N');
    expect(state.yards.map((yard) => yard.id)).toEqual(['N', 'S']);
    expect(state.trailers.map((trailer) => trailer.id)).toEqual(['t1', 't2', 't3', 't5']);
    expect(state.customers.map((customer) => customer.name)).toEqual(['Acme Freight', 'Globex', 'Initech']);
    expect(state.activity.map((log) => log.id)).toEqual(['l2', 'l1', 'l3', 'l4']);
    expect(state.drivers.map((driver) => driver.id)).toEqual(['d1']);
    expect(state.loadedYard?.id).toBe('N');
    expect(state.messages.main).toBe('');
  });

  it.each([
    ['admin', true],
    ['switcher_driver', true],
    ['Admin', false],
    ['system_owner', false],
    ['driver', false],
  ])('reads the driver list for role %j: %s', async (role, reads) => {
    const cloud = signedInCloud(role);
    const session = await started(cloud);
    expect(cloud.journal.includes('query users')).toBe(reads);
    expect(session.getState().drivers.some((driver) => driver.id === 'd1')).toBe(reads);
  });

  it('goes on loading when the storage claims cannot be synchronised', async () => {
    const cloud = signedInCloud();
    cloud.handlers.syncStorageClaims = () => {
      throw refusal('No claims');
    };
    const session = await started(cloud);
    expect(errors).toHaveBeenCalledWith('Unable to synchronize Storage claims:', expect.any(Error));
    expect(cloud.journal).not.toContain('refresh token');
    expect(session.getState().trailers).toHaveLength(4);
    expect(session.getState().messages.main).toBe('');
  });

  it('stops at a missing profile', async () => {
    const collections = organization();
    collections.users = [];
    const cloud = fakeCloud(collections, ACCOUNT);
    const session = await started(cloud);
    expect(cloud.journal).toEqual(['read users/u1']);
    expect(session.getState()).toMatchObject({
      profile: null,
      trailers: [],
      messages: { main: 'Your account does not have a Trellik profile.' },
    });
  });

  it('reports a failed read as "Unable to load Trellik." and keeps what was read', async () => {
    const cloud = signedInCloud();
    cloud.readHooks.trailerAssignments = () => {
      throw new Error('offline');
    };
    const session = await started(cloud);
    expect(errors).toHaveBeenCalledWith('Unable to load Trellik:', expect.any(Error));
    const state = session.getState();
    expect(state.messages.main).toBe('Unable to load Trellik.');
    expect(state.trailers).toHaveLength(4);
    expect(state.customers).toHaveLength(3);
  });

  it('clears every list on sign-out and ignores reads that finish afterwards', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    const slow = deferred();
    cloud.readHooks.trailers = () => slow.promise;
    const refresh = session.operationsRefresh();
    cloud.signIn(null);
    slow.release();
    await refresh;
    const state = session.getState();
    expect(state).toMatchObject({
      account: null,
      profile: null,
      currentYardId: '',
      loadedYard: null,
      loading: false,
    });
    expect([
      state.yards,
      state.trailers,
      state.positions,
      state.assignments,
      state.customers,
      state.activity,
    ]).toEqual([[], [], [], [], [], []]);
  });

  it('clears the loading flags of the old account when another account fails to load', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    const slow = deferred();
    cloud.readHooks.trailers = () => slow.promise;
    cloud.readHooks.auditLogs = () => slow.promise;
    const refresh = session.operationsRefresh().catch(() => undefined);
    expect(session.getState()).toMatchObject({ trailersLoading: true, activityLoading: true });
    cloud.readHooks.users = () => {
      throw new Error('profile unreadable');
    };
    cloud.signIn({ uid: 'u2', email: 'u2@example.com' });
    await vi.waitFor(() => expect(session.getState().messages.main).toBe('Unable to load Trellik.'));
    slow.release();
    await refresh;
    expect(session.getState()).toMatchObject({
      account: { uid: 'u2' },
      trailersLoading: false,
      activityLoading: false,
    });
  });

  it('signs out and clears the password, keeping the e-mail', async () => {
    const session = await started(signedInCloud());
    session.setSignInForm({ email: 'riley@example.com', password: 'secret' });
    await session.signOut();
    expect(session.getState().signInForm).toEqual({ email: 'riley@example.com', password: '' });
  });
});

describe('operations refresh', () => {
  it('re-reads trailers, positions with the shown yard, assignments and activity, and nothing else', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    cloud.journal.length = 0;
    await session.operationsRefresh();
    expect(cloud.journal.sort()).toEqual(
      [
        'query auditLogs',
        'query trailerAssignments',
        'query trailers',
        'query yardPositions',
        'read yards/N',
      ].sort(),
    );
  });

  it('fails when the trailer read fails, but not for the activity read, which tells its own message', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    cloud.readHooks.auditLogs = () => {
      throw new Error('down');
    };
    await expect(session.operationsRefresh()).resolves.toBeUndefined();
    expect(session.getState().messages.activity).toBe('Unable to load Activity Log.');
    cloud.readHooks.trailers = () => {
      throw new Error('down');
    };
    await expect(session.operationsRefresh()).rejects.toThrow('down');
  });

  it('does nothing without an organization', async () => {
    const cloud = signedInCloud();
    cloud.collections.users = [stored('u1', { organizationId: '' })];
    const session = await started(cloud);
    cloud.journal.length = 0;
    await session.operationsRefresh();
    expect(cloud.journal).toEqual([]);
  });
});

describe('yard switch', () => {
  it('loads the layout of the chosen yard, then makes it current and clears per-yard work', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    const cleared = vi.fn();
    session.onYardSwitch(cleared);
    cloud.journal.length = 0;
    await session.switchYard('S');
    expect(cloud.journal).toEqual(['query yardPositions', 'read yards/S']);
    expect(session.getState()).toMatchObject({
      currentYardId: 'S',
      switching: false,
      loadedYard: { id: 'S' },
    });
    expect(cleared).toHaveBeenCalledTimes(1);
  });

  it.each([
    [
      'unsaved notes',
      { notesEdits: { t1: { start: 'a', current: 'b' } } },
      'Save your unsaved trailer notes before changing yards.',
    ],
    [
      'an open layout editor',
      { layoutEditorOpen: true },
      'Save or cancel layout edits before changing yards.',
    ],
  ])('is refused with %s', async (_, pending, message) => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    if ('notesEdits' in pending) session.setNotesEdits(pending.notesEdits);
    if ('layoutEditorOpen' in pending) session.setLayoutEditorOpen(true);
    cloud.journal.length = 0;
    await session.switchYard('S');
    expect(cloud.journal).toEqual([]);
    expect(session.getState().currentYardId).toBe('N');
    expect(session.getState().messages.yard).toBe(message);
  });

  it('ignores the current yard and a second choice while a switch runs', async () => {
    const cloud = signedInCloud();
    cloud.collections.yards!.push(stored('W', { name: 'West Yard' }));
    const session = await started(cloud);
    const slow = deferred();
    cloud.readHooks.yardPositions = () => slow.promise;
    const first = session.switchYard('S');
    expect(session.getState().switching).toBe(true);
    cloud.journal.length = 0;
    await session.switchYard('N');
    await session.switchYard('W');
    expect(cloud.journal).toEqual([]);
    slow.release();
    await first;
    expect(session.getState().currentYardId).toBe('S');
    expect(cloud.journal.filter((entry) => entry.startsWith('read yards/'))).toEqual(['read yards/S']);
  });

  it('keeps the chosen yard and its own layout when a refresh overtakes the switch', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    const switchPositions = deferred();
    cloud.readHooks.yardPositions = () => switchPositions.promise;
    const switching = session.switchYard('S');
    // A trailer added meanwhile refreshes the layout of the yard still current.
    cloud.readHooks.yardPositions = undefined;
    const refresh = session.operationsRefresh();
    switchPositions.release();
    await Promise.all([switching, refresh]);
    expect(session.getState()).toMatchObject({
      currentYardId: 'S',
      loadedYard: { id: 'S' },
      switching: false,
    });
  });

  it('reloads the previous yard and tells the error when the load fails', async () => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    cloud.readHooks.yards = () => {
      cloud.readHooks.yards = undefined;
      throw refusal('Yard unavailable', 503);
    };
    cloud.journal.length = 0;
    await session.switchYard('S');
    expect(cloud.journal).toEqual([
      'query yardPositions',
      'read yards/S',
      'query yardPositions',
      'read yards/N',
    ]);
    expect(session.getState()).toMatchObject({
      currentYardId: 'N',
      switching: false,
      loadedYard: { id: 'N' },
      messages: { yard: 'Yard unavailable' },
    });
  });
});

describe('add a yard', () => {
  it('creates the yard as typed, lists it in order, keeps the current yard and re-reads activity', async () => {
    const cloud = signedInCloud('system_owner');
    const session = await started(cloud);
    cloud.handlers.createYard = ({ name, address }) => {
      cloud.collections.yards!.push(stored('M', { name: String(name), address: String(address) }));
      return null;
    };
    cloud.journal.length = 0;
    await session.addYard(' Middle Yard', '9 Rail St');
    expect(cloud.calls.at(-1)).toEqual({
      name: 'createYard',
      request: { name: ' Middle Yard', address: '9 Rail St' },
    });
    expect(cloud.journal).toEqual(['call createYard', 'query yards', 'query auditLogs']);
    const state = session.getState();
    expect(state.yards.map((yard) => yard.id)).toEqual(['N', 'M', 'S']);
    expect(state.currentYardId).toBe('N');
    expect(state.messages.yard).toBe('Yard added. Select it to set up its map and positions.');
    expect(state.messageTones.yard).toBe('success');
  });

  it.each([
    [
      'with the backend message',
      refusal('A yard with that name exists', 409),
      'A yard with that name exists',
    ],
    ['with the fallback when the failure has no text', refusal('internal', 0), 'Unable to add yard.'],
  ])('reports a failure %s', async (_, failure, message) => {
    const cloud = signedInCloud();
    const session = await started(cloud);
    cloud.handlers.createYard = () => {
      throw Object.assign(failure, { code: 'functions/internal' });
    };
    await session.addYard('Dup', 'x');
    expect(session.getState()).toMatchObject({
      creatingYard: false,
      messages: { yard: message },
      messageTones: { yard: 'error' },
    });
  });

  it('is not offered to a user who is no manager', async () => {
    const cloud = signedInCloud('maker');
    const session = await started(cloud);
    await session.addYard('Mine', 'x');
    expect(cloud.calls.map((call) => call.name)).not.toContain('createYard');
  });
});

describe('activity read in pages', () => {
  /** The fixture's organization with a long log; older pages wait for `hold` once the newest page is read. */
  function longLog() {
    const cloud = signedInCloud('admin');
    const base = Date.UTC(2025, 0, 1);
    for (let i = 0; i < 450; i += 1) {
      cloud.collections.auditLogs!.push(
        stored(`x${String(i).padStart(3, '0')}`, {
          action: 'TRAILER_MOVED',
          occurredAt: new Date(base + i * 1000),
        }),
      );
    }
    const hold = deferred();
    cloud.readHooks.auditLogs = () => (olderReads(cloud).length > 0 ? hold.promise : undefined);
    return { cloud, hold, total: cloud.collections.auditLogs!.length };
  }

  /** The reads after a place in the log: the older pages, and the one-record reads that find where the log ends. */
  const olderReads = (cloud: FakeCloud) =>
    cloud.journal.filter((entry) => entry.startsWith('query auditLogs after'));

  it('shows the newest records at sign-in, says older ones are loading, then lists the whole log in order', async () => {
    const { cloud, hold, total } = longLog();
    const session = await started(cloud);
    expect(session.getState().activity).toHaveLength(200);
    expect(session.getState().activityOlderLoading).toBe(true);
    hold.release();
    await vi.waitFor(() => expect(session.getState().activityOlderLoading).toBe(false));
    const ids = session.getState().activity.map((log) => log.id);
    expect(ids).toHaveLength(total);
    expect(ids.slice(0, 5)).toEqual(['l2', 'l1', 'l3', 'l4', 'x449']);
    expect(ids.slice(-2)).toEqual(['x001', 'x000']);
  });

  it.each([
    ['a sign-out', (cloud: FakeCloud) => cloud.signIn(null)],
    ['another account', (cloud: FakeCloud) => cloud.signIn({ uid: 'u9', email: 'u9@example.com' })],
  ])('%s in the middle stops the reading and lists none of the old records', async (_, change) => {
    const { cloud, hold } = longLog();
    const session = await started(cloud);
    await vi.waitFor(() => expect(olderReads(cloud).length).toBeGreaterThan(0));
    change(cloud);
    const underWay = olderReads(cloud).length;
    hold.release();
    await vi.waitFor(() => expect(cloud.inFlight).toBe(0));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(olderReads(cloud)).toHaveLength(underWay);
    expect(session.getState().activity).toEqual([]);
    expect(session.getState().activityOlderLoading).toBe(false);
  });

  it('a read while the older pages load reads the newest again and lets the paging go on; a record deleted meanwhile stays out', async () => {
    const { cloud, hold, total } = longLog();
    // Only the older pages wait; the newest page is read at once.
    cloud.readHooks.auditLogs = () =>
      cloud.journal.at(-1)?.startsWith('query auditLogs after') ? hold.promise : undefined;
    const session = await started(cloud);
    expect(session.getState().activityOlderLoading).toBe(true);
    cloud.collections.auditLogs!.push(
      stored('newest', { action: 'TRAILER_MOVED', occurredAt: new Date(Date.UTC(2030, 0, 1)) }),
    );
    cloud.collections.auditLogs = cloud.collections.auditLogs!.filter((document) => document.id !== 'x400');

    await session.readActivity('x400');
    let ids = session.getState().activity.map((log) => log.id);
    expect(ids[0]).toBe('newest');
    expect(ids).not.toContain('x400');
    expect(session.getState()).toMatchObject({ activityOlderLoading: true, activityLoading: false });

    hold.release();
    await vi.waitFor(() => expect(session.getState().activityOlderLoading).toBe(false));
    ids = session.getState().activity.map((log) => log.id);
    expect(ids[0]).toBe('newest');
    expect(ids).not.toContain('x400');
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toHaveLength(total);
    // The older pages were read once, not started over: no page after a record of the log was asked for twice.
    const pages = olderReads(cloud).filter((entry) => !entry.endsWith(` after ${placeAt(0).id}`));
    expect(pages.length).toBeGreaterThan(0);
    expect(new Set(pages).size).toBe(pages.length);
  });

  it('a later read keeps the whole list shown while it reads the older pages again; a deleted old record leaves at once', async () => {
    const { cloud, hold, total } = longLog();
    const session = await started(cloud);
    hold.release();
    await vi.waitFor(() => expect(session.getState().activity).toHaveLength(total));
    cloud.collections.auditLogs!.push(
      stored('newest', { action: 'TRAILER_MOVED', occurredAt: new Date(Date.UTC(2030, 0, 1)) }),
    );
    cloud.collections.auditLogs = cloud.collections.auditLogs!.filter((document) => document.id !== 'x000');
    const again = deferred();
    const readBefore = olderReads(cloud).length;
    cloud.readHooks.auditLogs = () => (olderReads(cloud).length > readBefore ? again.promise : undefined);
    await session.readActivity('x000');
    const ids = session.getState().activity.map((log) => log.id);
    expect(ids[0]).toBe('newest');
    expect(ids).toHaveLength(total);
    expect(ids).not.toContain('x000');
    expect(session.getState().activityOlderLoading).toBe(false);
    again.release();
  });

  it('a failed older page keeps the newest records and says the log could not be loaded', async () => {
    const { cloud, hold } = longLog();
    const session = await started(cloud);
    hold.fail(new Error('down'));
    await vi.waitFor(() => expect(session.getState().messages.activity).toBe('Unable to load Activity Log.'));
    expect(session.getState().activity).toHaveLength(200);
    expect(session.getState().activityOlderLoading).toBe(false);
  });
});

describe('yard locks', () => {
  it('keep the drop-down locked until every holder has released, each release counting once', () => {
    const session = new DashboardSession(signedInCloud().source, 'light');
    const locked = () => isYardLocked(session.getState());
    const first = session.acquireYardLock('trailerOperation');
    const second = session.acquireYardLock('trailerOperation');
    const other = session.acquireYardLock('notesSave');
    first();
    first();
    expect(locked()).toBe(true);
    second();
    expect(locked()).toBe(true);
    other();
    expect(locked()).toBe(false);
  });
});

describe('deleted activity archive', () => {
  it('is never asked for by a user who is not the system owner', async () => {
    const cloud = signedInCloud('admin');
    const session = await started(cloud);
    await session.readArchive();
    expect(cloud.calls.map((call) => call.name)).not.toContain('getDeletedAuditLogs');
  });

  it('keeps the returned logs, or none when the answer has no list', async () => {
    const cloud = signedInCloud('system_owner');
    const session = await started(cloud);
    cloud.handlers.getDeletedAuditLogs = () => ({
      logs: [{ id: 'x1', action: 'TRAILER_MOVED', deletedAtMillis: 5 }],
    });
    await session.readArchive();
    expect(session.getState().archive).toMatchObject([{ id: 'x1', deletedAtMillis: 5 }]);
    cloud.handlers.getDeletedAuditLogs = () => ({});
    await session.readArchive();
    expect(session.getState().archive).toEqual([]);
  });
});

describe('theme', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['blue', 'light'],
    [null, 'light'],
  ])('a stored %j starts the theme %s, written back', (stored, theme) => {
    if (stored !== null) localStorage.setItem('trellik-theme', stored);
    const session = new DashboardSession(signedInCloud().source);
    session.start();
    session.stop();
    expect(session.getState().theme).toBe(theme);
    expect(document.documentElement.dataset.theme).toBe(theme);
    expect(localStorage.getItem('trellik-theme')).toBe(theme);
  });
});

describe('a change to the organization’s people', () => {
  it('re-reads the own profile: a new role counts at once, a tab it may not see gives way, the driver list follows', async () => {
    const cloud = signedInCloud('system_owner');
    const session = await started(cloud);
    const people = vi.fn();
    session.onPeopleChange(people);
    session.setTab('users');
    expect(session.capabilities.isSystemOwner).toBe(true);
    expect(session.getState().drivers).toEqual([]);

    const me = cloud.collections.users!.find((user) => user.id === 'u1')!;
    me.data = { ...me.data, role: 'switcher_driver' };
    await session.liveRead('profile', new Set());
    await session.liveRead('people', new Set());
    expect(session.getState().profile?.role).toBe('switcher_driver');
    expect(session.capabilities).toMatchObject({ isSystemOwner: false, canOperateTrailers: true });
    expect(session.getState().tab).toBe('yard');
    // A switcher driver chooses drivers (and is one): the list is read now.
    expect(session.getState().drivers.map((driver) => driver.id)).toEqual(['u1', 'd1']);
    expect(people).toHaveBeenCalledTimes(1);

    // Nothing changed: nothing is set again.
    const before = session.getState();
    await session.liveRead('profile', new Set());
    expect(session.getState()).toBe(before);
  });
});
