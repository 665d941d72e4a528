// A normal client's reads while the server is attacked, against the same
// client on the idle server, in one run: under a slowloris (4 addresses ×
// 128 connections that trickle a request head, a byte a second, opened again
// whenever closed) and under a live-feed flood (one user's token asking for
// 512 change streams from the same 4 addresses, held open). Then resident
// memory after a burst of large uploads (24 × 9.5 MiB at once, 10 rounds)
// against the 160 MiB body budget. Prints figures and ratios; not a test.
//
//   node bench/hardening/attack.mjs [--seconds N] [--uploads-only] [--rounds N]
//                                                      (needs trellik-server built)
// --uploads-only leaves the attacks out; --rounds repeats the upload burst on
// fresh servers and prints each round's figures and their median.
import { request, Agent } from 'node:http';
import { connect } from 'node:net';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const ATTACKERS = ['127.0.0.2', '127.0.0.3', '127.0.0.4', '127.0.0.5'];

/** Holds `perAddress` connections from each attacker address, each opened again once closed. */
function hold(port, perAddress, opening) {
  let stopping = false;
  const sockets = new Set();
  const open = (localAddress) => {
    const s = connect({ port, host: '127.0.0.1', localAddress });
    sockets.add(s);
    s.on('error', () => {});
    s.on('data', () => {});
    s.on('connect', () => opening(s));
    s.on('close', () => {
      sockets.delete(s);
      if (!stopping) setTimeout(() => open(localAddress), 50);
    });
  };
  for (const address of ATTACKERS) for (let i = 0; i < perAddress; i++) open(address);
  return () => {
    stopping = true;
    for (const s of sockets) s.destroy();
  };
}

// The attack runs on a thread of its own, so that making it never slows the measured client.
if (!isMainThread) {
  const { port, kind, token } = workerData;
  const stop =
    kind === 'slowloris'
      ? hold(port, 128, (s) => {
          s.write('GET /healthz HTTP/1.1\r\nHost: a\r\n');
          const drip = setInterval(() => (s.writable ? s.write('X') : clearInterval(drip)), 1000);
          s.on('close', () => clearInterval(drip));
        })
      : hold(port, 128, (s) =>
          s.write(`GET /live/v1/changes HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer ${token}\r\n\r\n`),
        );
  parentPort.on('message', () => {
    stop();
    parentPort.close();
  });
}

function attack(port, kind, token = '') {
  const worker = new Worker(new URL(import.meta.url), { workerData: { port, kind, token } });
  return () =>
    new Promise((done) => {
      worker.on('exit', done);
      worker.postMessage('stop');
    });
}

