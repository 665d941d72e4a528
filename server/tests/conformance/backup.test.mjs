// Backups of a running server's data folder: taken while two machines keep
// calling (customers added, trailers moved), restored into a new folder and
// served again: every write acknowledged before the backup began is there,
// and every trailer and its spot still name each other. A backup onto a full
// disk fails cleanly and the server keeps working; a damaged file and a
// non-empty folder are refused by the command line with one clear line.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword } from 'firebase/auth';
import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import {
  admin,
  client,
  enterWithDevice,
  openSession,
  PASSWORD,
  postgresState,
  serverBin,
  startServer,
} from './harness.mjs';

function cli(args) {
  return spawnSync(serverBin, args, { encoding: 'utf8' });
}

describe(
  'backup and restore of a running server',
  {
    skip: postgresState
      ? 'backup files hold the embedded database; PostgreSQL is backed up with pg_dump'
      : false,
  },
  () => {
    let work;
    let dataDir;
    let server;
    let org;
    let emails;
    let manager;
    let switcher;

    const readAll = async (c, name) => {
      const snap = await getDocs(query(collection(c.db, name), where('organizationId', '==', org)));
      return snap.docs.map((d) => ({ id: d.id, ...d.data() }));
    };

    before(async () => {
      work = mkdtempSync(join(tmpdir(), 'trellik-backup-test-'));
      dataDir = join(work, 'data');
      const demo = admin(dataDir, ['demo', '--password-stdin'], `${PASSWORD}\n`);
      org = /Demo organization created: (\w+)/.exec(demo)[1];
      emails = Object.fromEntries(
        [...demo.matchAll(/^ {2}(\w+)\s+(\S+@\S+)/gm)].map(([, role, email]) => [role, email]),
      );
      server = await startServer(dataDir);
      manager = await enterWithDevice(server, { dataDir }, { email: emails.admin, role: 'admin', org });
      switcher = await enterWithDevice(
        server,
        { dataDir },
        { email: emails.switcher_driver, role: 'switcher_driver', org },
      );
    });
    after(async () => {
      for (const c of [manager, switcher]) await c?.close();
      await server?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    });

    test('a backup taken under a steady stream of calls holds every acknowledged write, consistent', async () => {
      const acknowledged = [];
      let moves = 0;
      let stop = false;
      const customers = (async () => {
        for (let i = 0; !stop; i += 1) {
          const name = `Backup Customer ${String(i).padStart(4, '0')}`;
          await manager.call('createCustomer', { name });
          acknowledged.push(name);
        }
      })();
      const positions = (await readAll(switcher, 'yardPositions')).filter((p) => p.active !== false);
      const trailers = (await readAll(switcher, 'trailers')).filter((t) => t.positionId);
      const occupied = new Set(positions.filter((p) => p.occupiedByTrailerId).map((p) => p.id));
      const movers = (async () => {
        for (let i = 0; !stop; i += 1) {
          const trailer = trailers[i % trailers.length];
          const free = positions.filter(
            (p) =>
              !occupied.has(p.id) && p.yardId === positions.find((q) => q.id === trailer.positionId)?.yardId,
          );
          if (free.length === 0) continue;
          const spot = free[i % free.length];
          try {
            await switcher.call('moveTrailer', { trailerId: trailer.id, newPositionId: spot.id });
            occupied.delete(trailer.positionId);
            occupied.add(spot.id);
            trailer.positionId = spot.id;
            moves += 1;
          } catch {
            // a spot this list thought free: the next round picks another
          }
        }
      })();

      while (acknowledged.length < 50 || moves < 20) await new Promise((r) => setTimeout(r, 20));
      const before = [...acknowledged];
      const file = join(work, 'running.trellik-backup');
      const backup = spawn(serverBin, ['backup', '--data', dataDir, '--to', file], {
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let output = '';
      backup.stdout.on('data', (d) => (output += d));
      backup.stderr.on('data', (d) => (output += d));
      const code = await new Promise((r) => backup.on('exit', r));
      const during = acknowledged.length;
      while (acknowledged.length < during + 30) await new Promise((r) => setTimeout(r, 20));
      stop = true;
      await Promise.all([customers, movers]);
      assert.equal(code, 0, output);
      assert.match(output, /^Backed up .*\(schema version \d+/);

      const restoredDir = join(work, 'restored');
      const restore = cli(['restore', '--data', restoredDir, '--from', file]);
      assert.equal(restore.status, 0, restore.stderr);
      const restoredServer = await startServer(restoredDir);
      const c = client(restoredServer);
      try {
        await signInWithEmailAndPassword(c.auth, emails.admin, PASSWORD);
        await openSession(c, manager.deviceId, manager.key); // the machine's approval came back too
        const names = new Set((await readAll(c, 'customers')).map((x) => x.name));
        const missing = before.filter((name) => !names.has(name));
        assert.deepEqual(missing, [], 'writes acknowledged before the backup began');
        const extra = [...names].filter((n) => n.startsWith('Backup Customer') && !acknowledged.includes(n));
        assert.deepEqual(extra, [], 'nothing that was never acknowledged');

        const [restoredTrailers, restoredPositions] = await Promise.all([
          readAll(c, 'trailers'),
          readAll(c, 'yardPositions'),
        ]);
        const byId = new Map(restoredTrailers.map((t) => [t.id, t]));
        for (const p of restoredPositions.filter((p) => p.occupiedByTrailerId)) {
          assert.equal(
            byId.get(p.occupiedByTrailerId)?.positionId,
            p.id,
            `${p.name} and its trailer disagree`,
          );
        }
        const occupants = new Map(
          restoredPositions.filter((p) => p.occupiedByTrailerId).map((p) => [p.occupiedByTrailerId, p.id]),
        );
        for (const t of restoredTrailers.filter((t) => t.positionId)) {
          assert.equal(occupants.get(t.id), t.positionId, `${t.unitNumber}'s spot does not name it`);
        }
      } finally {
        await c.close();
        await restoredServer.stop();
      }
    });

    test('a damaged file and a folder in use are refused with one line, and nothing is written', () => {
      const file = join(work, 'good.trellik-backup');
      assert.equal(cli(['backup', '--data', dataDir, '--to', file]).status, 0);
      const bytes = readFileSync(file);
      bytes[Math.floor(bytes.length / 2)] ^= 0xff;
      const damaged = join(work, 'damaged.trellik-backup');
      writeFileSync(damaged, bytes);
      const used = join(work, 'in-use');
      mkdirSync(used);
      writeFileSync(join(used, 'notes.txt'), 'keep');
      const cases = [
        [
          ['restore', '--data', join(work, 'from-damaged'), '--from', damaged],
          /damaged \(its checksum does not match/,
        ],
        [
          ['restore', '--data', join(work, 'from-truncated'), '--from', file.replace('good', 'missing')],
          /cannot read .*No such file/,
        ],
        [['restore', '--data', used, '--from', file], /in-use is not empty/],
        [['backup', '--data', dataDir, '--to', file], /already exists/],
        [
          ['backup', '--data', dataDir, '--database', 'postgresql://x@127.0.0.1/y', '--to', join(work, 'pg')],
          /pg_dump/,
        ],
      ];
      for (const [args, message] of cases) {
        const r = cli(args);
        assert.equal(r.status, 1, args.join(' '));
        assert.match(r.stderr, message);
        assert.equal(r.stderr.trim().split('\n').length, 1, r.stderr);
      }
      assert.deepEqual(readdirSync(used), ['notes.txt']);
      assert.deepEqual(readdirSync(work).sort(), [
        'damaged.trellik-backup',
        'data',
        'good.trellik-backup',
        'in-use',
        'restored',
        'running.trellik-backup',
      ]);
    });

    test('a backup onto a full disk fails cleanly and the server keeps working', async (t) => {
      if (process.getuid?.() !== 0) return t.skip('mounting a small tmpfs needs root');
      const small = join(work, 'small');
      mkdirSync(small);
      const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=100k', 'tmpfs', small], {
        encoding: 'utf8',
      });
      if (mount.status !== 0) return t.skip(`cannot mount a tmpfs here: ${mount.stderr.trim()}`);
      try {
        const r = cli(['backup', '--data', dataDir, '--to', join(small, 'yard.trellik-backup')]);
        assert.equal(r.status, 1);
        assert.match(r.stderr, /No space left on device/);
        assert.deepEqual(readdirSync(small), []);
        await manager.call('createCustomer', { name: 'After The Full Disk' });
      } finally {
        spawnSync('umount', [small]);
        rmSync(small, { recursive: true, force: true });
      }
    });
  },
);
