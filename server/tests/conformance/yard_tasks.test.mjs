// Switcher tasks through the real server and the real SDK: several switchers
// pressing Start on one task at once, round after round (exactly one wins,
// the others are told who took it), and the task read back by the same
// organization query as every other collection, closed by the move onto its
// target. On PostgreSQL the switchers alternate between two server
// instances on one database.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import { admin, enterWithDevice, PASSWORD, postgresState, rejection, startServer } from './harness.mjs';

const ROUNDS = 200;
const SWITCHERS = 6;

describe('switcher tasks', () => {
  let dataDir;
  let server;
  let second;
  let org;
  let office;
  const switchers = [];
  let yardId;
  let trailerId;
  let spots = [];

  const read = async (name) => {
    const snap = await getDocs(query(collection(office.db, name), where('organizationId', '==', org)));
    return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
  };

  before(async () => {
    dataDir = mkdtempSync(join(tmpdir(), 'trellik-tasks-test-'));
    const demo = admin(dataDir, ['demo', '--password-stdin'], `${PASSWORD}\n`);
    org = /Demo organization created: (\w+)/.exec(demo)[1];
    const emails = Object.fromEntries(
      [...demo.matchAll(/^ {2}(\w+)\s+(\S+@\S+)/gm)].map(([, role, email]) => [role, email]),
    );
    server = await startServer(dataDir);
    second = postgresState ? await startServer(dataDir) : server;
    office = await enterWithDevice(server, { dataDir }, { email: emails.admin, role: 'admin', org });
    for (let i = 0; i < SWITCHERS; i += 1) {
      const email = `switcher${i}@tasks.example`;
      admin(
        dataDir,
        [
          'user',
          'add',
          '--org',
          org,
          '--email',
          email,
          '--name',
          `Switcher ${i}`,
          '--role',
          'switcher_driver',
        ],
        `${PASSWORD}\n`,
      );
      switchers.push(
        await enterWithDevice(i % 2 ? second : server, { dataDir }, { email, role: 'switcher_driver', org }),
      );
    }
    const yards = await read('yards');
    yardId = yards.find((y) => y.isPrimary).id;
    spots = (await read('yardPositions')).filter(
      (p) => p.yardId === yardId && !p.occupiedByTrailerId && p.type !== 'dock',
    );
    ({ trailerId } = await office.call('createTrailer', { unitNumber: 'TR-TASK1', yardId }));
    await office.call('moveTrailer', { trailerId, newPositionId: spots[0].id });
  });
  after(async () => {
    for (const c of [office, ...switchers]) await c?.close();
    await server?.stop();
    if (second !== server) await second?.stop();
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  });

  test(`${SWITCHERS} switchers start one task at once: exactly one wins, ${ROUNDS} rounds`, async () => {
    const winners = new Map();
    for (let round = 0; round < ROUNDS; round += 1) {
      const { taskId } = await office.call('createYardTask', {
        trailerId,
        kind: 'move',
        toPositionId: spots[1 + (round % (spots.length - 1))].id,
        priority: round % 2 ? 'urgent' : 'normal',
      });
      const results = await Promise.allSettled(switchers.map((s) => s.call('startYardTask', { taskId })));
      const won = results.map((r, i) => (r.status === 'fulfilled' ? i : -1)).filter((i) => i >= 0);
      assert.equal(won.length, 1, `round ${round}: ${won.length} starts succeeded`);
      for (const r of results.filter((r) => r.status === 'rejected')) {
        const logs = () => [server, second].map((s) => s.log()).join('\n');
        assert.match(
          r.reason.message,
          new RegExp(`^This task was already started by Switcher ${won[0]}\\.`),
          `round ${round}; server log:\n${logs()}`,
        );
      }
      winners.set(won[0], (winners.get(won[0]) ?? 0) + 1);
      await office.call('cancelYardTask', { taskId });
    }
    const tasks = (await read('yardTasks')).filter((t) => t.trailerId === trailerId);
    assert.equal(tasks.length, ROUNDS);
    assert.ok(tasks.every((t) => t.status === 'cancelled' && t.startedByUserId));
    const starts = (await read('auditLogs')).filter((l) => l.action === 'TASK_STARTED');
    assert.equal(starts.length, ROUNDS, 'one activity record per winning start');
  });

  test('the move onto the target closes the started task; a second start is refused', async () => {
    const target = spots[2];
    const { taskId } = await office.call('createYardTask', {
      trailerId,
      kind: 'move',
      toPositionId: target.id,
      priority: 'high',
      assignedToUserId: switchers[0].auth.currentUser.uid,
      note: 'Reefer',
    });
    const refused = await rejection(switchers[1].call('startYardTask', { taskId }));
    assert.match(refused.message, /^This task is for Switcher 0\./);
    await switchers[0].call('startYardTask', { taskId });
    await switchers[0].call('moveTrailer', { trailerId, newPositionId: target.id });
    const task = (await read('yardTasks')).find((t) => t.id === taskId);
    assert.equal(task.status, 'done');
    assert.equal(task.startedByName, 'Switcher 0');
    assert.ok(task.doneAt && task.startedAt && task.createdAt);
    const closed = await rejection(switchers[0].call('declineYardTask', { taskId, reason: 'Too late' }));
    assert.match(closed.message, /^This task was already done\. Refresh Trellik to see the queue\./);
  });
});
