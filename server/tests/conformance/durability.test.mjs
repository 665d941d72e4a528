// Durability: the server is killed with SIGKILL in the middle of a stream of
// writes. After a restart every acknowledged change is present, and no change
// is half there (each yard has its activity record and each record its yard).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { client, enterWithDevice, openSession, seedFixture, startServer } from './harness.mjs';

describe('durability', () => {
  let fixture;
  before(() => {
    fixture = seedFixture();
  });
  after(() => fixture?.cleanup());

  test('SIGKILL during writes loses no acknowledged change and leaves no partial one', async () => {
    const server = await startServer(fixture.dataDir);
    const owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
    const acknowledged = new Set();
    let sent = 0;
    let stop = false;
    const stream = async (n) => {
      for (let i = 0; !stop; i++) {
        sent++;
        try {
          const { yardId } = await owner.call('createYard', {
            name: `Yard ${n}-${i}`,
            address: 'Durable Road',
          });
          acknowledged.add(yardId);
        } catch {
          return; // the server is gone
        }
      }
    };
    const streams = [0, 1, 2, 3].map(stream);
    while (acknowledged.size < 150) await new Promise((r) => setTimeout(r, 5));
    server.child.kill('SIGKILL');
    stop = true;
    await Promise.all(streams);
    assert.equal((await server.exited).signal, 'SIGKILL');
    await owner.close();

    const again = await startServer(fixture.dataDir);
    try {
      const c = client(again);
      const { signInWithEmailAndPassword } = await import('firebase/auth');
      await signInWithEmailAndPassword(c.auth, fixture.users.system_owner.email, 'correct horse battery');
      await openSession(c, owner.deviceId, owner.key);
      const org = fixture.orgA;
      const yards = (await getDocs(query(collection(c.db, 'yards'), where('organizationId', '==', org))))
        .docs;
      const logs = (
        await getDocs(query(collection(c.db, 'auditLogs'), where('organizationId', '==', org)))
      ).docs
        .map((d) => d.data())
        .filter((l) => l.action === 'YARD_CREATED');
      const yardIds = new Set(yards.map((d) => d.id));
      for (const id of acknowledged) assert.ok(yardIds.has(id), `acknowledged yard ${id} is present`);
      assert.ok(yardIds.size <= sent);
      const logged = logs.map((l) => l.yardId);
      assert.deepEqual([...logged].sort(), [...yardIds].sort(), 'one activity record per yard, none without');
      await c.close();
    } finally {
      await again.stop();
    }
  });
});
