// The live change feed over real connections: a raw fetch stream of NDJSON
// lines from GET /live/v1/changes against a running trellik-server. Refusals
// before any stream; one organization's changes reach its subscribers within
// a second and never another organization's; a revoked device's stream ends;
// a client that drops its connection at random and resumes from the last
// sequence number it saw misses nothing; a stop ends streams with a last line.
// On PostgreSQL, a write on one instance reaches the other instance's stream.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';

import { signInWithEmailAndPassword } from 'firebase/auth';
import { collection, getDocs, query, where } from 'firebase/firestore/lite';

import {
  PASSWORD,
  admin,
  client,
  enterWithDevice,
  postgresState,
  seedFixture,
  startServer,
} from './harness.mjs';

const FEED = '/live/v1/changes';

/**
 * Opens the feed; `next(ms)` resolves to the next parsed line, or null once
 * the stream has ended (or after `ms` without a line); `close()` drops the
 * connection.
 */
async function openFeed(server, token, after, extraHeaders = {}) {
  const controller = new AbortController();
  const query = after === undefined ? '' : `?after=${after}`;
  const headers = { ...extraHeaders, ...(token ? { authorization: `Bearer ${token}` } : {}) };
  const response = await fetch(`${server.url}${FEED}${query}`, { headers, signal: controller.signal });
  if (response.status !== 200) return { status: response.status, response, body: await response.json() };
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  let ended = false;
  const lines = [];
  let pending = null;
  const pump = async () => {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffered += decoder.decode(value, { stream: true });
        let nl;
        while ((nl = buffered.indexOf('\n')) >= 0) {
          lines.push(JSON.parse(buffered.slice(0, nl)));
          buffered = buffered.slice(nl + 1);
        }
        pending?.();
      }
    } catch {
      // aborted by close()
    }
    ended = true;
    pending?.();
  };
  pump();
  return {
    status: 200,
    response,
    async next(ms = 3000) {
      const deadline = Date.now() + ms;
      while (lines.length === 0 && !ended && Date.now() < deadline) {
        await new Promise((r) => {
          pending = r;
          setTimeout(r, Math.max(0, deadline - Date.now()));
        });
        pending = null;
      }
      return lines.shift() ?? null;
    },
    get ended() {
      return ended && lines.length === 0;
    },
    close() {
      controller.abort();
    },
  };
}

const token = (c) => c.auth.currentUser.getIdToken();

const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