if (isMainThread) {
  process.env.TRELLIK_SERVER_BIN ??= resolve('build/test/bin/trellik-server');
  const { PROJECT, enterWithDevice, residentMiB, seedFixture, startServer, uploadBurst } =
    await import('../../server/tests/conformance/harness.mjs');

  const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 5;
  const uploadsOnly = process.argv.includes('--uploads-only');
  const burstRuns = process.argv.includes('--rounds')
    ? Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 1
    : 1;
  const BUDGET_MIB = 160;

  /** Reads the caller's own profile record back to back for `seconds`; latencies of the answered ones. */
  async function readLoad(server, token, uid) {
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    const body = JSON.stringify({
      documents: [`projects/${PROJECT}/databases/(default)/documents/users/${uid}`],
    });
    const read = () =>
      new Promise((done) => {
        const started = process.hrtime.bigint();
        const r = request(
          {
            host: '127.0.0.1',
            port: server.port,
            method: 'POST',
            path: `/v1/projects/${PROJECT}/databases/(default)/documents:batchGet`,
            agent,
            timeout: 2000,
            headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
          },
          (response) => {
            response.resume();
            response.on('end', () =>
              done(response.statusCode === 200 ? Number(process.hrtime.bigint() - started) / 1e6 : null),
            );
          },
        );
        r.on('timeout', () => r.destroy());
        r.on('error', () => done(null));
        r.end(body);
      });
    const answered = [];
    let failed = 0;
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
      const ms = await read();
      if (ms === null) {
        failed += 1;
        await new Promise((r) => setTimeout(r, 10));
      } else answered.push(ms);
    }
    agent.destroy();
    answered.sort((a, b) => a - b);
    const p99 = answered.length
      ? answered[Math.min(answered.length - 1, Math.floor(answered.length * 0.99))]
      : NaN;
    return { rate: answered.length / seconds, p99, failed };
  }

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

  /** One upload burst on a fresh server: resident memory before, after, 5 s later and at its peak. */
  async function uploadFigures() {
    const fixture = seedFixture();
    const server = await startServer(fixture.dataDir);
    try {
      const owner = await enterWithDevice(server, fixture, fixture.users.system_owner);
      const { yardId } = await owner.call('createYard', { name: 'Burst', address: '1 Road' });
      const pid = server.child.pid;
      const before = residentMiB(pid);
      const statuses = await uploadBurst(server, owner, yardId, { concurrency: 24, rounds: 10 });
      const afterBurst = residentMiB(pid);
      await new Promise((r) => setTimeout(r, 5000));
      const settled = residentMiB(pid);
      const peak = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
      await owner.close();
      return { before, afterBurst, settled, peak, statuses };
    } finally {
      await server.stop();
      fixture.cleanup();
    }
  }

  if (!uploadsOnly) {
    const fixture = seedFixture();
    const server = await startServer(fixture.dataDir);
    try {
      const reader = await enterWithDevice(server, fixture, fixture.users.admin);
      const attacker = await enterWithDevice(server, fixture, fixture.users.driver);
      const readerToken = await reader.auth.currentUser.getIdToken();
      const attackerToken = await attacker.auth.currentUser.getIdToken();
      const uid = reader.auth.currentUser.uid;

      await readLoad(server, readerToken, uid); // warm-up, not counted
      const idle = await readLoad(server, readerToken, uid);
      const results = [['idle server', idle]];
      for (const [label, start] of [
        ['slowloris (512 trickling heads)', () => attack(server.port, 'slowloris')],
        [
          'stream flood (512 streams asked for by one user)',
          () => attack(server.port, 'streams', attackerToken),
        ],
      ]) {
        const stop = start();
        await new Promise((r) => setTimeout(r, 2000)); // the attack takes its slots
        results.push([label, await readLoad(server, readerToken, uid)]);
        await stop();
        await new Promise((r) => setTimeout(r, 1000));
      }
      console.log(`a normal client's reads (batchGet of its profile, back to back, ${seconds} s each):`);
      for (const [label, r] of results) {
        console.log(
          `  ${label.padEnd(50)} ${r.rate.toFixed(0).padStart(6)} answers/s (${(r.rate / idle.rate).toFixed(2)}× idle), ` +
            `p99 ${r.p99.toFixed(2)} ms (${(r.p99 / idle.p99).toFixed(2)}× idle), ${r.failed} unanswered`,
        );
      }

      await Promise.all([reader.close(), attacker.close()]);
    } finally {
      await server.stop();
      fixture.cleanup();
    }
  }

  const runs = [];
  for (let run = 0; run < burstRuns; run++) runs.push(await uploadFigures());
  console.log(`upload burst (24 × 9.5 MiB at once, 10 rounds), ${runs.length} run(s) on fresh servers:`);
  for (const r of runs) {
    console.log(
      `  resident ${r.before.toFixed(0)} MiB before, ${r.afterBurst.toFixed(0)} MiB after (${(r.afterBurst / BUDGET_MIB).toFixed(2)}× ` +
        `the ${BUDGET_MIB} MiB body budget), ${r.settled.toFixed(0)} MiB 5 s later, peak ${r.peak.toFixed(0)} MiB ` +
        `(${(r.peak / BUDGET_MIB).toFixed(2)}× the budget); answers ${JSON.stringify(r.statuses)}`,
    );
  }
  if (runs.length > 1) {
    const peak = median(runs.map((r) => r.peak));
    const after = median(runs.map((r) => r.afterBurst));
    console.log(
      `  median: peak ${peak.toFixed(0)} MiB (${(peak / BUDGET_MIB).toFixed(2)}× the budget), after ${after.toFixed(0)} MiB (${(after / BUDGET_MIB).toFixed(2)}×)`,
    );
  }
}
