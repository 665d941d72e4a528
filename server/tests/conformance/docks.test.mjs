// Dock slot bookings racing each other through the real server and the real
// SDK: several managers' machines book overlapping slots of one door at once,
// round after round. Exactly one booking wins each round, the others are told
// the door is taken, and no two slots of the door ever overlap. On PostgreSQL
// the machines alternate between two server instances on one database.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { admin, enterWithDevice, PASSWORD, postgresState, startServer } from './harness.mjs';

const ROUNDS = 200;
const HOUR = 3_600_000;

describe('dock bookings under contention', () => {
  let dataDir;
  let server;
  let second;
  let org;
  const clients = [];
  let door;

  const read = async (name) => {
    const snap = await getDocs(query(collection(clients[0].db, name), where('organizationId', '==', org)));
    return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
  };

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'trellik-docks-test-'));
    const demo = admin(dataDir, ['demo', '--password-stdin'], `${PASSWORD}\n`);
    org = /Demo organization created: (\w+)/.exec(demo)[1];
    const emails = Object.fromEntries(
      [...demo.matchAll(/^ {2}(\w+)\s+(\S+@\S+)/gm)].map(([, role, email]) => [role, email]),
    );
    server = await startServer(dataDir);
    second = postgresState ? await startServer(dataDir) : server;
    // Two admins' and two system owners' machines, each with its own session.
    for (const [i, role] of ['admin', 'system_owner', 'admin', 'system_owner'].entries()) {
      clients.push(
        await enterWithDevice(i % 2 ? second : server, { dataDir }, { email: emails[role], role, org }),
      );
    }
    door = (await read('yardPositions')).find((p) => p.type === 'dock' && p.name === 'Dock 3');
    assert.ok(door, 'the demo yard has Dock 3');
  });
  after(async () => {
    for (const c of clients) await c.close();
    await server?.stop();
    if (second !== server) await second?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test(`${ROUNDS} rounds of overlapping bookings of one door: exactly one wins each round`, async () => {
    const base = (Math.floor(Date.now() / (24 * HOUR)) + 2) * 24 * HOUR;
    for (let round = 0; round < ROUNDS; round += 1) {
      const hour = base + round * HOUR;
      // Four slots that all cover the round's second quarter hour.
      const results = await Promise.allSettled(
        clients.map((c, i) =>
          c.call('bookDockSlot', {
            positionId: door.id,
            startsAt: hour + (i % 2) * 900_000,
            endsAt: hour + 1_800_000 + Math.floor(i / 2) * 900_000,
            direction: 'inbound',
            carrierName: `Carrier ${i}`,
            reference: `R-${round}-${i}`,
          }),
        ),
      );
      const won = results.filter((r) => r.status === 'fulfilled');
      assert.equal(won.length, 1, `round ${round}: ${won.length} bookings succeeded`);
      for (const r of results.filter((r) => r.status === 'rejected')) {
        assert.match(
          r.reason.message,
          /^Dock 3 is already booked then \(Carrier \d\)\. Choose another time or door\./,
        );
      }
    }
    const slots = (await read('dockAppointments')).filter((s) => s.positionId === door.id);
    assert.equal(slots.length, ROUNDS);
    const spans = slots.map((s) => [s.startsAt.toMillis(), s.endsAt.toMillis()]).sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < spans.length; i += 1)
      assert.ok(spans[i][0] >= spans[i - 1][1], 'two slots of Dock 3 overlap');
    const booked = (await read('auditLogs')).filter((l) => l.action === 'DOCK_SLOT_BOOKED');
    assert.equal(booked.length, ROUNDS, 'one activity record per winning booking');
  });
});