describe('live change feed', () => {
  let fixture;
  let server;
  let ownerA;
  let adminA;
  let ownerB;

  before(async () => {
    fixture = seedFixture();
    server = await startServer(fixture.dataDir, ['--allow-origin', 'http://127.0.0.1:5173']);
    ownerA = await enterWithDevice(server, fixture, fixture.users.system_owner);
    adminA = await enterWithDevice(server, fixture, fixture.users.admin);
    ownerB = await enterWithDevice(server, fixture, fixture.users.ownerB);
  });
  after(async () => {
    await Promise.all([ownerA?.close(), adminA?.close(), ownerB?.close()]);
    await server?.stop();
    fixture?.cleanup();
  });

  test('refuses requests it cannot serve, in the SDK error shape, before any stream', async () => {
    const passwordOnly = client(server);
    await signInWithEmailAndPassword(passwordOnly.auth, fixture.users.maker.email, PASSWORD);
    const hello = await openFeed(server, await token(ownerA));
    const { seq: head } = await hello.next();
    hello.close();
    const cases = [
      ['no token', undefined, undefined, 401, 'UNAUTHENTICATED'],
      ['a garbage token', 'garbage', undefined, 401, 'UNAUTHENTICATED'],
      ['no device session', await token(passwordOnly), undefined, 403, 'PERMISSION_DENIED'],
      ['after not a number', await token(ownerA), 'abc', 400, 'INVALID_ARGUMENT'],
      ['after ahead of the head', await token(ownerA), head + 1, 400, 'INVALID_ARGUMENT'],
    ];
    for (const [what, t, afterSeq, status, code] of cases) {
      const feed = await openFeed(server, t, afterSeq);
      assert.equal(feed.status, status, what);
      assert.equal(feed.body.error.status, code, what);
      assert.equal(typeof feed.body.error.message, 'string', what);
    }
    await passwordOnly.close();

    // The page's origin may send the token: the preflight allows it.
    const preflight = await fetch(`${server.url}${FEED}`, {
      method: 'OPTIONS',
      headers: {
        origin: 'trellik://app',
        'access-control-request-method': 'GET',
        'access-control-request-headers': 'authorization',
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get('access-control-allow-origin'), 'trellik://app');
    assert.match(preflight.headers.get('access-control-allow-headers'), /authorization/i);
    assert.match(preflight.headers.get('access-control-allow-methods'), /GET/);
  });

  test("an organization's subscribers hear its changes within a second, another organization's never", async () => {
    const a1 = await openFeed(server, await token(ownerA), undefined, { origin: 'trellik://app' });
    const a2 = await openFeed(server, await token(adminA));
    const b = await openFeed(server, await token(ownerB));
    assert.equal(a1.response.headers.get('content-type'), 'application/x-ndjson; charset=utf-8');
    assert.equal(a1.response.headers.get('cache-control'), 'no-store');
    assert.equal(a1.response.headers.get('connection'), 'close', 'the connection ends with the stream');
    assert.equal(a1.response.headers.get('access-control-allow-origin'), 'trellik://app');
    const helloA = await a1.next();
    assert.equal(helloA.type, 'hello');
    assert.equal((await a2.next()).type, 'hello');
    assert.equal((await b.next()).type, 'hello');

    const started = Date.now();
    const { customerId } = await ownerA.call('createCustomer', { name: 'Live Harbor' });
    for (const feed of [a1, a2]) {
      const line = await feed.next(1000);
      assert.equal(line?.type, 'change');
      assert.equal(line.seq, helloA.seq + 1);
      const customers = line.changes.find((c) => c.collection === 'customers');
      assert.deepEqual(customers.ids, [customerId]);
      assert.ok(line.changes.some((c) => c.collection === 'auditLogs'));
      assert.ok(!JSON.stringify(line).includes('Live Harbor'), 'no record content');
    }
    assert.ok(Date.now() - started < 1500);
    assert.equal(await b.next(500), null, 'organization B hears nothing');
    for (const feed of [a1, a2, b]) feed.close();
  });

  test("a revoked device's stream ends with a last line", async () => {
    const victim = await enterWithDevice(server, fixture, fixture.users.maker);
    const feed = await openFeed(server, await token(victim));
    assert.equal((await feed.next()).type, 'hello');
    await ownerA.call('decideDeviceEnrollment', { deviceId: victim.deviceId, status: 'revoked' });
    let line;
    do line = await feed.next(2000);
    while (line?.type === 'change');
    assert.deepEqual(line, { type: 'end', reason: 'revoked' });
    assert.equal(await feed.next(1000), null);
    assert.ok(feed.ended, 'the stream is closed');
    // And it cannot come back.
    const again = await openFeed(server, await token(victim));
    assert.equal(again.status, 403);
    await victim.close();
  });

  test("a disabled account's stream ends within the periodic check", async () => {
    const driver = await enterWithDevice(server, fixture, fixture.users.driver);
    const feed = await openFeed(server, await token(driver));
    assert.equal((await feed.next()).type, 'hello');
    // From the command line, another process: no change of the organization wakes the feed.
    admin(fixture.dataDir, ['user', 'disable', '--email', fixture.users.driver.email]);
    let line;
    do line = await feed.next(4000);
    while (line?.type === 'change' || line?.type === 'ping');
    assert.deepEqual(line, { type: 'end', reason: 'revoked' });
    await driver.close();
  });

  test('resuming after many random drops misses nothing', async () => {
    const first = await openFeed(server, await token(adminA));
    const { seq: start } = await first.next();
    first.close();
    const writes = 40;
    let writing = true;
    const writer = (async () => {
      for (let i = 0; i < writes; i++) await ownerA.call('createCustomer', { name: `Resume ${i}` });
      writing = false;
    })();
    const seen = [];
    let last = start;
    let drops = 0;
    while (writing || seen.length === 0 || seen.at(-1) < start + writes) {
      const feed = await openFeed(server, await token(adminA), last);
      const hello = await feed.next();
      assert.equal(hello.type, 'hello');
      const take = 1 + Math.floor(Math.random() * 4);
      for (let i = 0; i < take; i++) {
        const line = await feed.next(Math.random() < 0.3 ? 50 : 1000);
        if (!line) break;
        assert.notEqual(line.type, 'reset');
        if (line.type !== 'change') continue;
        seen.push(line.seq);
        last = line.seq;
      }
      feed.close();
      drops++;
      if (!writing && last >= start + writes) break;
    }
    await writer;
    assert.ok(drops > 5, `only ${drops} drops`);
    assert.deepEqual(
      seen,
      Array.from({ length: seen.length }, (_, i) => start + 1 + i),
      'every sequence number once, in order',
    );
    assert.equal(seen.at(-1), start + writes);
  });

  test('a client that stops reading falls behind alone and is told to reset; the others hear every change', async () => {
    // Layout saves name every position of the yard, so their lines are large.
    const { yardId } = await ownerA.call('createYard', { name: 'Slow Yard', address: '1 Road' });
    await ownerA.call('saveYardLayout', { preset: 'larkfield-2025-v1', yardId });
    const snap = await getDocs(
      query(collection(ownerA.db, 'yardPositions'), where('organizationId', '==', fixture.orgA)),
    );
    const spots = snap.docs.map((d) => ({ id: d.id, ...d.data() })).filter((p) => p.yardId === yardId);

    const reading = await openFeed(server, await token(adminA));
    const { seq: start } = await reading.next();
    // A raw connection that sends its request and then reads nothing.
    const stalled = connect(server.port, '127.0.0.1');
    stalled.on('error', () => {});
    await once(stalled, 'connect');
    stalled.write(
      `GET /live/v1/changes HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${await token(ownerA)}\r\n\r\n`,
    );
    stalled.pause();
    const rssBefore = rssKiB(server.child.pid);

    // Enough output to fill both sockets' buffers and the queue several times over.
    const saves = 600;
    let lineBytes = 0;
    for (let i = 0; i < saves; i++) {
      await ownerA.call('saveYardLayout', {
        positions: spots.map((p) => ({
          positionId: p.id,
          layoutX: p.layoutX + (i % 2),
          layoutY: p.layoutY,
          layoutWidth: p.layoutWidth,
          layoutHeight: p.layoutHeight,
          layoutRotation: p.layoutRotation,
        })),
      });
    }
    // The address sanitizer's allocator keeps freed memory and redzones, so
    // its resident size is no measure there; the cut-short stream below
    // still shows the bound.
    const sanitized = readFileSync(`/proc/${server.child.pid}/maps`, 'utf8').includes('libasan');
    const grown = rssKiB(server.child.pid) - rssBefore;
    if (!sanitized) assert.ok(grown < 16 * 1024, `server memory stays bounded (grew ${grown} KiB)`);
    const seen = [];
    for (let line; seen.length < saves && (line = await reading.next(3000));) {
      if (line.type !== 'change') continue;
      seen.push(line.seq);
      lineBytes = Math.max(lineBytes, JSON.stringify(line).length);
    }
    assert.deepEqual(
      seen,
      Array.from({ length: saves }, (_, i) => start + 1 + i),
      'the reading subscriber heard all',
    );
    reading.close();

    // Reading at last, the stalled client gets what was queued, far less
    // than was produced, and then a reset: it re-reads from the head.
    let received = '';
    const reset = new Promise((resolve) =>
      stalled.on('data', (d) => {
        received += d.toString('latin1');
        if (received.includes('{"type":"reset"')) resolve();
      }),
    );
    stalled.resume();
    await Promise.race([
      reset,
      new Promise((_, no) => setTimeout(() => no(new Error('no reset line')), 5000)),
    ]);
    const beforeReset = received.slice(0, received.indexOf('{"type":"reset"'));
    assert.ok(beforeReset.length < saves * lineBytes, `${beforeReset.length} bytes of ${saves * lineBytes}`);
    assert.match(received, new RegExp(`\\{"type":"reset","seq":${start + saves}\\}`));
    stalled.destroy();
    reading.close();
  });

  test('one session, one account and the feed as a whole hold only their share of the connections', async () => {
    const own = seedFixture();
    // 10 slots: the feed may hold 5 of them.
    const other = await startServer(own.dataDir, [
      '--max-connections',
      '10',
      '--max-connections-per-address',
      '10',
    ]);
    const feeds = [];
    try {
      const owner = await enterWithDevice(other, own, own.users.system_owner);
      const manager = await enterWithDevice(other, own, own.users.admin);
      for (let i = 0; i < 4; i++) {
        feeds.push(await openFeed(other, await token(owner)));
        assert.equal(feeds.at(-1).status, 200, `stream ${i}`);
        assert.equal((await feeds.at(-1).next()).type, 'hello');
      }
      const over = await openFeed(other, await token(owner));
      assert.equal(over.status, 429, 'a fifth stream of one session');
      assert.equal(over.body.error.status, 'RESOURCE_EXHAUSTED');
      assert.ok(Number(over.response.headers.get('retry-after')) > 0);
      feeds.push(await openFeed(other, await token(manager)));
      assert.equal(feeds.at(-1).status, 200, 'another account is not held back');
      const full = await openFeed(other, await token(manager));
      assert.equal(full.status, 503, "the feed's share of the slots is taken");
      // Reads and callables still get through.
      const { customerId } = await manager.call('createCustomer', { name: 'Share Holder' });
      assert.equal(typeof customerId, 'string');
      // A stream that goes away gives its place back.
      feeds.shift().close();
      let again;
      for (let tries = 0; tries < 20; tries++) {
        again = await openFeed(other, await token(manager));
        if (again.status === 200) break;
        await new Promise((r) => setTimeout(r, 200));
      }
      assert.equal(again.status, 200);
      feeds.push(again);
      await Promise.all([owner.close(), manager.close()]);
    } finally {
      for (const feed of feeds) feed.close?.();
      await other.stop();
      own.cleanup();
    }
  });

  test('over the cap of subscribers a request is refused; a stop ends every stream with a last line', async () => {
    const own = seedFixture();
    const other = await startServer(own.dataDir, ['--max-live-subscribers', '1']);
    try {
      const owner = await enterWithDevice(other, own, own.users.system_owner);
      const feed = await openFeed(other, await token(owner));
      assert.equal((await feed.next()).type, 'hello');
      const over = await openFeed(other, await token(owner));
      assert.equal(over.status, 503);
      assert.equal(over.body.error.status, 'UNAVAILABLE');
      assert.ok(Number(over.response.headers.get('retry-after')) > 0);
      const stopped = other.stop();
      assert.deepEqual(await feed.next(5000), { type: 'end', reason: 'shutdown' });
      assert.equal((await stopped).code, 0);
      await owner.close();
    } finally {
      await other.stop();
      own.cleanup();
    }
  });
});

describe('two instances on one database', { skip: !postgresState && 'runs on PostgreSQL only' }, () => {
  test("a write on one instance reaches the other instance's stream", async () => {
    const fixture = seedFixture();
    const [one, two] = await Promise.all([startServer(fixture.dataDir), startServer(fixture.dataDir)]);
    try {
      const writer = await enterWithDevice(one, fixture, fixture.users.system_owner);
      const listener = await enterWithDevice(two, fixture, fixture.users.admin);
      const feed = await openFeed(two, await token(listener));
      const hello = await feed.next();
      const started = Date.now();
      const { customerId } = await writer.call('createCustomer', { name: 'Across Instances' });
      const line = await feed.next(2000);
      assert.equal(line?.seq, hello.seq + 1);
      assert.deepEqual(line.changes.find((c) => c.collection === 'customers').ids, [customerId]);
      assert.ok(Date.now() - started < 1000, 'within a second');
      feed.close();
      await Promise.all([writer.close(), listener.close()]);
    } finally {
      await Promise.all([one.stop(), two.stop()]);
      fixture.cleanup();
    }
  });
});
