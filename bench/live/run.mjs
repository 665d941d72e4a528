// Live change feed: how long a change takes from a callable's success on one
// client to its change line arriving on the other clients' streams, with 1
// and with 200 subscribers, and the server's memory per idle subscriber.
// The page's re-read after the line is the page's own figure; this one ends
// when the line arrives ("line arrival").
//
//   node bench/live/run.mjs [--changes N]     (needs trellik-server built)
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

process.env.TRELLIK_SERVER_BIN ??= resolve('build/test/bin/trellik-server');
const { enterWithDevice, seedFixture, startServer } =
  await import('../../server/tests/conformance/harness.mjs');

const changes = Number(process.argv[process.argv.indexOf('--changes') + 1]) || 40;

function rssKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
}

/** A subscriber that notes when each sequence number arrives. */
async function subscribe(server, token, arrivals) {
  const controller = new AbortController();
  const response = await fetch(`${server.url}/live/v1/changes`, {
    headers: { authorization: `Bearer ${token}` },
    signal: controller.signal,
  });
  if (response.status !== 200) throw new Error(`feed refused: ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let helloSeen;
  const hello = new Promise((r) => (helloSeen = r));
  (async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        const now = performance.now();
        buffered += decoder.decode(value, { stream: true });
        let nl;
        while ((nl = buffered.indexOf('\n')) >= 0) {
          const line = JSON.parse(buffered.slice(0, nl));
          buffered = buffered.slice(nl + 1);
          if (line.type === 'hello') helloSeen(line.seq);
          if (line.type === 'change') arrivals(line.seq, now);
        }
      }
    } catch {
      // closed
    }
  })();
  await hello;
  return () => controller.abort();
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function measure(server, writer, token, subscribers) {
  const waiting = new Map(); // seq -> { count, done }
  const latest = new Map();
  const arrivals = (seq, at) => {
    const entry = waiting.get(seq);
    if (!entry) return latest.set(seq, (latest.get(seq) ?? []).concat(at));
    entry.times.push(at);
    if (entry.times.length === subscribers) entry.done();
  };
  const closers = [];
  for (let i = 0; i < subscribers; i++) closers.push(await subscribe(server, token, arrivals));
  const fromSuccess = [];
  const fromStart = [];
  for (let i = 0; i < changes; i++) {
    const start = performance.now();
    let done;
    const all = new Promise((r) => (done = r));
    // Only this writer writes, so its change has the next sequence number.
    const entry = { times: [], done };
    const seqPromise = (async () => {
      await writer.call('createCustomer', { name: `Bench ${subscribers} ${i} ${Date.now()}` });
      return performance.now();
    })();
    const next = (measure.head += 1);
    waiting.set(next, entry);
    for (const at of latest.get(next) ?? []) arrivals(next, at);
    const success = await seqPromise;
    await all;
    waiting.delete(next);
    for (const at of entry.times) {
      fromSuccess.push(Math.max(0, at - success));
      fromStart.push(at - start);
    }
  }
  closers.forEach((close) => close());
  fromSuccess.sort((a, b) => a - b);
  fromStart.sort((a, b) => a - b);
  return {
    median: quantile(fromSuccess, 0.5),
    p95: quantile(fromSuccess, 0.95),
    startMedian: quantile(fromStart, 0.5),
    startP95: quantile(fromStart, 0.95),
  };
}

const fixture = seedFixture();
const server = await startServer(fixture.dataDir, [
  '--max-connections',
  '2048',
  '--max-connections-per-address',
  '2048',
  '--max-live-streams-per-user',
  '2048',
]);
try {
  const writer = await enterWithDevice(server, fixture, fixture.users.system_owner);
  const listener = await enterWithDevice(server, fixture, fixture.users.admin);
  const token = await listener.auth.currentUser.getIdToken();
  // The head now (from the first line): every later change is one of ours.
  {
    const r = await fetch(`${server.url}/live/v1/changes`, { headers: { authorization: `Bearer ${token}` } });
    const reader = r.body.getReader();
    const { value } = await reader.read();
    measure.head = JSON.parse(new TextDecoder().decode(value).split('\n')[0]).seq;
    await reader.cancel();
  }

  // Memory first, on a fresh process: RSS growth with 500 idle subscribers
  // (memory freed later would stay in RSS and hide the growth).
  const settle = () => new Promise((r) => setTimeout(r, 1500));
  await settle();
  const before = rssKiB(server.child.pid);
  const idle = [];
  for (let i = 0; i < 500; i++) idle.push(await subscribe(server, token, () => {}));
  await settle();
  const afterOpen = rssKiB(server.child.pid);
  console.log(
    `server RSS per idle subscriber (500 open): ${((afterOpen - before) / 500).toFixed(1)} KiB ` +
      `(RSS ${before} KiB before, ${afterOpen} KiB with them)`,
  );
  idle.forEach((c) => c());

  for (const subscribers of [1, 200]) {
    const r = await measure(server, writer, token, subscribers);
    console.log(
      `line arrival after the callable's success, ${subscribers} subscriber(s), ${changes} changes: ` +
        `median ${fmt(r.median)}, p95 ${fmt(r.p95)} (from the call's start: median ${fmt(r.startMedian)}, p95 ${fmt(r.startP95)})`,
    );
  }

  await Promise.all([writer.close(), listener.close()]);
} finally {
  await server.stop();
  fixture.cleanup();
}
