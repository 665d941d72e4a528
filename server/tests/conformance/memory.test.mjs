// Resident memory under a burst of large uploads: 24 concurrent uploads of
// 9.5 MiB by the system owner, 10 rounds. Bodies being read share a budget
// of 160 MiB and are spooled to files as they arrive; what they leave behind
// must not stay in the process. Runs on the build without the sanitizer,
// whose allocator keeps freed memory.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { enterWithDevice, residentMiB, seedFixture, startServer, uploadBurst } from './harness.mjs';

const BUDGET_MIB = 160;
const peakMiB = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

describe(
  'memory',
  { skip: process.env.TRELLIK_SANITIZED === '1' && 'the sanitizer keeps freed memory' },
  () => {
    let fixture;
    let server;
    before(async () => {
      fixture = seedFixture();
      server = await startServer(fixture.dataDir);
    });
    after(async () => {
      await server?.stop();
      fixture?.cleanup();
    });

    test('a burst of large uploads leaves resident memory within the body budget', async () => {
      const owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
      const { yardId } = await owner.call('createYard', { name: 'Burst', address: '1 Road' });
      const pid = server.child.pid;
      const before = residentMiB(pid);
      const statuses = await uploadBurst(server, owner, yardId, { concurrency: 24, rounds: 10 });
      assert.ok(statuses[200] >= 10, `uploads stored: ${JSON.stringify(statuses)}`);
      assert.deepEqual(
        Object.keys(statuses).filter((s) => s !== '200' && s !== '503'),
        [],
        'every upload is stored or told to try again',
      );
      const afterBurst = residentMiB(pid);
      const peak = peakMiB(pid);
      await owner.close();
      // What stays is the stores' caches (the SQLite writer's alone may hold 64 MiB), never the bodies.
      assert.ok(
        afterBurst - before < BUDGET_MIB,
        `resident ${before.toFixed(0)} → ${afterBurst.toFixed(0)} MiB`,
      );
      // The bodies go to their files as they arrive, so even at its peak the
      // process holds less than the budget allows bodies to hold.
      assert.ok(peak < BUDGET_MIB, `peak ${peak.toFixed(0)} MiB`);
    });
  },
);
