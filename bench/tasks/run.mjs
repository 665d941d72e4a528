// Switcher tasks on the server: moveTrailer throughput in a yard with 1,000
// open tasks against the same yard with none, in one run on one server.
// Every move runs the landing rule, which looks up the moved trailer's live
// tasks; the ratio shows what the open tasks of other trailers cost it.
// Target: >= 0.9x.
//
//   node bench/tasks/run.mjs [--moves N] [--tasks N] [--clients N]   (needs trellik-server built)
import { resolve } from 'node:path';

process.env.TRELLIK_SERVER_BIN ??= resolve('build/test/bin/trellik-server');
const { admin, enterWithDevice, PASSWORD, startServer } =
  await import('../../server/tests/conformance/harness.mjs');
const { mkdtempSync, rmSync } = await import('node:fs');
const { tmpdir } = await import('node:os');
const { join } = await import('node:path');
const { collection, getDocs, query, where } = await import('firebase/firestore/lite');

const arg = (name, fallback) => Number(process.argv[process.argv.indexOf(`--${name}`) + 1]) || fallback;
const MOVES = arg('moves', 400);
const TASKS = arg('tasks', 1000);
const CLIENTS = arg('clients', 8);

const dataDir = mkdtempSync(join(tmpdir(), 'trellik-bench-tasks-'));
const server = await startServer(dataDir);

/**
 * An organization with the built-in yard layout and `CLIENTS` admin
 * machines, each moving a trailer of its own between two spots of its own.
 */
async function organization(name) {
  const org = admin(dataDir, ['org', 'create', '--name', name]);
  const account = (role) => {
    const email = `${role}@${name.toLowerCase()}.example`;
    admin(
      dataDir,
      ['user', 'add', '--org', org, '--email', email, '--name', `${name} ${role}`, '--role', role],
      `${PASSWORD}\n`,
    );
    return { email, role, org };
  };
  const owner = await enterWithDevice(server, { dataDir }, account('system_owner'));
  const { yardId } = await owner.call('createYard', { name: `${name} Yard`, address: '1 Bench Road' });
  await owner.call('saveYardLayout', { yardId, preset: 'larkfield-2025-v1' });
  const office = account('admin');
  const clients = [];
  for (let i = 0; i < CLIENTS; i += 1) clients.push(await enterWithDevice(server, { dataDir }, office));
  const positions = (
    await getDocs(query(collection(owner.db, 'yardPositions'), where('organizationId', '==', org)))
  ).docs;
  const open = positions.map((d) => ({ id: d.id, ...d.data() })).filter((p) => p.type !== 'dock');
  const movers = [];
  for (let i = 0; i < CLIENTS; i += 1) {
    const { trailerId } = await clients[0].call('createTrailer', { unitNumber: `TR-M${i}`, yardId });
    await clients[0].call('moveTrailer', { trailerId, newPositionId: open[2 * i].id });
    movers.push({ client: clients[i], trailerId, spots: [open[2 * i].id, open[2 * i + 1].id], turn: 0 });
  }
  return { org, yardId, clients: [owner, ...clients], movers, target: open[2 * CLIENTS].id };
}

async function throughput({ movers }) {
  let left = MOVES;
  const start = performance.now();
  await Promise.all(
    movers.map(async (m) => {
      while (left-- > 0) {
        m.turn = 1 - m.turn;
        await m.client.call('moveTrailer', { trailerId: m.trailerId, newPositionId: m.spots[m.turn] });
      }
    }),
  );
  return MOVES / ((performance.now() - start) / 1000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const plain = await organization('Plain');
  const busy = await organization('Busy');
  // The busy organization's other trailers, each with an open task towards one free spot.
  const office = busy.movers.map((m) => m.client);
  for (let i = 0; i < TASKS; i += office.length) {
    await Promise.all(
      office.map(async (c, k) => {
        if (i + k >= TASKS) return;
        const { trailerId } = await c.call('createTrailer', {
          unitNumber: `TR-T${i + k}`,
          yardId: busy.yardId,
        });
        await c.call('createYardTask', {
          trailerId,
          kind: 'move',
          toPositionId: busy.target,
          priority: 'normal',
        });
      }),
    );
  }
  await throughput(plain);
  await throughput(busy);
  // Alternating runs, so that a slow moment of the machine falls on both.
  const none = [];
  const some = [];
  for (let round = 0; round < 5; round += 1) {
    none.push(await throughput(plain));
    some.push(await throughput(busy));
  }
  console.log(`moveTrailer, ${CLIENTS} clients, ${MOVES} moves a run, 5 alternating runs (medians):`);
  console.log(`  no tasks in the organization: ${median(none).toFixed(0)} moves/s`);
  console.log(`  ${TASKS} open tasks in the yard: ${median(some).toFixed(0)} moves/s`);
  console.log(`  ratio: ${(median(some) / median(none)).toFixed(2)}x (target >= 0.90x)`);
  for (const c of [...plain.clients, ...busy.clients]) await c.close();
} finally {
  await server.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
