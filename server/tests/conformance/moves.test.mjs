// Trailer moves racing each other through the real server and the real SDK:
// many moveTrailer calls onto one free spot at once, round after round, and
// moves racing a ship-out, a transfer and a removal of the same trailer.
// Exactly one move wins each spot, the others are told it is taken, and
// afterwards every trailer and spot still name each other. On PostgreSQL the
// machines alternate between two server instances on one database.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { admin, enterWithDevice, PASSWORD, postgresState, startServer } from './harness.mjs';

const ROUNDS = 25;
const CONTENDERS = 12;

describe('moves under contention', () => {
  let dataDir;
  let server;
  let second;
  let org;
  let clients = [];
  let mainYard;
  let northYard;

  const read = async (name) => {
    const snap = await getDocs(query(collection(clients[0].db, name), where('organizationId', '==', org)));
    return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
  };

  /** Every spot's occupant stands on it, and every placed trailer's spot names it back. */
  async function assertConsistent() {
    const [trailers, positions] = await Promise.all([read('trailers'), read('yardPositions')]);
    const byId = new Map(trailers.map((t) => [t.id, t]));
    const occupants = new Map();
    for (const p of positions.filter((p) => p.occupiedByTrailerId)) {
      assert.ok(!occupants.has(p.occupiedByTrailerId), `trailer ${p.occupiedByTrailerId} holds two spots`);
      occupants.set(p.occupiedByTrailerId, p.id);
      const t = byId.get(p.occupiedByTrailerId);
      assert.ok(t && t.active !== false, `${p.name} names a missing or removed trailer`);
      assert.equal(t.positionId, p.id, `${p.name} and ${t.unitNumber} disagree`);
    }
    const spots = new Set();
    for (const t of trailers.filter((t) => t.positionId)) {
      assert.ok(!spots.has(t.positionId), `two trailers on ${t.positionId}`);
      spots.add(t.positionId);
      assert.equal(occupants.get(t.id), t.positionId, `${t.unitNumber}'s spot does not name it`);
    }
    return { trailers, positions };
  }

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'trellik-moves-test-'));
    const demo = admin(dataDir, ['demo', '--password-stdin'], `${PASSWORD}\n`);
    org = /Demo organization created: (\w+)/.exec(demo)[1];
    const emails = Object.fromEntries(
      [...demo.matchAll(/^ {2}(\w+)\s+(\S+@\S+)/gm)].map(([, role, email]) => [role, email]),
    );
    server = await startServer(dataDir);
    // On a shared database a second instance serves every other machine, so the races cross instances.
    second = postgresState ? await startServer(dataDir) : server;
    // Two admins' and two switcher drivers' machines, each with its own session.
    for (const [i, role] of ['admin', 'switcher_driver', 'admin', 'switcher_driver'].entries()) {
      clients.push(
        await enterWithDevice(i % 2 ? second : server, { dataDir }, { email: emails[role], role, org }),
      );
    }
    const yards = await read('yards');
    mainYard = yards.find((y) => y.isPrimary).id;
    northYard = yards.find((y) => !y.isPrimary).id;
    for (let i = 0; i < CONTENDERS; i += 1) {
      await clients[0].call('createTrailer', {
        unitNumber: `TR-9${String(i).padStart(2, '0')}`,
        yardId: mainYard,
      });
    }
  });
  after(async () => {
    for (const c of clients) await c.close();
    await server?.stop();
    if (second !== server) await second?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test(`${CONTENDERS} moves onto one free spot: exactly one wins, ${ROUNDS} rounds`, async () => {
    const contenders = (await read('trailers'))
      .filter((t) => t.unitNumber.startsWith('TR-9'))
      .map((t) => t.id);
    for (let round = 0; round < ROUNDS; round += 1) {
      const { positions } = await assertConsistent();
      const free = positions.filter((p) => p.yardId === mainYard && !p.occupiedByTrailerId);
      const spot = free[round % free.length];
      const results = await Promise.allSettled(
        contenders.map((trailerId, i) =>
          clients[i % clients.length].call('moveTrailer', { trailerId, newPositionId: spot.id }),
        ),
      );
      const won = results.filter((r) => r.status === 'fulfilled');
      assert.equal(won.length, 1, `round ${round}: ${won.length} moves onto ${spot.name} succeeded`);
      for (const r of results.filter((r) => r.status === 'rejected')) {
        assert.match(
          r.reason.message,
          new RegExp(`^${spot.name} is already taken\\. Choose an open spot\\.`),
        );
      }
      const after = await read('yardPositions');
      assert.equal(won[0].value.positionId, spot.id);
      const winner = after.find((p) => p.id === spot.id).occupiedByTrailerId;
      assert.ok(contenders.includes(winner));
      // The winner leaves its spot again (to the other yard and back), so the free spots never run out.
      await clients[0].call('transferTrailer', { trailerId: winner, toYardId: northYard });
      await clients[0].call('transferTrailer', { trailerId: winner, toYardId: mainYard });
    }
    await assertConsistent();
    const moves = (await read('auditLogs')).filter(
      (l) => l.action === 'TRAILER_MOVED' && contenders.includes(l.trailerId) && !l.fromPositionId,
    );
    assert.equal(moves.length, ROUNDS, 'one activity record per winning move');
  });

  test('moves racing a transfer, a removal and a ship-out leave the records consistent', async () => {
    const { trailers, positions } = await assertConsistent();
    const free = positions.filter((p) => p.yardId === mainYard && !p.occupiedByTrailerId);
    // Three of the racers on spots of their own first.
    const placed = trailers.filter((t) => t.unitNumber.startsWith('TR-9') && !t.positionId).slice(0, 3);
    for (const t of placed)
      await clients[0].call('moveTrailer', { trailerId: t.id, newPositionId: free.pop().id });
    const [customer] = (await read('customers')).filter((c) => c.active === true);
    const driver = (await read('users')).find((u) => u.role === 'driver');
    await clients[0].call('assignTrailer', {
      trailerId: placed[2].id,
      customerId: customer.id,
      driverId: driver.id,
      loadStatus: 'loaded',
      notes: '',
      leaveYard: false,
    });
    const races = [
      clients[1].call('transferTrailer', { trailerId: placed[0].id, toYardId: northYard }),
      clients[2].call('moveTrailer', { trailerId: placed[0].id, newPositionId: free[0].id }),
      clients[0].call('removeTrailer', { trailerId: placed[1].id }),
      clients[3].call('moveTrailer', { trailerId: placed[1].id, newPositionId: free[1].id }),
      clients[1].call('shipTrailer', { trailerId: placed[2].id }),
      clients[2].call('moveTrailer', { trailerId: placed[2].id, newPositionId: free[2].id }),
    ];
    await Promise.allSettled(races);
    const after = await assertConsistent();
    const removed = after.trailers.find((t) => t.id === placed[1].id);
    assert.equal(removed.active, false);
    assert.equal(removed.positionId, undefined);
  });
});
