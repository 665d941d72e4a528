// Faults of a shared deployment: the database stops and starts again in the
// middle of a stream of writes through two instances. While it is down every
// call is refused as unavailable (a 503 the client may retry); once it is
// back the same server processes serve again, without a restart. Every
// acknowledged change is present afterwards, and none is half there (each
// customer has its activity record and each record its customer).
// Runs on PostgreSQL only, alone (it stops the shared test cluster).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword } from 'firebase/auth';
import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import {
  PASSWORD,
  client,
  enterWithDevice,
  openSession,
  postgresState,
  seedFixture,
  startServer,
} from './harness.mjs';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '../../../scripts/postgres.sh');
const cluster = (command) => {
  const r = spawnSync('bash', [script, command, postgresState], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`postgres.sh ${command} failed: ${r.stderr}`);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('database faults', { skip: !postgresState && 'runs on PostgreSQL only' }, () => {
  let fixture;
  let one;
  let two;
  before(async () => {
    fixture = seedFixture();
    [one, two] = await Promise.all([startServer(fixture.dataDir), startServer(fixture.dataDir)]);
  });
  after(async () => {
    await Promise.all([one?.stop(), two?.stop()]);
    fixture?.cleanup();
  });

  test('a database restart during writes: refused as unavailable while down, served again after, nothing lost', async () => {
    const owner = await enterWithDevice(one, fixture, fixture.users.system_owner);
    const onTwo = client(two);
    await signInWithEmailAndPassword(onTwo.auth, fixture.users.system_owner.email, PASSWORD);
    await openSession(onTwo, owner.deviceId, owner.key);

    const acknowledged = new Set();
    const refusals = new Map(); // code -> count
    let stop = false;
    const stream = async (c, n) => {
      for (let i = 0; !stop; i++) {
        try {
          const { customerId } = await c.call('createCustomer', { name: `Customer ${n}-${i}` });
          acknowledged.add(customerId);
        } catch (e) {
          refusals.set(e.code, (refusals.get(e.code) ?? 0) + 1);
          await sleep(20);
        }
      }
    };
    const streams = [owner, onTwo, owner, onTwo].map(stream);
    const until = async (count) => {
      while (acknowledged.size < count) await sleep(5);
    };
    try {
      await until(40);
      cluster('down');
      const before = acknowledged.size;
      await sleep(1500);
      // A commit in flight when the database stopped may still have been acknowledged.
      assert.ok(acknowledged.size <= before + 4, 'nothing is acknowledged while the database is down');
      assert.ok(refusals.get('functions/unavailable') > 0, `refused as unavailable: ${[...refusals]}`);
      cluster('up');
      await until(before + 40);
    } finally {
      stop = true;
      await Promise.all(streams);
    }
    assert.deepEqual([...refusals.keys()], ['functions/unavailable'], 'no other kind of failure');

    const read = async (name) =>
      (await getDocs(query(collection(onTwo.db, name), where('organizationId', '==', fixture.orgA)))).docs;
    const customers = new Set((await read('customers')).map((d) => d.id));
    for (const id of acknowledged) assert.ok(customers.has(id), `acknowledged customer ${id} is present`);
    const logged = (await read('auditLogs'))
      .map((d) => d.data())
      .filter((l) => l.action === 'CUSTOMER_ADDED');
    assert.deepEqual(
      logged.map((l) => l.customerId).sort(),
      [...customers].sort(),
      'one activity record per customer',
    );
    for (const c of [owner, onTwo]) await c.close();
  });
});
